/*
 * Has the dongle compute HMAC-SHA1 and TDES, and writes the keys for both into it. Each operation
 * checks its arguments, packs them into one applet request and copies the answer out after
 * CallApplet succeeds. The calculations send no key, so they rely on one written earlier.
 */
#include "dongle/hmac_tdes_ops.h"

#include <algorithm>
#include <cstring>

#include "dongle/applet.h"
#include "dongle/error_map.h"

namespace vorn {

namespace {

int Refuse(DongleDevice& device) {
    Dongle_FailWith(device, kApiErrRefusedArgument);
    return 0;
}

int SendKey(DongleDevice& device, const char* applet, AppletCommand command, const std::uint8_t* key,
            std::size_t length) {
    if (key == nullptr) return Refuse(device);
    const AppletRequest request{command, {}, key, length};
    AppletResponse response;
    const int ok = CallApplet(device, applet, request, &response);
    // Runs after failures too, so nothing the card sent back stays in this buffer.
    explicit_bzero(response.bytes, sizeof response.bytes);
    return ok;
}

} // namespace

int Dongle_WriteHmacKey(DongleDevice& device, const std::uint8_t key[kHmacKeyLength]) {
    return SendKey(device, kAppletCrypto, AppletCommand::WriteHmacKey, key, kHmacKeyLength);
}

int Dongle_WriteTdesKey(DongleDevice& device, const std::uint8_t key[kTdesKeyLength]) {
    // Goes to a different applet than Dongle_Tdes, which runs the cipher in kAppletCrypto.
    return SendKey(device, kAppletMain, AppletCommand::WriteTdesKey, key, kTdesKeyLength);
}

int Dongle_HmacSha1(DongleDevice& device, const std::uint8_t* text, std::int16_t textLength,
                    std::uint8_t* output, std::int16_t* length) {
    if (output == nullptr || length == nullptr || *length < 0 || textLength < 0 ||
        (text == nullptr && textLength > 0)) {
        return Refuse(device);
    }
    const AppletRequest request{AppletCommand::HmacSha1, {}, text, static_cast<std::size_t>(textLength)};
    AppletResponse response;
    if (CallApplet(device, kAppletCrypto, request, &response) == 0) return 0;
    // With a capacity of 10 and a 20-byte digest, 10 bytes are copied, output[10] becomes zero and
    // *length reports 20, which tells the caller that the digest was cut.
    const std::size_t n = std::min<std::size_t>(static_cast<std::size_t>(*length), response.dataLength());
    std::memcpy(output, response.data(), n);
    output[n] = 0;
    *length = static_cast<std::int16_t>(response.dataLength());
    return 1;
}

int Dongle_Tdes(DongleDevice& device, std::uint8_t mode, const std::uint8_t iv[kTdesIvLength],
                const std::uint8_t* input, std::int16_t inputLength, std::uint8_t* output,
                std::int16_t* outputLength) {
    if ((mode != kTdesEncrypt && mode != kTdesDecrypt) || iv == nullptr || output == nullptr ||
        outputLength == nullptr || inputLength < 0 || (input == nullptr && inputLength > 0)) {
        return Refuse(device);
    }
    // The mode doubles as the command number, so 6 and 7 have to stay the applet's encrypt and
    // decrypt commands.
    AppletRequest request{static_cast<AppletCommand>(mode), {}, input, static_cast<std::size_t>(inputLength)};
    std::memcpy(request.params, iv, kTdesIvLength);
    AppletResponse response;
    if (CallApplet(device, kAppletCrypto, request, &response) == 0) return 0;
    // The output is what arrived after the header; CallApplet has checked there is a header.
    const std::size_t n = response.receivedDataLength();
    // The incoming *outputLength is not read as a capacity; the caller has to provide room for the
    // largest answer.
    std::memcpy(output, response.data(), n);
    *outputLength = static_cast<std::int16_t>(n);
    return 1;
}

} // namespace vorn
