// vorn hmac key|hash: HMAC-SHA1 in the dongle with the 25-byte key written into it.
#include "cli_input.h"
#include "cli_output.h"
#include "cli_session.h"
#include "cli_terminal.h"
#include "commands.h"

namespace vorn::cli {

namespace {

// The key is read and its length checked before a dongle is chosen, and the confirmation comes
// after that because it names the dongle.
Status WriteKey(const Invocation& invocation) {
    Status status = Args_OnlyOptions(invocation, {VORN_CLI_INPUT_OPTIONS, VORN_CLI_CONFIRM_OPTIONS}, 2);
    Bytes key;
    if (status.ok()) {
        // Minimum and maximum are the same, so a key that is one byte short or long is refused.
        status = Input_Read(invocation, {"the HMAC key", VORN_HMAC_KEY_BYTES, VORN_HMAC_KEY_BYTES, true, false, true}, &key);
    }
    Chosen chosen;
    if (status.ok()) status = Session_Select(invocation, Access::kChange, &chosen);
    if (status.ok()) status = Terminal_Confirm(invocation, "the HMAC key of " + Session_Name(chosen) + " will be replaced");
    if (!status.ok()) return status;
    if (const int code = vorn_dev_hmac_write_key(chosen.dev, key.data(), key.size()); code != 0) {
        // Two endings are worded here because a failed write may have left the old key in place or
        // may have stopped where its effect is unknown.
        return Session_ChangeFailed(chosen, code, "writing the HMAC key", "the old key is kept",
                                    "the dongle may hold the new key or the old one: write the key again");
    }
    return Output_Done(invocation, "HMAC key written\n", Json::Object().Set("hmacKey", Json::String("written")));
}

Status Hash(const Invocation& invocation) {
    Status status = Args_OnlyOptions(invocation, {VORN_CLI_INPUT_OPTIONS, VORN_CLI_OUTPUT_OPTIONS}, 2);
    OutFormat format = OutFormat::kHex;
    Bytes text;
    if (status.ok()) status = Output_ParseFormat(invocation, false, &format);
    // The minimum is 0, so the empty text is accepted and hashed.
    if (status.ok()) status = Input_Read(invocation, {"the text", 0, VORN_MAX_REQUEST_DATA}, &text);
    Chosen chosen;
    if (status.ok()) status = Session_Select(invocation, Access::kRead, &chosen);
    if (!status.ok()) return status;
    std::uint8_t digest[VORN_HMAC_DIGEST_BYTES];
    // Goes in as the room in digest and comes back as the number of bytes to print.
    std::size_t length = sizeof digest;
    if (const int code = vorn_dev_hmac_sha1(chosen.dev, text.data(), text.size(), digest, &length); code != 0) {
        return Session_Failed(chosen, code, "HMAC-SHA1");
    }
    return Output_Bytes(invocation, format, "digest", digest, length, Json::Object());
}

} // namespace

Status Command_Hmac(const Invocation& invocation) {
    Status status = Command_Subcommand(invocation, {"key", "hash"});
    if (status.ok()) status = Args_OperandCount(invocation, 2, 0, 0);
    if (!status.ok()) return status;
    // Anything but "key" is "hash" here, since Command_Subcommand has already checked words[1]
    // against the two names.
    return invocation.words[1] == "key" ? WriteKey(invocation) : Hash(invocation);
}

} // namespace vorn::cli
