// RSA private keys from outside, as OpenSSL and other tools write them: PEM
// ("BEGIN RSA PRIVATE KEY", PKCS #1, or "BEGIN PRIVATE KEY", PKCS #8) or the
// DER inside. The DER reader is strict: definite minimal lengths, positive
// minimal integers, nothing after the key, every length inside its parent.
// Only keys that fit a key-pair slot are taken (1024-bit modulus, two primes
// of at most 64 bytes, unencrypted); others are refused with the reason.
#pragma once

#include <vorn/vorn.h>

#include <cstdint>
#include <string>

#include "cli_errors.h"
#include "secret_bytes.h"

namespace vorn::cli {

inline constexpr std::size_t kRsaPrimeBytes = VORN_RSA_BYTES / 2;

// The numbers of a private key that fits a key-pair slot: big-endian,
// right-aligned. p and q may come in either order.
struct RsaPrivateNumbers {
    std::uint32_t bits;
    std::uint8_t modulus[VORN_RSA_BYTES];
    std::uint8_t public_exponent[VORN_RSA_BYTES];
    std::uint8_t private_exponent[VORN_RSA_BYTES];
    std::uint8_t prime1[kRsaPrimeBytes];
    std::uint8_t prime2[kRsaPrimeBytes];
};

// The key from the bytes of a PEM or DER file. False with the reason in
// *error (never a part of the key). *key holds the numbers right-aligned.
bool RsaKeyFile_Parse(const Bytes& file, RsaPrivateNumbers* key, std::string* error);

// The DER of a PEM text with the given label ("PRIVATE KEY"); false when it
// has none, or with *error when the text is malformed.
bool Pem_Decode(const Bytes& text, const std::string& label, Bytes* der, std::string* error);

// The dongle's private and public blobs of the private key in a PEM or DER
// file (the user's own, closed to others), checked as rsa import checks it.
Status RsaKeyFile_Blobs(const std::string& path, Bytes* privateBlob, Bytes* publicBlob);

} // namespace vorn::cli
