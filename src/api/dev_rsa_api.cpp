// The dongle's three RSA key-pair slots, and key pairs made into key files.
#ifndef _WIN32
#include <fcntl.h>
#include <unistd.h>
#endif

#include <cerrno>

#include "api/key_pair.h"
#include "api/objects.h"
#include "api/rsa_key.h"
#include "crypto/rsa_encrypt.h"
#include "dongle/applet.h"
#include "dongle/error_map.h"
#include "dongle/rsa_ops.h"
#include "platform/secure_wipe.h"

namespace {

using vorn::DongleDevice;
using vorn::api::OnHandle;

// A blob goes to the dongle in pieces of at most this many bytes (the largest
// piece the applet request carries with room to spare).
constexpr std::size_t kBlobPiece = 200;
// The applet's refusal of a slot that holds no complete key pair.
constexpr std::int32_t kStatusNoKeyPair = 0x12;

// Both ends belong to the range. Every entry point that takes a slot checks it here before
// InnerSlot narrows it.
bool SlotKnown(int slot) { return slot >= VORN_KEY_PAIR_FIRST && slot <= VORN_KEY_PAIR_LAST; }
// The dongle layer counts slots from 0, so VORN_KEY_PAIR_FIRST becomes 0.
std::int16_t InnerSlot(int slot) { return static_cast<std::int16_t>(slot - VORN_KEY_PAIR_FIRST); }

// Each request carries the blob's total length, the piece's offset and the piece's length. A blob
// of 450 bytes goes as 200 at offset 0, 200 at 200 and 50 at 400. All three travel as 16-bit
// values, so the length must not exceed 0xFFFF.
int WriteBlob(DongleDevice& d, std::uint8_t part, std::int16_t keyPair, const std::uint8_t* blob, std::size_t length) {
    for (std::size_t offset = 0; offset < length; offset += kBlobPiece) {
        const std::size_t piece = std::min(length - offset, kBlobPiece);
        if (vorn::Dongle_WriteRsaKeyPair(d, part, keyPair, static_cast<std::uint16_t>(length),
                                         static_cast<std::uint16_t>(offset), static_cast<std::uint16_t>(piece),
                                         blob + offset) != 1) {
            // Stops at the first refused piece; those already sent are not taken back.
            return 0;
        }
    }
    return 1;
}

int WriteBlobs(DongleDevice& d, int slot, const std::uint8_t* privateBlob, std::size_t privateLength,
               const std::uint8_t* publicBlob, std::size_t publicLength) {
    // The private part goes first, and the public part is not sent at all if that fails. A failure
    // between the two can therefore leave parts of different pairs in the slot.
    return WriteBlob(d, vorn::kKeyPartPrivate, InnerSlot(slot), privateBlob, privateLength) == 1 &&
                   WriteBlob(d, vorn::kKeyPartPublic, InnerSlot(slot), publicBlob, publicLength) == 1
               ? 1
               : 0;
}

bool BlobLengthOk(const std::uint8_t* blob, std::size_t length) {
    // Lengths are sent in 16 bits: without the upper bound, 65537 would be announced as 1.
    return blob != nullptr && length > 0 && length <= 0xFFFF;
}

bool AllZero(const std::uint8_t* bytes, std::size_t length) {
    for (std::size_t i = 0; i < length; ++i) {
        if (bytes[i] != 0) return false;
    }
    // Also true for a length of 0, which PublicBlob tests for itself.
    return true;
}

// The slot's public blob; VORN_ERR_EMPTY for a slot without a key.
int PublicBlob(DongleDevice& d, int slot, std::uint8_t (&blob)[vorn::kMaxPublicBlobResponse], std::size_t* length) {
    // Answers 1 with the blob and its length, 0 for a failure whose cause is on the device, or
    // VORN_ERR_EMPTY. A slot counts as empty in two cases: the applet refuses it, or it returns
    // nothing but zero bytes, as after vorn_dev_rsa_erase.
    if (vorn::Dongle_GetRsaPublicKey(d, InnerSlot(slot), blob, length) == 0) {
        // Kind and code are compared together, because a code has its meaning only within its
        // kind.
        if (d.lastErrorKind == vorn::kErrorKindApplet && d.lastErrorCode == kStatusNoKeyPair) return VORN_ERR_EMPTY;
        return 0;
    }
    if (*length == 0 || AllZero(blob, *length)) return VORN_ERR_EMPTY; // erased
    return 1;
}

// Looks up host-side crypto results in the same table as the dongle's errors, so callers get one
// set of codes.
int CryptoFailure(vorn::CryptResult result) { return vorn::ErrorMap_Lookup(vorn::kErrorKindCrypto, result); }

} // namespace

