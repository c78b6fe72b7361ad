// Key blobs on the host: the public blob read and written, and both blobs of
// a key pair that comes from outside (an imported key), checked and completed
// with its CRT values.
#include <cstring>

#include "api/key_pair.h"
#include "crypto/big_number.h"
#include "crypto/rsa_keygen.h"
#include "platform/secure_wipe.h"

namespace vorn::api {

namespace {

constexpr std::uint32_t kMaxPublicBlob = 4 + 2 * kModulusBytes;

// The length of an encoded public blob: its two items.
std::uint32_t PublicBlobLength(const std::uint8_t* blob) {
    const std::uint32_t first = 2 + blob[1];
    return first + 2 + blob[first + 1];
}

} // namespace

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

// p, q (p the larger afterwards), e and d form a 1024-bit key pair with
// modulus n. The numbers are secret: the order is made by a masked swap and
// the remainders by Big_ModSecret; only whether the key is sound decides.
bool FormsKeyPair(OutsideKey& k) {
    Big_AssignZero(k.one, kP);
    k.one[0] = 1;
    const BigDigit swap = 0 - Big_Sub(k.remainder, k.p, k.q, kP); // all ones when p < q
    for (BigCount i = 0; i < kP; ++i) {
        const BigDigit x = (k.p[i] ^ k.q[i]) & swap;
        k.p[i] ^= x;
        k.q[i] ^= x;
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
    Big_ModSecret(k.remainder, k.product, 2 * kN, k.p1, kP);
    const bool invertsModP1 = IsOne(k.remainder, kP);
    Big_ModSecret(k.remainder, k.product, 2 * kN, k.q1, kP);
    return invertsModP1 && IsOne(k.remainder, kP);
}

CryptResult Complete(const RsaPrivateKey& in, OutsideKey& k) {
    if (in.bits != kMaxModulusBits) return kCryptErrKeyFormat;
    Big_Decode(k.n, kN, in.modulus, kModulusBytes);
    Big_Decode(k.e, kN, in.publicExponent, kModulusBytes);
    Big_Decode(k.d, kN, in.privateExponent, kModulusBytes);
    Big_Decode(k.p, kP, in.prime1, kPrimeBytes);
    Big_Decode(k.q, kP, in.prime2, kPrimeBytes);
    if (!FormsKeyPair(k)) return kCryptErrKeyFormat;
    Big_ModSecret(k.exponent1, k.d, kN, k.p1, kP);
    Big_ModSecret(k.exponent2, k.d, kN, k.q1, kP);
    // q^-1 mod p as q^(p - 2) mod p for the prime p, in constant time.
    Big_AssignZero(k.remainder, kP);
    k.remainder[0] = 2;
    Big_Sub(k.remainder, k.p, k.remainder, kP);
    Big_ModExp(k.coefficient, k.q, k.remainder, kP, k.p, kP);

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

