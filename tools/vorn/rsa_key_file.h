// RSA private keys from outside, as OpenSSL and other tools write them: PEM
// ("BEGIN RSA PRIVATE KEY", PKCS #1, or "BEGIN PRIVATE KEY", PKCS #8) or the
// DER inside. The DER reader is strict: definite minimal lengths, positive
// minimal integers, nothing after the key, every length inside its parent.
// Only keys that fit a key-pair slot are taken (1024-bit modulus, two primes
// of at most 64 bytes, unencrypted); others are refused with the reason.
#pragma once

#include <vorn/vorn1.h>

#include <string>

#include "secret_bytes.h"

namespace vorn::cli {

// The key from the bytes of a PEM or DER file. False with the reason in
// *error (never a part of the key). *key holds the numbers right-aligned.
bool RsaKeyFile_Parse(const Bytes& file, vorn_rsa_private_key* key, std::string* error);

// The DER of a PEM text with the given label ("PRIVATE KEY"); false when it
// has none, or with *error when the text is malformed.
bool Pem_Decode(const Bytes& text, const std::string& label, Bytes* der, std::string* error);

} // namespace vorn::cli
