// vorn tdes key|encrypt|decrypt: TDES in the dongle with the 16-byte key
// written into it. Input and the initial value go to the dongle unchanged,
// its output comes back unchanged.
#include <algorithm>
#include <cstring>

#include "cli_input.h"
#include "cli_output.h"
#include "cli_session.h"
#include "commands.h"
#include "text_codec.h"
#include "vorn_settings.h"

namespace vorn::cli {

namespace {

constexpr std::size_t kTdesOutputCapacity = 256;

Status WriteKey(const Invocation& invocation) {
    Status status = Args_OnlyOptions(invocation, {VORN_CLI_INPUT_OPTIONS}, 2);
    Bytes key;
    if (status.ok()) status = Input_Read(invocation, {"the TDES key", kTdesKeyLength, kTdesKeyLength}, &key);
    DongleDevice* device = nullptr;
    if (status.ok()) status = Session_Select(invocation, &device);
    if (!status.ok()) return status;
    if (Dongle_WriteTdesKey(*device, key.data()) != 1) return Session_Failed(*device, "writing the TDES key");
    return Output_TextOr(invocation, "TDES key written\n", Json::Object().Set("tdesKey", Json::String("written")));
}

Status ParseIv(const Invocation& invocation, std::uint8_t iv[kTdesIvLength]) {
    const std::string* text = invocation.Option("--iv");
    if (text == nullptr) {
        std::memcpy(iv, kTdesIv, kTdesIvLength);
        return Status_Ok();
    }
    Bytes bytes;
    std::string error;
    if (!Hex_Decode(*text, &bytes, &error)) return Status_Usage("--iv: " + error);
    if (bytes.size() != kTdesIvLength) return Status_Usage("--iv: the initial value is 8 bytes (16 hexadecimal digits)");
    std::copy(bytes.begin(), bytes.end(), iv);
    return Status_Ok();
}

Status Crypt(const Invocation& invocation, bool encrypt) {
    Status status = Args_OnlyOptions(invocation, {"--iv", VORN_CLI_INPUT_OPTIONS, VORN_CLI_OUTPUT_OPTIONS}, 2);
    std::uint8_t iv[kTdesIvLength];
    OutFormat format = OutFormat::kHex;
    Bytes input;
    if (status.ok()) status = ParseIv(invocation, iv);
    if (status.ok()) status = Output_ParseFormat(invocation, false, &format);
    if (status.ok()) status = Input_Read(invocation, {encrypt ? "the plaintext" : "the ciphertext", 0, kMaxRequestData}, &input);
    DongleDevice* device = nullptr;
    if (status.ok()) status = Session_Select(invocation, &device);
    if (!status.ok()) return status;
    std::uint8_t output[kTdesOutputCapacity];
    std::int16_t length = 0;
    if (Dongle_Tdes(*device, encrypt ? kTdesEncrypt : kTdesDecrypt, iv, input.data(),
                    static_cast<std::int16_t>(input.size()), output, &length) != 1) {
        return Session_Failed(*device, encrypt ? "TDES encryption" : "TDES decryption");
    }
    status = Output_Bytes(invocation, format, encrypt ? "ciphertext" : "plaintext", output,
                          static_cast<std::size_t>(length), Json::Object());
    Wipe(output, sizeof output);
    return status;
}

} // namespace

Status Command_Tdes(const Invocation& invocation) {
    Status status = Command_Subcommand(invocation, {"key", "encrypt", "decrypt"});
    if (status.ok()) status = Args_OperandCount(invocation, 2, 0, 0);
    if (!status.ok()) return status;
    if (invocation.words[1] == "key") return WriteKey(invocation);
    return Crypt(invocation, invocation.words[1] == "encrypt");
}

} // namespace vorn::cli
