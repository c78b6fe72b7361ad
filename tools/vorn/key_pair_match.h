// Whether the two key files of rsa generate --files belong together: the
// private blob's primes multiply to the public blob's modulus. Files from two
// key pairs (or a public file put beside another's private one) would write a
// slot whose public key does not fit its private key.
#pragma once

#include <vorn/vorn.h>

#include <cstddef>
#include <cstdint>
#include <string>

namespace vorn::cli {

// True when the private blob (items tag, length, value: p, q, and the CRT
// values) holds two primes whose product is key's modulus. False with the
// reason in *error otherwise. The arithmetic takes the same steps for any
// primes of the blob's lengths, and its buffers are wiped.
// modulus: VORN_RSA_BYTES, big-endian.
bool KeyPair_Matches(const std::uint8_t* privateBlob, std::size_t privateLength, const std::uint8_t* modulus,
                     std::string* error);

} // namespace vorn::cli
