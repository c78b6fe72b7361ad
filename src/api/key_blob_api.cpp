// Key blobs on the host: the public blob read and written, and both blobs of
// a key pair that comes from outside (an imported key), checked and completed
// with its CRT values.
#include <cstring>

#include "api/key_record.h"
#include "crypto/big_number.h"
#include "crypto/rsa_keygen.h"
#include "crypto/secure_wipe.h"

namespace vorn::api {

namespace {

constexpr std::uint32_t kMaxPublicBlob = 4 + 2 * kModulusBytes;

bool SizeOk(std::uint32_t bits) { return bits % 8 == 0 && bits >= kMinBlobBits && bits <= kMaxBlobBits; }

// Moves the number in the last `width` bytes of a field to its first bytes;
// false when the bytes before them are not all zero.
bool LeftAlign(std::uint8_t* out, const std::uint8_t* field, std::uint32_t width) {
    for (std::uint32_t i = 0; i < kModulusBytes - width; ++i) {
        if (field[i] != 0) return false;
    }
    std::memset(out, 0, kModulusBytes);
    std::memcpy(out, field + (kModulusBytes - width), width);
    return true;
}

void RightAlign(std::uint8_t* out, const std::uint8_t* field, std::uint32_t width) {
    std::memset(out, 0, kModulusBytes);
    std::memcpy(out + (kModulusBytes - width), field, width);
}

// The length of an encoded public blob: its two items.
std::uint32_t PublicBlobLength(const std::uint8_t* blob) {
    const std::uint32_t first = 2 + blob[1];
    return first + 2 + blob[first + 1];
}

} // namespace

CryptResult KeyRecord_ToBlobLayout(const vorn_rsa_public_key& in, RsaPublicKey* out) {
    if (!SizeOk(in.bits)) return kCryptErrKeyFormat;
    out->bits = in.bits;
    const std::uint32_t width = in.bits / 8;
    return LeftAlign(out->modulus, in.modulus, width) && LeftAlign(out->exponent, in.exponent, width)
               ? kCryptOk
               : kCryptErrKeyFormat;
}

void KeyRecord_FromBlobLayout(const RsaPublicKey& in, vorn_rsa_public_key* out) {
    out->bits = in.bits;
    const std::uint32_t width = SizeOk(in.bits) ? in.bits / 8 : kModulusBytes;
    RightAlign(out->modulus, in.modulus, width);
    RightAlign(out->exponent, in.exponent, width);
}

// Encodes a public record into blob[0..*length) when it fits; otherwise
// *length is the size needed.
CryptResult EncodePublic(const RsaPublicKey& key, std::uint8_t* blob, std::size_t* length) {
    std::uint8_t work[kMaxPublicBlob];
    const CryptResult result = KeyBlob_EncodePublic(work, &key);
    if (result != kCryptOk) return result;
    const std::uint32_t needed = PublicBlobLength(work);
    const bool fits = *length >= needed;
    if (fits) std::memcpy(blob, work, needed);
    *length = needed;
    return fits ? kCryptOk : kCryptErrLength;
}

namespace {

constexpr BigCount kN = kModulusBytes / 4; // digits of a 1024-bit number
constexpr BigCount kP = kPrimeBytes / 4;   // digits of a 512-bit prime

// Every number of an outside key while it is checked and completed.
struct OutsideKey {
    BigDigit n[kMaxDigits], e[kMaxDigits], d[kMaxDigits];
    BigDigit p[kMaxDigits], q[kMaxDigits], p1[kMaxDigits], q1[kMaxDigits];
    BigDigit product[2 * kMaxDigits], remainder[kMaxDigits], one[kMaxDigits];
    BigDigit exponent1[kMaxDigits], exponent2[kMaxDigits], coefficient[kMaxDigits];
    RsaPrivateKey record;
    RsaPublicKey publicRecord;
    std::uint8_t privateBlob[kPrivateBlobBytes];
};

bool IsOne(const BigDigit* a, BigCount n) {
    return a[0] == 1 && (n == 1 || Big_IsZero(a + 1, n - 1));
}

// p, q (p the larger afterwards), e and d form a 1024-bit key pair with modulus n.
bool FormsKeyPair(OutsideKey& k) {
    Big_AssignZero(k.one, kP);
    k.one[0] = 1;
    if (Big_Compare(k.p, k.q, kP) < 0) {
        Big_Assign(k.remainder, k.p, kP);
        Big_Assign(k.p, k.q, kP);
        Big_Assign(k.q, k.remainder, kP);
    }
    if (Big_Compare(k.q, k.one, kP) <= 0 || Big_Compare(k.p, k.q, kP) == 0) return false;
    Big_Mul(k.product, k.p, k.q, kP);
    if (Big_Compare(k.product, k.n, kN) != 0 || Big_Digits(k.n, kN) != kN ||
        Big_DigitBits(k.n[kN - 1]) != 32) {
        return false;
    }
    if (!Prime_IsProbable(k.p, kP) || !Prime_IsProbable(k.q, kP)) return false;
    if (Big_IsZero(k.d, kN) || Big_Digits(k.e, kN) == 0 || IsOne(k.e, kN)) return false;
    Big_Sub(k.p1, k.p, k.one, kP);
    Big_Sub(k.q1, k.q, k.one, kP);
    // e * d = 1 modulo p - 1 and modulo q - 1: d inverts e.
    Big_Mul(k.product, k.e, k.d, kN);
    Big_Mod(k.remainder, k.product, 2 * kN, k.p1, kP);
    if (!IsOne(k.remainder, kP)) return false;
    Big_Mod(k.remainder, k.product, 2 * kN, k.q1, kP);
    return IsOne(k.remainder, kP) != 0;
}

CryptResult Complete(const RsaPrivateKey& in, OutsideKey& k) {
    if (in.bits != kMaxModulusBits) return kCryptErrKeyFormat;
    Big_Decode(k.n, kN, in.modulus, kModulusBytes);
    Big_Decode(k.e, kN, in.publicExponent, kModulusBytes);
    Big_Decode(k.d, kN, in.privateExponent, kModulusBytes);
    Big_Decode(k.p, kP, in.prime1, kPrimeBytes);
    Big_Decode(k.q, kP, in.prime2, kPrimeBytes);
    if (!FormsKeyPair(k)) return kCryptErrKeyFormat;
    Big_Mod(k.exponent1, k.d, kN, k.p1, kP);
    Big_Mod(k.exponent2, k.d, kN, k.q1, kP);
    Big_ModInv(k.coefficient, k.q, k.p, kP);

    RsaPrivateKey& r = k.record;
    r.bits = kMaxModulusBits;
    Big_Encode(r.modulus, kModulusBytes, k.n, kN);
    Big_Encode(r.publicExponent, kModulusBytes, k.e, kN);
    Big_Encode(r.privateExponent, kModulusBytes, k.d, kN);
    Big_Encode(r.prime1, kPrimeBytes, k.p, kP);
    Big_Encode(r.prime2, kPrimeBytes, k.q, kP);
    Big_Encode(r.exponent1, kPrimeBytes, k.exponent1, kP);
    Big_Encode(r.exponent2, kPrimeBytes, k.exponent2, kP);
    Big_Encode(r.coefficient, kPrimeBytes, k.coefficient, kP);
    k.publicRecord.bits = kMaxModulusBits;
    std::memcpy(k.publicRecord.modulus, r.modulus, kModulusBytes);
    std::memcpy(k.publicRecord.exponent, r.publicExponent, kModulusBytes);
    return KeyBlob_EncodePrivate(k.privateBlob, &r);
}

} // namespace

CryptResult KeyPair_MakeBlobs(const RsaPrivateKey& key, std::uint8_t (&privateBlob)[kPrivateBlobBytes],
                              RsaPublicKey* publicKey) {
    auto* work = new OutsideKey{};
    const CryptResult result = Complete(key, *work);
    if (result == kCryptOk) {
        std::memcpy(privateBlob, work->privateBlob, kPrivateBlobBytes);
        *publicKey = work->publicRecord;
    }
    SecureWipe(work, sizeof *work);
    delete work;
    return result;
}

} // namespace vorn::api

