// SHA-1, HMAC-SHA1 and SHA-256 on this computer: the fingerprint of a public
// key (vorn status) and the check whether a dongle already holds a given HMAC
// key (vorn provision), without a cryptography library.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace vorn::cli {

inline constexpr std::size_t kSha1Bytes = 20;
inline constexpr std::size_t kSha256Bytes = 32;

void Sha256(const std::uint8_t* data, std::size_t size, std::uint8_t (&digest)[kSha256Bytes]);
// RFC 2104 with SHA-1; the key at most 64 bytes. Work buffers are wiped.
void HmacSha1(const std::uint8_t* key, std::size_t keySize, const std::uint8_t* text, std::size_t textSize,
              std::uint8_t (&digest)[kSha1Bytes]);

} // namespace vorn::cli
