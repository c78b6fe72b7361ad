// vorn area read|write|lock|unlock 1|2.
#include <algorithm>

#include "cli_input.h"
#include "cli_output.h"
#include "cli_session.h"
#include "cli_terminal.h"
#include "commands.h"

namespace vorn::cli {

namespace {

// Bytes per write, so that a failure can say how much was written.
constexpr std::size_t kChunkBytes = 200;
// 32767 bytes, the most this command handles in one area. The options stay below it and AreaSize
// refuses a larger size, so offset plus length reaches 65533 at most and cannot overflow the
// 64-bit sums.
constexpr std::int64_t kMaxAreaBytes = 0x7FFF;

// Compares the word as text, so "01" is refused like any other word. It reads words[2] unchecked:
// the caller must have counted the operands first. On a usage status *area keeps its value.
Status ParseArea(const Invocation& invocation, int* area) {
    const std::string& word = invocation.words[2];
    if (word == "1") *area = VORN_AREA_1;
    else if (word == "2") *area = VORN_AREA_2;
    else return Status_Usage(invocation.CommandName() + ": the data area is 1 or 2, not '" + word + "'");
    return Status_Ok();
}

std::string ByteCount(std::int64_t count) { return std::to_string(count) + (count == 1 ? " byte" : " bytes"); }

// Asks the dongle for the size, since the range checks depend on the dongle at hand. *size is set
// only when the status is ok.
Status AreaSize(const Chosen& chosen, int area, std::int64_t* size) {
    std::size_t bytes = 0;
    if (const int code = vorn_dev_area_size(chosen.dev, area, &bytes); code != 0) {
        return Session_Failed(chosen, code, "reading the size of data area " + std::to_string(area));
    }
    // A size past the limit is taken as a fault of the dongle, not of the command line, hence a
    // device status. A report of 40000 bytes ends here, before any range is computed from it.
    if (bytes > static_cast<std::size_t>(kMaxAreaBytes)) {
        return Status_Device("the dongle reports " + std::to_string(bytes) + " bytes for data area " + std::to_string(area));
    }
    *size = static_cast<std::int64_t>(bytes);
    return Status_Ok();
}

// offset + length must lie inside the area.
Status CheckRange(int area, std::int64_t offset, std::int64_t length, std::int64_t size) {
    const std::string name = "data area " + std::to_string(area) + " (" + std::to_string(size) + " bytes)";
    // The offset is judged alone first, so that the message names it when no length could help. An
    // area of 0 bytes refuses even offset 0 here.
    if (offset >= size) return Status_Usage("offset " + std::to_string(offset) + " is not inside " + name);
    // Ending exactly at the area's end is allowed: with 512 bytes, 12 bytes at offset 500 give 512
    // and pass, while 20 bytes give 520 and are refused.
    if (offset + length > size) {
        return Status_Usage(std::to_string(length) + " bytes at offset " + std::to_string(offset) + " do not fit " + name);
    }
    return Status_Ok();
}

// Gives the whole range or a failure, never a part: *out is assigned only after the count has been
// checked. The caller must have passed the range through CheckRange.
Status ReadRange(const Chosen& chosen, int area, std::int64_t offset, std::int64_t length, Bytes* out) {
    Bytes data(static_cast<std::size_t>(length));
    // Goes in as the room in the buffer and comes back as the number of bytes read, which is why
    // it is compared with the buffer's size afterwards.
    std::size_t got = data.size();
    if (const int code = vorn_dev_area_read(chosen.dev, area, static_cast<std::size_t>(offset), data.data(), &got); code != 0) {
        return Session_Failed(chosen, code, "reading data area " + std::to_string(area));
    }
    if (got != data.size()) {
        return Status_Device("data area " + std::to_string(area) + " gave " + ByteCount(static_cast<std::int64_t>(got)) +
                             " of " + ByteCount(length));
    }
    *out = std::move(data);
    return Status_Ok();
}

// A write over data asks first; over zero bytes, or the same bytes, it
// destroys nothing.
Status ConfirmOverwrite(const Invocation& invocation, const Chosen& chosen, int area, std::int64_t offset,
                        const Bytes& data) {
    // With either option the old bytes are not even read, so a forced write does not depend on the
    // area being readable.
    if (invocation.Has("--force") || invocation.Has("--yes")) return Status_Ok();
    Bytes old;
    Status status = ReadRange(chosen, area, offset, static_cast<std::int64_t>(data.size()), &old);
    if (!status.ok()) return status;
    // Only the range about to be written is looked at; data elsewhere in the area is not touched
    // and raises no question. One nonzero byte makes blank false for good.
    bool blank = true;
    for (std::uint8_t byte : old) blank = blank && byte == 0;
    if (blank || old == data) return Status_Ok();
    return Terminal_Confirm(invocation, ByteCount(static_cast<std::int64_t>(data.size())) + " of data area " +
                                            std::to_string(area) + " of " + Session_Name(chosen) + " at offset " +
                                            std::to_string(offset) + " will be overwritten");
}

Status Read(const Invocation& invocation, int area) {
    Status status = Args_OnlyOptions(invocation, {"--offset", "--length", VORN_CLI_OUTPUT_OPTIONS}, 2);
    std::int64_t offset = 0;
    std::int64_t length = 0;
    OutFormat format = OutFormat::kHex;
    if (status.ok()) status = Args_NumberOption(invocation, "--offset", 0, kMaxAreaBytes - 1, 0, &offset);
    // The default of 0 lies outside the accepted 1 to 32767 and stands for "not given"; the real
    // default needs the area's size and is worked out below.
    if (status.ok()) status = Args_NumberOption(invocation, "--length", 1, kMaxAreaBytes, 0, &length);
    if (status.ok()) status = Output_ParseFormat(invocation, true, &format);
    Chosen chosen;
    if (status.ok()) status = Session_Select(invocation, Access::kRead, &chosen);
    std::int64_t size = 0;
    if (status.ok()) status = AreaSize(chosen, area, &size);
    if (!status.ok()) return status;
    // Without --length the read runs to the end of the area: size 512 and offset 500 give 12. An
    // offset past the end, say 600, would give -88; raising it to 1 lets CheckRange refuse the
    // offset with its own message instead of a negative length reaching the buffer.
    if (!invocation.Has("--length")) length = std::max<std::int64_t>(size - offset, 1);
    status = CheckRange(area, offset, length, size);
    if (!status.ok()) return status;

    Bytes data;
    status = ReadRange(chosen, area, offset, length, &data);
    if (!status.ok()) return status;
    Json record = Json::Object().Set("area", Json::Integer(area)).Set("offset", Json::Integer(offset));
    return Output_Bytes(invocation, format, "data", data.data(), data.size(), std::move(record), FileSecrecy::kSecret);
}

// Options and input are dealt with before a dongle is selected, and size, range and confirmation
// come before the first write, so a refusal at one of these steps leaves the area as it was.
Status Write(const Invocation& invocation, int area) {
    Status status = Args_OnlyOptions(invocation, {"--offset", VORN_CLI_INPUT_OPTIONS, VORN_CLI_CONFIRM_OPTIONS}, 2);
    std::int64_t offset = 0;
    Bytes data;
    if (status.ok()) status = Args_NumberOption(invocation, "--offset", 0, kMaxAreaBytes - 1, 0, &offset);
    // At least one byte is required, so the write loop below runs at least once.
    if (status.ok()) status = Input_Read(invocation, {"the data", 1, static_cast<std::size_t>(kMaxAreaBytes)}, &data);
    Chosen chosen;
    if (status.ok()) status = Session_Select(invocation, Access::kChange, &chosen);
    std::int64_t size = 0;
    if (status.ok()) status = AreaSize(chosen, area, &size);
    const auto length = static_cast<std::int64_t>(data.size());
    if (status.ok()) status = CheckRange(area, offset, length, size);
    if (status.ok()) status = ConfirmOverwrite(invocation, chosen, area, offset, data);
    if (!status.ok()) return status;

    const std::string name = "data area " + std::to_string(area);
    // done counts the bytes of finished chunks. 450 bytes go out as 200, 200 and 50; done then
    // becomes 600 and the loop ends. A failure returns at once, so the chunks before it stay
    // written and later ones are not sent.
    for (std::int64_t done = 0; done < length; done += static_cast<std::int64_t>(kChunkBytes)) {
        const std::size_t chunk = std::min<std::size_t>(kChunkBytes, static_cast<std::size_t>(length - done));
        const int code = vorn_dev_area_write(chosen.dev, area, static_cast<std::size_t>(offset + done),
                                             data.data() + done, chunk);
        if (code != 0) {
            // done leaves out the chunk that failed, whose bytes may or may not have arrived. If
            // the second chunk of 450 bytes fails, the text says that 200 bytes of 450 bytes were
            // written and asks for a check of the next 200.
            const std::string before = done == 0 ? "" : ByteCount(done) + " of " + ByteCount(length) + " were written; ";
            const std::string unchanged = done == 0 ? "nothing was written"
                                                    : ByteCount(done) + " of " + ByteCount(length) + " were written";
            // The command covers just the failed chunk: a write at offset 100 that fails with done
            // at 200 suggests --offset 300 --length 200.
            const std::string check = "compare with vorn --dongle " + Session_Selector(chosen) + " area read " +
                                      std::to_string(area) + " --offset " + std::to_string(offset + done) +
                                      " --length " + std::to_string(chunk);
            return Session_ChangeFailed(chosen, code, "writing " + name, unchanged,
                                        before + "check the " + ByteCount(static_cast<std::int64_t>(chunk)) +
                                            " at offset " + std::to_string(offset + done) + ": " + check);
        }
    }
    const std::string text = "wrote " + ByteCount(length) + " to data area " + std::to_string(area) + " at offset " +
                             std::to_string(offset) + "\n";
    return Output_Done(invocation, text,
                       Json::Object()
                           .Set("area", Json::Integer(area))
                           .Set("offset", Json::Integer(offset))
                           .Set("length", Json::Integer(length)));
}

// Serves both directions, with lock choosing. Only locking asks for confirmation, though unlocking
// accepts the same options. The present state is not looked at, so locking a locked area asks and
// sends the call again.
Status Lock(const Invocation& invocation, int area, bool lock) {
    Status status = Args_OnlyOptions(invocation, {VORN_CLI_CONFIRM_OPTIONS}, 2);
    Chosen chosen;
    if (status.ok()) status = Session_Select(invocation, Access::kChange, &chosen);
    const std::string name = "data area " + std::to_string(area);
    if (status.ok() && lock) status = Terminal_Confirm(invocation, name + " of " + Session_Name(chosen) + " will be locked");
    if (!status.ok()) return status;
    if (const int code = vorn_dev_area_lock(chosen.dev, area, lock ? 1 : 0); code != 0) {
        return Session_ChangeFailed(chosen, code, (lock ? "locking " : "unlocking ") + name, "it is as it was",
                                    "vorn area write shows whether it is locked (API code -9)");
    }
    return Output_Done(invocation, name + (lock ? " locked\n" : " unlocked\n"),
                       Json::Object().Set("area", Json::Integer(area)).Set("locked", Json::Bool(lock)));
}

} // namespace

// The order of the checks matters: the operand count comes before ParseArea, which reads the third
// word without looking at how many there are.
Status Command_Area(const Invocation& invocation) {
    Status status = Command_Subcommand(invocation, {"read", "write", "lock", "unlock"});
    if (status.ok()) status = Args_OperandCount(invocation, 2, 1, 1);
    int area = VORN_AREA_1;
    if (status.ok()) status = ParseArea(invocation, &area);
    if (!status.ok()) return status;
    const std::string& action = invocation.words[1];
    if (action == "read") return Read(invocation, area);
    if (action == "write") return Write(invocation, area);
    // Whatever is neither read nor write ends up here, and anything but "lock" unlocks. This
    // relies on the list given to Command_Subcommand; a new action needs its own branch above.
    return Lock(invocation, area, action == "lock");
}

} // namespace vorn::cli
