// vorn area read|write|lock|unlock 1|2.
#include <algorithm>

#include "cli_input.h"
#include "cli_output.h"
#include "cli_session.h"
#include "cli_terminal.h"
#include "commands.h"

namespace vorn::cli {

namespace {

// Bytes per request, as the demonstration wrappers move them.
constexpr std::int16_t kChunkBytes = 200;
constexpr std::int64_t kMaxAreaBytes = 0x7FFF;

Status ParseArea(const Invocation& invocation, std::uint16_t* selector) {
    const std::string& word = invocation.words[2];
    if (word == "1") *selector = VORN_AREA_ONE;
    else if (word == "2") *selector = VORN_AREA_TWO;
    else return Status_Usage(invocation.CommandName() + ": the data area is 1 or 2, not '" + word + "'");
    return Status_Ok();
}

std::string ByteCount(std::int64_t count) { return std::to_string(count) + (count == 1 ? " byte" : " bytes"); }

int AreaNumber(std::uint16_t selector) { return selector == VORN_AREA_ONE ? 1 : 2; }

Status AreaSize(const Chosen& chosen, std::uint16_t selector, std::int16_t* size) {
    if (selector == VORN_AREA_ONE && chosen.facts.area1_size >= 0) {
        *size = chosen.facts.area1_size;
        return Status_Ok();
    }
    if (vorn_get_mem_size(chosen.dongle, selector, size) != 1) {
        return Session_Failed(chosen, "reading the size of data area " + std::to_string(AreaNumber(selector)));
    }
    if (*size < 0) return Status_Device("the dongle reports a negative size for data area " + std::to_string(AreaNumber(selector)));
    return Status_Ok();
}

// offset + length must lie inside the area.
Status CheckRange(std::uint16_t selector, std::int64_t offset, std::int64_t length, std::int16_t size) {
    const std::string area = "data area " + std::to_string(AreaNumber(selector)) + " (" + std::to_string(size) + " bytes)";
    if (offset >= size) return Status_Usage("offset " + std::to_string(offset) + " is not inside " + area);
    if (offset + length > size) {
        return Status_Usage(std::to_string(length) + " bytes at offset " + std::to_string(offset) + " do not fit " + area);
    }
    return Status_Ok();
}

Status ReadRange(const Chosen& chosen, std::uint16_t selector, std::int64_t offset, std::int64_t length, Bytes* out) {
    Bytes data(static_cast<std::size_t>(length));
    for (std::int64_t done = 0; done < length; done += kChunkBytes) {
        const auto chunk = static_cast<std::int16_t>(std::min<std::int64_t>(kChunkBytes, length - done));
        std::uint8_t buffer[VORN_MAX_READ_PER_REQUEST];
        if (vorn_read_memory(chosen.dongle, selector, static_cast<std::int16_t>(offset + done), chunk, buffer) != 1) {
            Wipe(buffer, sizeof buffer);
            return Session_Failed(chosen, "reading data area " + std::to_string(AreaNumber(selector)));
        }
        std::copy(buffer, buffer + chunk, data.begin() + done);
        Wipe(buffer, sizeof buffer);
    }
    *out = std::move(data);
    return Status_Ok();
}

// A write over data asks first; over zero bytes, or the same bytes, it
// destroys nothing.
Status ConfirmOverwrite(const Invocation& invocation, const Chosen& chosen, std::uint16_t selector,
                        std::int64_t offset, const Bytes& data) {
    if (invocation.Has("--force") || invocation.Has("--yes")) return Status_Ok();
    Bytes old;
    Status status = ReadRange(chosen, selector, offset, static_cast<std::int64_t>(data.size()), &old);
    if (!status.ok()) return status;
    bool blank = true;
    for (std::uint8_t byte : old) blank = blank && byte == 0;
    if (blank || old == data) return Status_Ok();
    return Terminal_Confirm(invocation, ByteCount(static_cast<std::int64_t>(data.size())) + " of data area " +
                                            std::to_string(AreaNumber(selector)) + " of " + Session_Name(chosen) +
                                            " at offset " + std::to_string(offset) + " will be overwritten");
}

Status Read(const Invocation& invocation, std::uint16_t selector) {
    Status status = Args_OnlyOptions(invocation, {"--offset", "--length", VORN_CLI_OUTPUT_OPTIONS}, 2);
    std::int64_t offset = 0;
    std::int64_t length = 0;
    OutFormat format = OutFormat::kHex;
    if (status.ok()) status = Args_NumberOption(invocation, "--offset", 0, kMaxAreaBytes - 1, 0, &offset);
    if (status.ok()) status = Args_NumberOption(invocation, "--length", 1, kMaxAreaBytes, 0, &length);
    if (status.ok()) status = Output_ParseFormat(invocation, true, &format);
    Chosen chosen;
    if (status.ok()) status = Session_Select(invocation, Access::kRead, &chosen);
    std::int16_t size = 0;
    if (status.ok()) status = AreaSize(chosen, selector, &size);
    if (!status.ok()) return status;
    if (!invocation.Has("--length")) length = std::max<std::int64_t>(size - offset, 1);
    status = CheckRange(selector, offset, length, size);
    if (!status.ok()) return status;

    Bytes data;
    status = ReadRange(chosen, selector, offset, length, &data);
    if (!status.ok()) return status;
    Json record = Json::Object()
                      .Set("area", Json::Integer(AreaNumber(selector)))
                      .Set("offset", Json::Integer(offset));
    return Output_Bytes(invocation, format, "data", data.data(), data.size(), std::move(record), FileSecrecy::kSecret);
}

Status Write(const Invocation& invocation, std::uint16_t selector) {
    Status status = Args_OnlyOptions(invocation, {"--offset", VORN_CLI_INPUT_OPTIONS, VORN_CLI_CONFIRM_OPTIONS}, 2);
    std::int64_t offset = 0;
    Bytes data;
    if (status.ok()) status = Args_NumberOption(invocation, "--offset", 0, kMaxAreaBytes - 1, 0, &offset);
    if (status.ok()) status = Input_Read(invocation, {"the data", 1, static_cast<std::size_t>(kMaxAreaBytes)}, &data);
    Chosen chosen;
    if (status.ok()) status = Session_Select(invocation, Access::kChange, &chosen);
    std::int16_t size = 0;
    if (status.ok()) status = AreaSize(chosen, selector, &size);
    const auto length = static_cast<std::int64_t>(data.size());
    if (status.ok()) status = CheckRange(selector, offset, length, size);
    if (status.ok()) status = ConfirmOverwrite(invocation, chosen, selector, offset, data);
    if (!status.ok()) return status;

    const std::string area = "data area " + std::to_string(AreaNumber(selector));
    for (std::int64_t done = 0; done < length; done += kChunkBytes) {
        const auto chunk = static_cast<std::int16_t>(std::min<std::int64_t>(kChunkBytes, length - done));
        if (vorn_write_memory(chosen.dongle, selector, static_cast<std::int16_t>(offset + done), chunk,
                              data.data() + done) != 1) {
            const std::string before = done == 0 ? "" : ByteCount(done) + " of " + ByteCount(length) + " were written; ";
            const std::string unchanged = done == 0 ? "nothing was written"
                                                    : ByteCount(done) + " of " + ByteCount(length) + " were written";
            const std::string check = "compare with vorn --dongle " + Session_Selector(chosen) + " area read " +
                                      std::to_string(AreaNumber(selector)) + " --offset " +
                                      std::to_string(offset + done) + " --length " + std::to_string(chunk);
            return Session_ChangeFailed(chosen, "writing " + area, unchanged,
                                        before + "check the " + ByteCount(chunk) + " at offset " +
                                            std::to_string(offset + done) + ": " + check);
        }
    }
    const std::string text = "wrote " + ByteCount(length) + " to data area " +
                             std::to_string(AreaNumber(selector)) + " at offset " + std::to_string(offset) + "\n";
    return Output_TextOr(invocation, text,
                         Json::Object()
                             .Set("area", Json::Integer(AreaNumber(selector)))
                             .Set("offset", Json::Integer(offset))
                             .Set("length", Json::Integer(length)));
}

Status Lock(const Invocation& invocation, std::uint16_t selector, bool lock) {
    Status status = Args_OnlyOptions(invocation, {VORN_CLI_CONFIRM_OPTIONS}, 2);
    Chosen chosen;
    if (status.ok()) status = Session_Select(invocation, Access::kChange, &chosen);
    const std::string area = "data area " + std::to_string(AreaNumber(selector));
    if (status.ok() && lock) status = Terminal_Confirm(invocation, area + " of " + Session_Name(chosen) + " will be locked");
    if (!status.ok()) return status;
    vorn_settings settings{};
    vorn_get_settings(&settings);
    const std::uint32_t code = selector == VORN_AREA_ONE ? settings.area1_lock_code : settings.area2_lock_code;
    if (vorn_lock_memory(chosen.dongle, selector, lock ? 1 : 0, code) != 1) {
        return Session_ChangeFailed(chosen, (lock ? "locking " : "unlocking ") + area, "it is as it was",
                                    "vorn area write shows whether it is locked (API code -9)");
    }
    return Output_TextOr(invocation, area + (lock ? " locked\n" : " unlocked\n"),
                         Json::Object()
                             .Set("area", Json::Integer(AreaNumber(selector)))
                             .Set("locked", Json::Bool(lock)));
}

} // namespace

Status Command_Area(const Invocation& invocation) {
    Status status = Command_Subcommand(invocation, {"read", "write", "lock", "unlock"});
    if (status.ok()) status = Args_OperandCount(invocation, 2, 1, 1);
    std::uint16_t selector = VORN_AREA_ONE;
    if (status.ok()) status = ParseArea(invocation, &selector);
    if (!status.ok()) return status;
    const std::string& action = invocation.words[1];
    if (action == "read") return Read(invocation, selector);
    if (action == "write") return Write(invocation, selector);
    return Lock(invocation, selector, action == "lock");
}

} // namespace vorn::cli
