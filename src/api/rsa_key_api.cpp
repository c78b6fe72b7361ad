// RSA keys as byte strings: their numbers, PEM text and the dongle's blobs.
#include <new>

#include "api/key_pair.h"
#include "api/objects.h"
#include "api/pem_text.h"
#include "api/rsa_key.h"
#include "dongle/error_map.h"
#include "platform/secure_wipe.h"

// Keeps an RSA key as separate byte strings for the modulus, exponents and primes, and converts it
// to PEM text and to and from the dongle's blobs. RsaKey_SetPart strips leading zeros on the way
// in, so an empty string means a missing number and the first byte of a stored one is nonzero. On
// the way out, RsaKey_Blobs pads the numbers back into fixed-width fields and has the blobs made
// from those. The C functions check pointers and part numbers first, because the internal
// functions index without checks.
static_assert(VORN_RSA_BYTES == vorn::kModulusBytes && VORN_RSA_BITS == vorn::kMaxModulusBits);
static_assert(VORN_PUBLIC_BLOB_BYTES == vorn::kPublicBlobBytes && VORN_PRIVATE_BLOB_BYTES == vorn::kPrivateBlobBytes);

namespace vorn::api {

namespace {

// The largest number a key holds: room for keys beyond today's 1024 bits.
constexpr std::size_t kMaxNumberBytes = 1024;

bool PartKnown(int part) { return part >= VORN_RSA_N && part <= VORN_RSA_Q; }

// A number right-aligned into a field; false when it does not fit.
bool RightAligned(const std::vector<std::uint8_t>& number, std::uint8_t* field, std::size_t width) {
    // Clearing the field first supplies the padding: the exponent 01 00 01 in a 128-byte field
    // lands in bytes 125 to 127, with zeros before it.
    std::memset(field, 0, width);
    if (number.size() > width) return false;
    std::memcpy(field + (width - number.size()), number.data(), number.size());
    return true;
}

} // namespace

// Parts count from 1, and the caller must have checked the range. The reference points into the
// key and ends with it.
const std::vector<std::uint8_t>& RsaKey_Part(const vorn_rsa_key& key, int part) { return key.parts[part - 1]; }

void RsaKey_SetPart(vorn_rsa_key& key, int part, const std::uint8_t* bytes, std::size_t len) {
    // The bytes 00 00 C3 5A are stored as C3 5A; input that is empty or all zeros leaves the part
    // empty.
    std::size_t first = 0;
    while (first < len && bytes[first] == 0) ++first;
    std::vector<std::uint8_t>& stored = key.parts[part - 1];
    // Wiped before assign, which may move to a new buffer and free the old one with key bytes
    // still in it. For the same reason the input must not point into the part being replaced.
    if (!stored.empty()) SecureWipe(stored.data(), stored.size());
    stored.assign(bytes + first, bytes + len);
}

int RsaKey_SetPublic(vorn_rsa_key& key, const RsaPublicKey& record) {
    const std::size_t width = record.bits % 8 == 0 && record.bits >= 8 && record.bits <= 8 * kModulusBytes
                                  ? record.bits / 8
                                  : kModulusBytes;
    // Clears the private numbers too, so that an old private exponent or prime cannot remain
    // beside a new modulus. The old key is therefore gone even when the result is VORN_ERR_EMPTY.
    for (int part = VORN_RSA_N; part <= VORN_RSA_Q; ++part) RsaKey_SetPart(key, part, nullptr, 0);
    RsaKey_SetPart(key, VORN_RSA_N, record.modulus, width);
    RsaKey_SetPart(key, VORN_RSA_E, record.exponent, width);
    return RsaKey_Part(key, VORN_RSA_N).empty() || RsaKey_Part(key, VORN_RSA_E).empty() ? VORN_ERR_EMPTY : VORN_OK;
}

int RsaKey_Blobs(const vorn_rsa_key& key, std::uint8_t (&privateBlob)[kPrivateBlobBytes], RsaPublicKey* publicKey) {
    // A key filled by RsaKey_SetPublic has no private numbers and ends here.
    for (int part = VORN_RSA_N; part <= VORN_RSA_Q; ++part) {
        if (RsaKey_Part(key, part).empty()) return VORN_ERR_EMPTY;
    }
    auto* record = new (std::nothrow) RsaPrivateKey{};
    if (record == nullptr) return VORN_ERR_NO_MEMORY;
    record->bits = kMaxModulusBits;
    // The chain stops at the first number that is too wide. A 129-byte modulus, which
    // vorn_rsa_key_set accepts, turns into kCryptErrKeyFormat here.
    const bool fits = RightAligned(RsaKey_Part(key, VORN_RSA_N), record->modulus, kModulusBytes) &&
                      RightAligned(RsaKey_Part(key, VORN_RSA_E), record->publicExponent, kModulusBytes) &&
                      RightAligned(RsaKey_Part(key, VORN_RSA_D), record->privateExponent, kModulusBytes) &&
                      RightAligned(RsaKey_Part(key, VORN_RSA_P), record->prime1, kPrimeBytes) &&
                      RightAligned(RsaKey_Part(key, VORN_RSA_Q), record->prime2, kPrimeBytes);
    const CryptResult result = fits ? KeyPair_MakeBlobs(*record, privateBlob, publicKey) : kCryptErrKeyFormat;
    // Success and failure both pass this point, so the private numbers are gone before the memory
    // is released.
    SecureWipe(record, sizeof *record);
    delete record;
    return result == kCryptOk ? VORN_OK : ErrorMap_Lookup(kErrorKindCrypto, result);
}

} // namespace vorn::api