static_assert(sizeof(vorn_rsa_public_key) == sizeof(vorn::RsaPublicKey));
static_assert(VORN_RSA_BYTES == vorn::kModulusBytes && VORN_RSA_PRIME_BYTES == vorn::kPrimeBytes);

extern "C" {

int32_t vorn_decode_public_blob(const uint8_t* blob, size_t length, vorn_rsa_public_key* key) {
    if (blob == nullptr || key == nullptr) return vorn::kCryptErrNullArgument;
    if (length > 0xFFFFFFFFu) return vorn::kCryptErrKeyFormat;
    vorn::RsaPublicKey decoded{};
    const vorn::CryptResult result =
        vorn::KeyBlob_DecodePublic(&decoded, blob, static_cast<std::uint32_t>(length));
    if (result != vorn::kCryptOk) {
        std::memset(key, 0, sizeof *key);
        return result;
    }
    vorn::api::KeyRecord_FromBlobLayout(decoded, key);
    return vorn::kCryptOk;
}

int32_t vorn_encode_public_blob(const vorn_rsa_public_key* key, uint8_t* blob, size_t* length) {
    if (key == nullptr || blob == nullptr || length == nullptr) return vorn::kCryptErrNullArgument;
    vorn::RsaPublicKey record{};
    const vorn::CryptResult result = vorn::api::KeyRecord_ToBlobLayout(*key, &record);
    if (result != vorn::kCryptOk) return result;
    return vorn::api::EncodePublic(record, blob, length);
}

int32_t vorn_encode_key_blobs(const vorn_rsa_private_key* key, uint8_t* private_blob, size_t* private_length,
                              uint8_t* public_blob, size_t* public_length) {
    if (key == nullptr || private_blob == nullptr || private_length == nullptr || public_blob == nullptr ||
        public_length == nullptr) {
        return vorn::kCryptErrNullArgument;
    }
    vorn::RsaPrivateKey outside{};
    outside.bits = key->bits;
    std::memcpy(outside.modulus, key->modulus, sizeof outside.modulus);
    std::memcpy(outside.publicExponent, key->public_exponent, sizeof outside.publicExponent);
    std::memcpy(outside.privateExponent, key->private_exponent, sizeof outside.privateExponent);
    std::memcpy(outside.prime1, key->prime1, sizeof outside.prime1);
    std::memcpy(outside.prime2, key->prime2, sizeof outside.prime2);
    vorn::api::OutsideKey work{};
    vorn::CryptResult result = vorn::api::Complete(outside, work);
    vorn::SecureWipe(&outside, sizeof outside);
    if (result == vorn::kCryptOk) {
        // Both sizes first, so that nothing is written unless both blobs fit.
        std::size_t publicNeeded = 0;
        vorn::api::EncodePublic(work.publicRecord, public_blob, &publicNeeded);
        const bool fit = *private_length >= vorn::kPrivateBlobBytes && *public_length >= publicNeeded;
        *private_length = vorn::kPrivateBlobBytes;
        *public_length = publicNeeded;
        if (fit) {
            result = vorn::api::EncodePublic(work.publicRecord, public_blob, public_length);
            std::memcpy(private_blob, work.privateBlob, vorn::kPrivateBlobBytes);
        } else {
            result = vorn::kCryptErrLength;
        }
    }
    vorn::SecureWipe(&work, sizeof work);
    return result;
}

} // extern "C"
