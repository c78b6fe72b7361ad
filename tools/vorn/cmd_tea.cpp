// vorn tea key|encrypt|decrypt: TEA in the dongle with the key written into it.
#include <algorithm>

#include "cli_input.h"
#include "cli_output.h"
#include "cli_session.h"
#include "cli_terminal.h"
#include "commands.h"

namespace vorn::cli {

namespace {

constexpr std::size_t kTeaKeyBytes = VORN_TEA_KEY_BYTES;
constexpr std::size_t kTeaBlockBytes = VORN_TEA_BLOCK_BYTES;

} // namespace

// All three subcommands run through one sequence of options, input, dongle and call, with writeKey
// choosing between the variants at each step. Only the key write asks for change access and a
// confirmation.
Status Command_Tea(const Invocation& invocation) {
    Status status = Command_Subcommand(invocation, {"key", "encrypt", "decrypt"});
    if (!status.ok()) return status;
    // Read only after Command_Subcommand has succeeded, since the word may be missing before that.
    const bool writeKey = invocation.words[1] == "key";
    if (writeKey) status = Args_OnlyOptions(invocation, {VORN_CLI_INPUT_OPTIONS, VORN_CLI_CONFIRM_OPTIONS}, 2);
    else status = Args_OnlyOptions(invocation, {VORN_CLI_INPUT_OPTIONS, VORN_CLI_OUTPUT_OPTIONS}, 2);
    if (status.ok()) status = Args_OperandCount(invocation, 2, 0, 0);
    OutFormat format = OutFormat::kHex;
    // Writing a key prints no bytes and accepts no output options, so the format stays at its
    // default and is not used.
    if (status.ok() && !writeKey) status = Output_ParseFormat(invocation, true, &format);
    Bytes input;
    // Both lengths are exact. There is no padding here: encrypt and decrypt take one block and no
    // more.
    const InputRules rules = writeKey ? InputRules{"the TEA key", kTeaKeyBytes, kTeaKeyBytes, true, true, true}
                                      : InputRules{"a TEA block", kTeaBlockBytes, kTeaBlockBytes};
    if (status.ok()) status = Input_Read(invocation, rules, &input);
    Chosen chosen;
    if (status.ok()) status = Session_Select(invocation, writeKey ? Access::kChange : Access::kRead, &chosen);
    if (status.ok() && writeKey) {
        status = Terminal_Confirm(invocation, "the TEA key of " + Session_Name(chosen) + " will be replaced");
    }
    if (!status.ok()) return status;

    // One buffer serves as key or as block, sized for the longer of the two. The exact lengths
    // above keep the copy within it; a block fills only the first kTeaBlockBytes, and only those
    // are printed.
    std::uint8_t bytes[kTeaKeyBytes];
    std::copy(input.begin(), input.end(), bytes);
    const bool encrypt = invocation.words[1] == "encrypt";
    // Encryption and decryption work in place, so the result replaces the input in the same
    // buffer.
    const int code = writeKey  ? vorn_dev_tea_write_key(chosen.dev, bytes)
                     : encrypt ? vorn_dev_tea_encrypt(chosen.dev, bytes, bytes)
                               : vorn_dev_tea_decrypt(chosen.dev, bytes, bytes);
    if (code != 0) {
        // Comes before either failure return, as the buffer may hold the new key or a plaintext.
        Wipe(bytes, sizeof bytes);
        if (writeKey) {
            return Session_ChangeFailed(chosen, code, "writing the TEA key", "the old key is kept",
                                        "the dongle may hold the new key or the old one: write the key again");
        }
        return Session_Failed(chosen, code, "TEA " + invocation.words[1]);
    }
    if (writeKey) {
        Wipe(bytes, sizeof bytes);
        return Output_Done(invocation, "TEA key written\n", Json::Object().Set("teaKey", Json::String("written")));
    }
    // The length is fixed at one block, as the calls report none.
    status = Output_Bytes(invocation, format, encrypt ? "ciphertext" : "plaintext", bytes, kTeaBlockBytes, Json::Object(),
                          encrypt ? FileSecrecy::kPublic : FileSecrecy::kSecret);
    Wipe(bytes, sizeof bytes);
    return status;
}

} // namespace vorn::cli