extern "C" {

vorn_rsa_key* vorn_rsa_key_new(void) { return new (std::nothrow) vorn_rsa_key; }

void vorn_rsa_key_free(vorn_rsa_key** key) {
    // The caller's pointer is set to null after the delete, so a second call with the same
    // variable does nothing.
    if (key == nullptr || *key == nullptr) return;
    delete *key;
    *key = nullptr;
}

int vorn_rsa_key_set(vorn_rsa_key* key, int part, const uint8_t* bytes, size_t len) {
    // Null with length 0 is allowed and clears the part.
    if (key == nullptr || !vorn::api::PartKnown(part) || (bytes == nullptr && len != 0) ||
        len > vorn::api::kMaxNumberBytes) {
        return VORN_ERR_ARGUMENT;
    }
    vorn::api::RsaKey_SetPart(*key, part, bytes, len);
    return VORN_OK;
}

int vorn_rsa_key_get(const vorn_rsa_key* key, int part, uint8_t* out, size_t* len) {
    if (key == nullptr || !vorn::api::PartKnown(part) || len == nullptr) return VORN_ERR_ARGUMENT;
    const std::vector<std::uint8_t>& number = vorn::api::RsaKey_Part(*key, part);
    // A number set to zero and one never set look the same here, as both are stored empty.
    if (number.empty()) return VORN_ERR_EMPTY;
    return vorn::api::PutBytes(number.data(), number.size(), out, len);
}

size_t vorn_rsa_key_bits(const vorn_rsa_key* key) {
    if (key == nullptr) return 0;
    const std::vector<std::uint8_t>& n = vorn::api::RsaKey_Part(*key, VORN_RSA_N);
    if (n.empty()) return 0;
    std::size_t bits = 8 * n.size();
    // Ends after at most seven shifts because the first stored byte is nonzero. For 01 00 01 it
    // starts at 24 bits and shifts 01 seven times, giving 17.
    for (std::uint8_t top = n[0]; (top & 0x80) == 0; top = static_cast<std::uint8_t>(top << 1)) --bits;
    return bits;
}

int vorn_rsa_key_public_pem(const vorn_rsa_key* key, char* pem, size_t* len) {
    if (key == nullptr || len == nullptr) return VORN_ERR_ARGUMENT;
    const std::vector<std::uint8_t>& n = vorn::api::RsaKey_Part(*key, VORN_RSA_N);
    const std::vector<std::uint8_t>& e = vorn::api::RsaKey_Part(*key, VORN_RSA_E);
    if (n.empty() || e.empty()) return VORN_ERR_EMPTY;
    return vorn::api::PutText(vorn::api::Pem_PublicKey(n.data(), n.size(), e.data(), e.size()), pem, len);
}

int vorn_rsa_key_to_blobs(const vorn_rsa_key* key, uint8_t* private_blob, size_t* private_len, uint8_t* public_blob,
                          size_t* public_len) {
    if (key == nullptr || private_len == nullptr || public_len == nullptr) return VORN_ERR_ARGUMENT;
    std::uint8_t privateBlob[vorn::kPrivateBlobBytes];
    vorn::RsaPublicKey publicKey{};
    int result = vorn::api::RsaKey_Blobs(*key, privateBlob, &publicKey);
    if (result == VORN_OK) {
        std::uint8_t publicBlob[4 + 2 * vorn::kModulusBytes];
        std::size_t publicNeeded = sizeof publicBlob;
        vorn::api::EncodePublic(publicKey, publicBlob, &publicNeeded);
        // Both sizes first: nothing is written unless both blobs fit.
        if (*private_len < sizeof privateBlob || *public_len < publicNeeded) {
            *private_len = sizeof privateBlob;
            *public_len = publicNeeded;
            result = VORN_ERR_BUFFER_TOO_SMALL;
        } else if (private_blob == nullptr || public_blob == nullptr) {
            // Checked after the sizes, so null buffers with both lengths 0 work as a size query.
            result = VORN_ERR_ARGUMENT;
        } else {
            std::memcpy(private_blob, privateBlob, sizeof privateBlob);
            std::memcpy(public_blob, publicBlob, publicNeeded);
            *private_len = sizeof privateBlob;
            *public_len = publicNeeded;
        }
    }
    // Reached on failure as well, since the local copy may hold private key bytes by then.
    vorn::SecureWipe(privateBlob, sizeof privateBlob);
    return result;
}

int vorn_rsa_key_from_public_blob(vorn_rsa_key* key, const uint8_t* blob, size_t len) {
    if (key == nullptr || blob == nullptr || len > 0xFFFF) return VORN_ERR_ARGUMENT;
    vorn::RsaPublicKey record{};
    const vorn::CryptResult result = vorn::KeyBlob_DecodePublic(&record, blob, static_cast<std::uint32_t>(len));
    // Returns before the key is touched, so a blob that does not decode leaves the old key in
    // place.
    if (result != vorn::kCryptOk) return vorn::ErrorMap_Lookup(vorn::kErrorKindCrypto, result);
    return vorn::api::RsaKey_SetPublic(*key, record);
}

} // extern "C"