extern "C" {

int vorn_dev_rsa_generate(vorn_dev* dev, int slot) {
    if (!SlotKnown(slot)) return VORN_ERR_ARGUMENT;
    return OnHandle(dev, [&](DongleDevice& d) { return vorn::Dongle_GenerateRsaKeyPair(d, InnerSlot(slot)); });
}

int vorn_dev_rsa_write_key(vorn_dev* dev, int slot, const vorn_rsa_key* key) {
    if (!SlotKnown(slot) || key == nullptr) return VORN_ERR_ARGUMENT;
    std::uint8_t privateBlob[vorn::kPrivateBlobBytes];
    vorn::RsaPublicKey publicKey{};
    // There is no early return from here on, so that the wipe at the end is reached whether the
    // conversion or the writing fails.
    int result = vorn::api::RsaKey_Blobs(*key, privateBlob, &publicKey);
    if (result == VORN_OK) {
        std::uint8_t publicBlob[4 + 2 * vorn::kModulusBytes];
        // Passed in as the capacity and read back as the length actually encoded, which is what
        // gets sent.
        std::size_t publicLength = sizeof publicBlob;
        vorn::api::EncodePublic(publicKey, publicBlob, &publicLength);
        result = OnHandle(dev, [&](DongleDevice& d) {
            return WriteBlobs(d, slot, privateBlob, sizeof privateBlob, publicBlob, publicLength);
        });
    }
    vorn::SecureWipe(privateBlob, sizeof privateBlob);
    return result;
}

int vorn_dev_rsa_write_blobs(vorn_dev* dev, int slot, const uint8_t* private_blob, size_t private_len,
                             const uint8_t* public_blob, size_t public_len) {
    // Only the lengths are checked; the blobs go to the dongle as they are, without being decoded.
    if (!SlotKnown(slot) || !BlobLengthOk(private_blob, private_len) || !BlobLengthOk(public_blob, public_len)) {
        return VORN_ERR_ARGUMENT;
    }
    return OnHandle(dev, [&](DongleDevice& d) {
        return WriteBlobs(d, slot, private_blob, private_len, public_blob, public_len);
    });
}

int vorn_dev_rsa_erase(vorn_dev* dev, int slot) {
    if (!SlotKnown(slot)) return VORN_ERR_ARGUMENT;
    // Erasing overwrites the slot with zero blobs by the same route as a normal key write.
    // PublicBlob recognises the result and reports the slot as empty.
    static constexpr std::uint8_t kZeroPrivate[VORN_PRIVATE_BLOB_BYTES] = {};
    static constexpr std::uint8_t kZeroPublic[VORN_PUBLIC_BLOB_BYTES] = {};
    return OnHandle(dev, [&](DongleDevice& d) {
        return WriteBlobs(d, slot, kZeroPrivate, sizeof kZeroPrivate, kZeroPublic, sizeof kZeroPublic);
    });
}

int vorn_dev_rsa_lock(vorn_dev* dev, int slot, int lock) {
    // Exactly 0 or 1 is accepted, since the value is passed on as it is.
    if (!SlotKnown(slot) || (lock != 0 && lock != 1)) return VORN_ERR_ARGUMENT;
    return OnHandle(dev, [&](DongleDevice& d) { return vorn::Dongle_LockRsaKeyPair(d, InnerSlot(slot), lock); });
}

int vorn_dev_rsa_public_blob(vorn_dev* dev, int slot, uint8_t* blob, size_t* len) {
    if (!SlotKnown(slot) || len == nullptr) return VORN_ERR_ARGUMENT;
    return OnHandle(dev, [&](DongleDevice& d) {
        std::uint8_t read[vorn::kMaxPublicBlobResponse];
        std::size_t n = 0;
        // VORN_ERR_EMPTY and 0 both pass through unchanged; only 1 means that the blob can be
        // used.
        if (const int got = PublicBlob(d, slot, read, &n); got != 1) return got;
        // Read into a local buffer first, because the blob's length is known only from the answer.
        const int put = vorn::api::PutBytes(read, n, blob, len);
        return put == VORN_OK ? 1 : put;
    });
}

int vorn_dev_rsa_public_key(vorn_dev* dev, int slot, vorn_rsa_key* key) {
    if (!SlotKnown(slot) || key == nullptr) return VORN_ERR_ARGUMENT;
    return OnHandle(dev, [&](DongleDevice& d) {
        std::uint8_t read[vorn::kMaxPublicBlobResponse];
        std::size_t n = 0;
        if (const int got = PublicBlob(d, slot, read, &n); got != 1) return got;
        vorn::RsaPublicKey record{};
        const vorn::CryptResult result = vorn::KeyBlob_DecodePublic(&record, read, static_cast<std::uint32_t>(n));
        // The caller's key is not touched until the blob has been decoded, so a damaged blob
        // leaves it as it was.
        if (result != vorn::kCryptOk) return CryptoFailure(result);
        const int set = vorn::api::RsaKey_SetPublic(*key, record);
        return set == VORN_OK ? 1 : set;
    });
}

int vorn_dev_rsa_encrypt(vorn_dev* dev, int slot, const uint8_t* message, size_t message_len, uint8_t* out,
                         size_t* out_len) {
    // PKCS #1 v1.5 encryption padding takes at least 11 bytes of the block: a 128-byte modulus,
    // for example, would leave 117 for the message.
    if (!SlotKnown(slot) || out_len == nullptr || (message == nullptr && message_len != 0) ||
        message_len > VORN_RSA_BYTES - 11) {
        return VORN_ERR_ARGUMENT;
    }
    // The ciphertext's size is fixed, so a short buffer is answered with it before the dongle is
    // used. The null check on out comes after, which lets a caller ask for the size with a null
    // out and a length of 0.
    if (*out_len < VORN_RSA_BYTES) {
        *out_len = VORN_RSA_BYTES;
        return VORN_ERR_BUFFER_TOO_SMALL;
    }
    if (out == nullptr) return VORN_ERR_ARGUMENT;
    // The dongle only supplies the public key; the encryption itself runs on the host.
    return OnHandle(dev, [&](DongleDevice& d) {
        std::uint8_t read[vorn::kMaxPublicBlobResponse];
        std::size_t n = 0;
        if (const int got = PublicBlob(d, slot, read, &n); got != 1) return got;
        vorn::RsaPublicKey record{};
        vorn::CryptResult result = vorn::KeyBlob_DecodePublic(&record, read, static_cast<std::uint32_t>(n));
        std::uint8_t cipher[VORN_RSA_BYTES];
        std::int32_t cipherLength = sizeof cipher;
        // One result carries both steps: encryption runs only on a decoded key, and the test below
        // reports whichever step failed.
        if (result == vorn::kCryptOk) {
            result = vorn::Rsa_EncryptPkcs1(cipher, &cipherLength, message, static_cast<std::uint32_t>(message_len),
                                           &record);
        }
        if (result != vorn::kCryptOk) return CryptoFailure(result);
        const int put = vorn::api::PutBytes(cipher, static_cast<std::size_t>(cipherLength), out, out_len);
        return put == VORN_OK ? 1 : put;
    });
}

int vorn_dev_rsa_decrypt(vorn_dev* dev, int slot, const uint8_t* ciphertext, size_t ciphertext_len, uint8_t* out,
                         size_t* out_len) {
    // The ciphertext must be exactly one RSA block; shorter input is not padded here.
    if (!SlotKnown(slot) || out_len == nullptr || ciphertext == nullptr || ciphertext_len != VORN_RSA_BYTES) {
        return VORN_ERR_ARGUMENT;
    }
    return OnHandle(dev, [&](DongleDevice& d) {
        std::uint8_t plain[vorn::kResponseCapacity];
        std::int16_t n = static_cast<std::int16_t>(sizeof plain); // room for the zero byte the dongle layer adds
        int result = vorn::Dongle_RsaDecrypt(d, InnerSlot(slot), ciphertext, static_cast<std::int16_t>(ciphertext_len),
                                             plain, &n);
        // An empty slot shows up here as the applet's refusal, and gets the same code as from
        // PublicBlob.
        if (result == 0 && d.lastErrorKind == vorn::kErrorKindApplet && d.lastErrorCode == kStatusNoKeyPair) {
            result = VORN_ERR_EMPTY;
        }
        if (result == 1) {
            // The plaintext's length is known only now, so a buffer that proves too small has
            // already cost a decryption on the dongle.
            const int put = vorn::api::PutBytes(plain, static_cast<std::size_t>(n), out, out_len);
            result = put == VORN_OK ? 1 : put;
        }
        // Every path through the lambda ends here, so the plaintext does not stay on the stack
        // after a failed copy either.
        vorn::SecureWipe(plain, sizeof plain);
        return result;
    });
}

int vorn_rsa_generate_key_files(vorn_ctx* ctx, const char* directory) {
    // The context is only required to exist; its settings are not used for the key files.
    if (ctx == nullptr) return VORN_ERR_ARGUMENT;
#ifdef _WIN32
    std::int32_t generated = 0;
    const int error = vorn::Dongle_GenerateRsaKeyFilesAt(directory, &generated);
#else
    // Stands for the current directory and is kept when the caller names none.
    int dir = AT_FDCWD;
    if (directory != nullptr) {
        // O_DIRECTORY makes the open fail on anything but a directory. On failure errno keeps the
        // cause set by open.
        dir = open(directory, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (dir < 0) return VORN_ERR_FILE;
    }
    std::int32_t generated = 0;
    const int error = vorn::Dongle_GenerateRsaKeyFilesAt(dir, &generated);
    // Only a descriptor opened above is closed; AT_FDCWD is a marker and not a descriptor.
    if (dir != AT_FDCWD) close(dir);
#endif
    // A crypto failure is reported ahead of a file error, so errno is set here only when the key
    // pair itself was made.
    if (generated != 0) return CryptoFailure(generated);
    if (error != 0) {
        // Set after the close above, which could otherwise overwrite errno.
        errno = error;
        return VORN_ERR_FILE;
    }
    return VORN_OK;
}

} // extern "C"
