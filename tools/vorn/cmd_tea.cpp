// vorn tea key|encrypt|decrypt: TEA in the dongle with the key written into it.
#include <algorithm>

#include "cli_input.h"
#include "cli_output.h"
#include "cli_session.h"
#include "commands.h"

namespace vorn::cli {

namespace {

constexpr std::size_t kTeaKeyBytes = 16;
constexpr std::size_t kTeaBlockBytes = 8;

} // namespace

Status Command_Tea(const Invocation& invocation) {
    Status status = Command_Subcommand(invocation, {"key", "encrypt", "decrypt"});
    if (!status.ok()) return status;
    const bool writeKey = invocation.words[1] == "key";
    if (writeKey) status = Args_OnlyOptions(invocation, {VORN_CLI_INPUT_OPTIONS}, 2);
    else status = Args_OnlyOptions(invocation, {VORN_CLI_INPUT_OPTIONS, VORN_CLI_OUTPUT_OPTIONS}, 2);
    if (status.ok()) status = Args_OperandCount(invocation, 2, 0, 0);
    OutFormat format = OutFormat::kHex;
    if (status.ok() && !writeKey) status = Output_ParseFormat(invocation, true, &format);
    Bytes input;
    const InputRules rules = writeKey ? InputRules{"the TEA key", kTeaKeyBytes, kTeaKeyBytes}
                                      : InputRules{"a TEA block", kTeaBlockBytes, kTeaBlockBytes};
    if (status.ok()) status = Input_Read(invocation, rules, &input);
    DongleDevice* device = nullptr;
    if (status.ok()) status = Session_Select(invocation, &device);
    if (!status.ok()) return status;

    std::uint8_t bytes[kTeaKeyBytes];
    std::copy(input.begin(), input.end(), bytes);
    const std::uint8_t mode = writeKey ? kTeaWriteKey : invocation.words[1] == "encrypt" ? kTeaEncrypt : kTeaDecrypt;
    const int done = Dongle_Tea(*device, mode, bytes);
    if (done != 1) {
        Wipe(bytes, sizeof bytes);
        return Session_Failed(*device, writeKey ? "writing the TEA key" : "TEA " + invocation.words[1]);
    }
    if (writeKey) {
        Wipe(bytes, sizeof bytes);
        return Output_TextOr(invocation, "TEA key written\n", Json::Object().Set("teaKey", Json::String("written")));
    }
    status = Output_Bytes(invocation, format, mode == kTeaEncrypt ? "ciphertext" : "plaintext", bytes, kTeaBlockBytes,
                          Json::Object());
    Wipe(bytes, sizeof bytes);
    return status;
}

} // namespace vorn::cli
