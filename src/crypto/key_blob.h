// The RSA key records of the host cryptography and the two blobs in which
// keys leave it: the public blob (modulus and exponent items, 136 bytes for a
// 1024-bit key with e below 2^32) and the private blob (five CRT items, 330
// bytes for a 1024-bit key). An item is a tag letter, a length byte L and L
// value bytes, most significant first. Record numbers are big-endian and
// right-aligned in their fields.
#pragma once

#include <cstdint>

#include "crypto/big_number.h"
#include "crypto/crypt_result.h"

namespace vorn {

inline constexpr unsigned kPublicBlobBytes = 136;  // 1024-bit key, exponent below 2^32
inline constexpr unsigned kPrivateBlobBytes = 330; // 1024-bit key
inline constexpr unsigned kMinBlobBits = 512;
inline constexpr unsigned kMaxBlobBits = 1024;

inline constexpr std::uint8_t kTagModulus = 0x6E;     // n
inline constexpr std::uint8_t kTagExponent = 0x65;    // e
inline constexpr std::uint8_t kTagPrime1 = 0x70;      // p
inline constexpr std::uint8_t kTagPrime2 = 0x71;      // q
inline constexpr std::uint8_t kTagExponent1 = 0x50;   // P: d mod (p - 1)
inline constexpr std::uint8_t kTagExponent2 = 0x51;   // Q: d mod (q - 1)
inline constexpr std::uint8_t kTagCoefficient = 0x49; // I: q^-1 mod p

struct RsaPublicKey {
    std::uint32_t bits;
    std::uint8_t modulus[kModulusBytes];
    std::uint8_t exponent[kModulusBytes];
};

struct RsaPrivateKey {
    std::uint32_t bits;
    std::uint8_t modulus[kModulusBytes];
    std::uint8_t publicExponent[kModulusBytes];
    std::uint8_t privateExponent[kModulusBytes];
    std::uint8_t prime1[kPrimeBytes];  // p, the larger prime
    std::uint8_t prime2[kPrimeBytes];  // q
    std::uint8_t exponent1[kPrimeBytes];
    std::uint8_t exponent2[kPrimeBytes];
    std::uint8_t coefficient[kPrimeBytes];
};

// blob: room for 4 + bits/8 + Le bytes (Le the exponent's length without its
// leading all-zero 4-byte groups), at most 4 + 2 * bits/8.
CryptResult KeyBlob_EncodePublic(std::uint8_t* blob, const RsaPublicKey* key);
// blob: room for 5 * (2 + bits/16) bytes.
CryptResult KeyBlob_EncodePrivate(std::uint8_t* blob, const RsaPrivateKey* key);
// Reads a public blob of blobLength bytes: one modulus and one exponent item,
// in either order, each lying inside the blob and fitting the record.
// On failure the record holds no usable key.
CryptResult KeyBlob_DecodePublic(RsaPublicKey* key, const std::uint8_t* blob, std::uint32_t blobLength);

} // namespace vorn
