// vorn tdes key|encrypt|decrypt: TDES in the dongle with the 16-byte key
// written into it. Input and the initial value go to the dongle unchanged,
// its output comes back unchanged.
#include <algorithm>
#include <cstring>

#include "cli_input.h"
#include "cli_output.h"
#include "cli_session.h"
#include "cli_terminal.h"
#include "commands.h"
#include "text_codec.h"

namespace vorn::cli {

namespace {

// Room for the longest result of either direction: 232 bytes of ciphertext fit with 24 to spare.
constexpr std::size_t kTdesOutputCapacity = 256;
constexpr std::size_t kTdesBlock = 8;
// The padding takes a plaintext of n bytes to the next multiple of 8 above n;
// decryption takes at most VORN_MAX_REQUEST_DATA bytes, so the longest
// ciphertext that comes back is 232 bytes, from a plaintext of at most 231.
constexpr std::size_t kMaxTdesCiphertext = VORN_MAX_REQUEST_DATA / kTdesBlock * kTdesBlock;
// One less than a whole number of blocks, because the padding adds at least one byte. With a limit
// of 235, 235 / 8 = 29 blocks = 232 bytes, less 1 = 231. A plaintext of 232 would grow to 240,
// which could not be decrypted again.
constexpr std::size_t kMaxTdesPlaintext = kMaxTdesCiphertext - 1;

// Each step runs only while the status is still good, so a wrong option, a bad key or a declined
// confirmation returns before the dongle is written.
Status WriteKey(const Invocation& invocation) {
    Status status = Args_OnlyOptions(invocation, {VORN_CLI_INPUT_OPTIONS, VORN_CLI_CONFIRM_OPTIONS}, 2);
    Bytes key;
    if (status.ok()) {
        // The least and greatest length are the same, so exactly VORN_TDES_KEY_BYTES are accepted.
        // The write below depends on this, since it is given a pointer and no length.
        status = Input_Read(invocation, {"the TDES key", VORN_TDES_KEY_BYTES, VORN_TDES_KEY_BYTES, true, true, true}, &key);
    }
    Chosen chosen;
    if (status.ok()) status = Session_Select(invocation, Access::kChange, &chosen);
    // Asked after the dongle is selected, because the question names the one whose key will be
    // lost.
    if (status.ok()) status = Terminal_Confirm(invocation, "the TDES key of " + Session_Name(chosen) + " will be replaced");
    if (!status.ok()) return status;
    if (const int code = vorn_dev_tdes_write_key(chosen.dev, key.data()); code != 0) {
        // A failed write can leave either key in place, so wording for both outcomes is passed:
        // one for a key known to be kept, one for a result that is not known.
        return Session_ChangeFailed(chosen, code, "writing the TDES key", "the old key is kept",
                                    "the dongle may hold the new key or the old one: write the key again");
    }
    return Output_Done(invocation, "TDES key written\n", Json::Object().Set("tdesKey", Json::String("written")));
}

// Without --iv the library takes the profile's initial value (*given false).
Status ParseIv(const Invocation& invocation, std::uint8_t iv[VORN_TDES_IV_BYTES], bool* given) {
    const std::string* text = invocation.Option("--iv");
    *given = text != nullptr;
    // The iv array is left unset here, so a caller must look at *given before reading it.
    if (text == nullptr) return Status_Ok();
    Bytes bytes;
    std::string error;
    if (!Hex_Decode(*text, &bytes, &error)) return Status_Usage("--iv: " + error);
    // Checked before the copy, which would otherwise run past the array: 18 digits decode to 9
    // bytes and are refused.
    if (bytes.size() != VORN_TDES_IV_BYTES) return Status_Usage("--iv: the initial value is 8 bytes (16 hexadecimal digits)");
    std::copy(bytes.begin(), bytes.end(), iv);
    return Status_Ok();
}

// Both directions share one path and differ in the input limits, the library call and the secrecy
// of the result. Options are parsed before the input is read and the dongle selected, so a
// mistyped one is reported first.
Status Crypt(const Invocation& invocation, bool encrypt) {
    Status status = Args_OnlyOptions(invocation, {"--iv", VORN_CLI_INPUT_OPTIONS, VORN_CLI_OUTPUT_OPTIONS}, 2);
    std::uint8_t iv[VORN_TDES_IV_BYTES];
    bool ivGiven = false;
    OutFormat format = OutFormat::kHex;
    Bytes input;
    if (status.ok()) status = ParseIv(invocation, iv, &ivGiven);
    if (status.ok()) status = Output_ParseFormat(invocation, false, &format);
    // Encryption has the tighter limit, 231 bytes against 235, so that whatever it produces can be
    // decrypted again. A least length of 0 lets empty input through to the dongle.
    const InputRules rules =
        encrypt ? InputRules{"the plaintext", 0, kMaxTdesPlaintext, true, true, false,
                             "a longer one encrypts to 240 bytes, more than the 235 that decryption takes"}
                : InputRules{"the ciphertext", 0, VORN_MAX_REQUEST_DATA};
    if (status.ok()) status = Input_Read(invocation, rules, &input);
    Chosen chosen;
    if (status.ok()) status = Session_Select(invocation, Access::kRead, &chosen);
    if (!status.ok()) return status;
    std::uint8_t output[kTdesOutputCapacity];
    // Goes in as the capacity of the buffer and comes back as the length of the result, which is
    // what gets printed.
    std::size_t length = sizeof output;
    const std::uint8_t* ivUsed = ivGiven ? iv : nullptr;
    const int code = encrypt ? vorn_dev_tdes_encrypt(chosen.dev, ivUsed, input.data(), input.size(), output, &length)
                             : vorn_dev_tdes_decrypt(chosen.dev, ivUsed, input.data(), input.size(), output, &length);
    if (code != 0) {
        // A failed call may have left part of a result, so the whole buffer is wiped, not just the
        // reported length.
        Wipe(output, sizeof output);
        return Session_Failed(chosen, code, encrypt ? "TDES encryption" : "TDES decryption");
    }
    // A decrypted text is marked secret for output and a ciphertext public. The status is kept
    // rather than returned at once, so that the wipe below runs even when the output fails.
    status = Output_Bytes(invocation, format, encrypt ? "ciphertext" : "plaintext", output, length, Json::Object(),
                          encrypt ? FileSecrecy::kPublic : FileSecrecy::kSecret);
    Wipe(output, sizeof output);
    return status;
}

} // namespace

Status Command_Tdes(const Invocation& invocation) {
    Status status = Command_Subcommand(invocation, {"key", "encrypt", "decrypt"});
    if (status.ok()) status = Args_OperandCount(invocation, 2, 0, 0);
    if (!status.ok()) return status;
    if (invocation.words[1] == "key") return WriteKey(invocation);
    // Only "decrypt" is left when the word is neither "key" nor "encrypt", which relies on the
    // list checked by Command_Subcommand. A new subcommand needs its own branch before this line.
    return Crypt(invocation, invocation.words[1] == "encrypt");
}

} // namespace vorn::cli
