// The card programs' cryptography. TEA is written here; TDES, HMAC-SHA1 and
// the RSA private-key operation come from OpenSSL libcrypto, so that the
// simulator checks the client stack's own code against an independent one.
#pragma once

#include <cstddef>
#include <cstdint>

#include "sim/bytes.h"

namespace vorn::sim {

// 32-cycle TEA, delta 0x9E3779B9, on two 32-bit words.
void Tea_Encrypt(const std::uint32_t key[4], std::uint32_t block[2]);
void Tea_Decrypt(const std::uint32_t key[4], std::uint32_t block[2]);

// Two-key DES-EDE in CBC mode with PKCS#7 padding. Decryption fails on an
// input that is empty or not a multiple of 8 bytes, and on bad padding.
bool Tdes_Encrypt(const std::uint8_t key[16], const std::uint8_t iv[8], const std::uint8_t* input,
                  std::size_t size, Bytes* output);
bool Tdes_Decrypt(const std::uint8_t key[16], const std::uint8_t iv[8], const std::uint8_t* input,
                  std::size_t size, Bytes* output);

inline constexpr std::size_t kSha1Length = 20;
bool HmacSha1(const std::uint8_t* key, std::size_t keySize, const std::uint8_t* data,
              std::size_t size, std::uint8_t digest[kSha1Length]);

enum class RsaDecryptResult {
    kDone,
    kBadKey,        // the private blob is not five CRT items p, q, dP, dQ, qInv
    kBadLength,     // the ciphertext is not as long as the modulus
    kOutOfRange,    // the ciphertext is not below the modulus
    kBadPadding,    // the block is not PKCS #1 v1.5 block type 2
};

// Decrypts with the CRT items of a private key blob (tags p q P Q I) and
// checks the PKCS #1 v1.5 type 2 block; *message is what follows the padding.
RsaDecryptResult Rsa_DecryptWithBlob(const Bytes& privateBlob, const std::uint8_t* ciphertext,
                                     std::size_t size, Bytes* message);

} // namespace vorn::sim
