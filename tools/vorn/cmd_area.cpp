// vorn area read|write|lock|unlock 1|2.
#include <algorithm>

#include "cli_input.h"
#include "cli_output.h"
#include "cli_session.h"
#include "commands.h"
#include "vorn_settings.h"

namespace vorn::cli {

namespace {

// Bytes per request, as the demonstration wrappers move them.
constexpr std::int16_t kChunkBytes = 200;
constexpr std::int64_t kMaxAreaBytes = 0x7FFF;

Status ParseArea(const Invocation& invocation, std::uint16_t* selector) {
    const std::string& word = invocation.words[2];
    if (word == "1") *selector = kAreaOne;
    else if (word == "2") *selector = kAreaTwo;
    else return Status_Usage(invocation.CommandName() + ": the data area is 1 or 2, not '" + word + "'");
    return Status_Ok();
}

std::string ByteCount(std::int64_t count) { return std::to_string(count) + (count == 1 ? " byte" : " bytes"); }

int AreaNumber(std::uint16_t selector) { return selector == kAreaOne ? 1 : 2; }

Status AreaSize(DongleDevice& device, std::uint16_t selector, std::int16_t* size) {
    if (selector == kAreaOne && device.areaSize >= 0) {
        *size = device.areaSize;
        return Status_Ok();
    }
    if (Dongle_GetMemSize(device, selector, size) != 1) {
        return Session_Failed(device, "reading the size of data area " + std::to_string(AreaNumber(selector)));
    }
    if (selector == kAreaOne) device.areaSize = *size;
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

Status Read(const Invocation& invocation, std::uint16_t selector) {
    Status status = Args_OnlyOptions(invocation, {"--offset", "--length", VORN_CLI_OUTPUT_OPTIONS}, 2);
    std::int64_t offset = 0;
    std::int64_t length = 0;
    OutFormat format = OutFormat::kHex;
    if (status.ok()) status = Args_NumberOption(invocation, "--offset", 0, kMaxAreaBytes - 1, 0, &offset);
    if (status.ok()) status = Args_NumberOption(invocation, "--length", 1, kMaxAreaBytes, 0, &length);
    if (status.ok()) status = Output_ParseFormat(invocation, true, &format);
    DongleDevice* device = nullptr;
    if (status.ok()) status = Session_Select(invocation, &device);
    std::int16_t size = 0;
    if (status.ok()) status = AreaSize(*device, selector, &size);
    if (!status.ok()) return status;
    if (!invocation.Has("--length")) length = std::max<std::int64_t>(size - offset, 1);
    status = CheckRange(selector, offset, length, size);
    if (!status.ok()) return status;

    Bytes data(static_cast<std::size_t>(length));
    for (std::int64_t done = 0; done < length; done += kChunkBytes) {
        const auto chunk = static_cast<std::int16_t>(std::min<std::int64_t>(kChunkBytes, length - done));
        std::uint8_t buffer[kMaxReadPerRequest];
        if (Dongle_ReadMemory(*device, selector, static_cast<std::int16_t>(offset + done), chunk, buffer) != 1) {
            return Session_Failed(*device, "reading data area " + std::to_string(AreaNumber(selector)));
        }
        std::copy(buffer, buffer + chunk, data.begin() + done);
    }
    Json record = Json::Object()
                      .Set("area", Json::Integer(AreaNumber(selector)))
                      .Set("offset", Json::Integer(offset));
    return Output_Bytes(invocation, format, "data", data.data(), data.size(), std::move(record));
}

Status Write(const Invocation& invocation, std::uint16_t selector) {
    Status status = Args_OnlyOptions(invocation, {"--offset", VORN_CLI_INPUT_OPTIONS}, 2);
    std::int64_t offset = 0;
    Bytes data;
    if (status.ok()) status = Args_NumberOption(invocation, "--offset", 0, kMaxAreaBytes - 1, 0, &offset);
    if (status.ok()) status = Input_Read(invocation, {"the data", 1, static_cast<std::size_t>(kMaxAreaBytes)}, &data);
    DongleDevice* device = nullptr;
    if (status.ok()) status = Session_Select(invocation, &device);
    std::int16_t size = 0;
    if (status.ok()) status = AreaSize(*device, selector, &size);
    const auto length = static_cast<std::int64_t>(data.size());
    if (status.ok()) status = CheckRange(selector, offset, length, size);
    if (!status.ok()) return status;

    for (std::int64_t done = 0; done < length; done += kChunkBytes) {
        const auto chunk = static_cast<std::int16_t>(std::min<std::int64_t>(kChunkBytes, length - done));
        if (Dongle_WriteMemory(*device, selector, static_cast<std::int16_t>(offset + done), chunk, data.data() + done) != 1) {
            const std::string written = done == 0 ? "nothing was written"
                                                  : ByteCount(done) + " of " + ByteCount(length) + " were written";
            return Status_Api("writing data area " + std::to_string(AreaNumber(selector)) + " failed (" + written + ")",
                              device->lastError);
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
    Status status = Args_OnlyOptions(invocation, {}, 2);
    DongleDevice* device = nullptr;
    if (status.ok()) status = Session_Select(invocation, &device);
    if (!status.ok()) return status;
    const std::uint32_t code = selector == kAreaOne ? kArea1LockCode : kArea2LockCode;
    const std::string area = "data area " + std::to_string(AreaNumber(selector));
    if (Dongle_LockMemory(*device, selector, lock ? 1 : 0, code) != 1) {
        return Session_Failed(*device, (lock ? "locking " : "unlocking ") + area);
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
    std::uint16_t selector = kAreaOne;
    if (status.ok()) status = ParseArea(invocation, &selector);
    if (!status.ok()) return status;
    const std::string& action = invocation.words[1];
    if (action == "read") return Read(invocation, selector);
    if (action == "write") return Write(invocation, selector);
    return Lock(invocation, selector, action == "lock");
}

} // namespace vorn::cli
