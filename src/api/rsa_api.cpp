// The three RSA key-pair slots, and key pairs generated into the key files.
#include <cerrno>

#include "api/api_dongle.h"
#include "crypto/key_blob.h"
#include "dongle/rsa_ops.h"

// Checks the handle and the plainly wrong arguments, then passes each key-pair request to the
// dongle layer, which carries it out on the device record. A null dongle gives 0 at once, as there
// is no record to hold a code; other arguments refused here go through Refuse on the device. Whole
// blobs are cut into pieces by WriteBlob, the private one first, while key files are made through
// a temporary device record instead of a real dongle. The assertions tie the sizes in the C header
// to the internal ones.
static_assert(VORN_PUBLIC_BLOB_BYTES == vorn::kPublicBlobBytes && VORN_PRIVATE_BLOB_BYTES == vorn::kPrivateBlobBytes);
static_assert(VORN_PUBLIC_BLOB_CAPACITY == vorn::kMaxPublicBlobResponse);

using vorn::api::Device;
using vorn::api::Refuse;

namespace {

// A blob goes to the dongle in pieces of at most this many bytes (the largest
// piece the applet request carries with room to spare).
constexpr std::size_t kBlobPiece = 200;
// No API code is positive: this one marks "still no code".
constexpr std::int16_t kNoApiCode = 1;

int WriteBlob(vorn::DongleDevice& device, std::uint8_t part, std::int16_t keyPair, const std::uint8_t* blob,
              std::size_t length) {
    // A 330-byte private blob goes as 200 bytes at offset 0 and 130 at offset 200; a 136-byte
    // public blob fits in one piece. A failed piece ends the loop, and the pieces sent before it
    // are not taken back.
    for (std::size_t offset = 0; offset < length; offset += kBlobPiece) {
        const std::size_t piece = length - offset < kBlobPiece ? length - offset : kBlobPiece;
        if (vorn::Dongle_WriteRsaKeyPair(device, part, keyPair, static_cast<std::uint16_t>(length),
                                         static_cast<std::uint16_t>(offset), static_cast<std::uint16_t>(piece),
                                         blob + offset) != 1) {
            return 0;
        }
    }
    return 1;
}

bool BlobLengthOk(const std::uint8_t* blob, std::size_t length) {
    // WriteBlob casts lengths and offsets to 16 bits, so a longer blob would be cut silently. A
    // length of 0 would skip its loop and count as written.
    return blob != nullptr && length > 0 && length <= 0xFFFF;
}

} // namespace

extern "C" {

int vorn_generate_rsa_key_pair(vorn_dongle* dongle, int16_t key_pair) {
    if (dongle == nullptr) return 0;
    // Slot -1 would write the key files: that is vorn_generate_rsa_key_files.
    if (key_pair < 0 || key_pair >= VORN_KEY_PAIRS) return Refuse(*Device(dongle));
    return vorn::Dongle_GenerateRsaKeyPair(*Device(dongle), key_pair);
}

int vorn_generate_rsa_key_files(int16_t* api_error, int* os_error) {
    if (api_error != nullptr) *api_error = 0;
    if (os_error != nullptr) *os_error = 0;
    // The key files need no dongle: a detached device record takes the result.
    vorn::DongleDevice detached{};
    detached.card.handle = -1;
    // Set before the call, so that a value still in place afterwards shows that the failure left
    // no API code and the key-file error has to be asked.
    detached.lastError = kNoApiCode;
    if (vorn::Dongle_GenerateRsaKeyPair(detached, vorn::kKeyPairFiles) == 1) return 1;
    if (detached.lastError != kNoApiCode) {
        if (api_error != nullptr) *api_error = detached.lastError;
    } else if (os_error != nullptr) {
        // EIO fills in when no errno was recorded, so that a caller who sees 0 in api_error still
        // finds a nonzero os_error.
        const int error = vorn::Dongle_LastKeyFileError();
        *os_error = error != 0 ? error : EIO;
    }
    return 0;
}

int vorn_write_rsa_key_pair(vorn_dongle* dongle, uint8_t key_part, int16_t key_pair, uint16_t whole_length,
                            uint16_t offset, uint16_t length, const uint8_t* piece) {
    if (dongle == nullptr) return 0;
    return vorn::Dongle_WriteRsaKeyPair(*Device(dongle), key_part, key_pair, whole_length, offset, length, piece);
}

int vorn_write_rsa_key_blobs(vorn_dongle* dongle, int16_t key_pair, const uint8_t* private_blob,
                             size_t private_length, const uint8_t* public_blob, size_t public_length) {
    if (dongle == nullptr) return 0;
    vorn::DongleDevice& device = *Device(dongle);
    // Both blobs are checked before either is sent, so a bad public blob cannot leave a new
    // private blob alone in the slot.
    if (key_pair < 0 || key_pair >= VORN_KEY_PAIRS || !BlobLengthOk(private_blob, private_length) ||
        !BlobLengthOk(public_blob, public_length)) {
        return Refuse(device);
    }
    // The && keeps the public blob back when the private one fails.
    return WriteBlob(device, vorn::kKeyPartPrivate, key_pair, private_blob, private_length) &&
                   WriteBlob(device, vorn::kKeyPartPublic, key_pair, public_blob, public_length)
               ? 1
               : 0;
}

int vorn_lock_rsa_key_pair(vorn_dongle* dongle, int16_t key_pair, int32_t flag) {
    if (dongle == nullptr) return 0;
    return vorn::Dongle_LockRsaKeyPair(*Device(dongle), key_pair, flag);
}

int vorn_get_rsa_public_key(vorn_dongle* dongle, int16_t key_pair, uint8_t* output, size_t* length) {
    if (dongle == nullptr) return 0;
    return vorn::Dongle_GetRsaPublicKey(*Device(dongle), key_pair, output, length);
}

int vorn_rsa_encrypt(vorn_dongle* dongle, int16_t key_pair, const uint8_t* message, int16_t message_length,
                     uint8_t* output, int32_t* output_length) {
    if (dongle == nullptr) return 0;
    // Null is accepted with length 0, so an empty message needs no dummy pointer.
    if (message == nullptr && message_length > 0) return Refuse(*Device(dongle));
    return vorn::Dongle_RsaEncrypt(*Device(dongle), key_pair, message, message_length, output, output_length);
}

int vorn_rsa_decrypt(vorn_dongle* dongle, int16_t key_pair, const uint8_t* ciphertext, int16_t ciphertext_length,
                     uint8_t* output, int16_t* output_length) {
    if (dongle == nullptr) return 0;
    return vorn::Dongle_RsaDecrypt(*Device(dongle), key_pair, ciphertext, ciphertext_length, output, output_length);
}

} // extern "C"
