// MD5 message digest (RFC 1321). Feeds the random pool; serves nowhere else.
#pragma once

#include <cstdint>

namespace vorn {

inline constexpr unsigned kMd5DigestBytes = 16;
inline constexpr unsigned kMd5BlockBytes = 64;

struct Md5Context {
    std::uint32_t state[4];  // chaining words A, B, C, D
    std::uint32_t count[2];  // message length in bits modulo 2^64, low word first
    std::uint8_t buffer[kMd5BlockBytes]; // incomplete block
};

void Md5_Init(Md5Context* context);
void Md5_Update(Md5Context* context, const std::uint8_t* bytes, std::uint32_t length);
// Pads, writes the digest and fills the whole context with zero bytes.
void Md5_Final(std::uint8_t digest[kMd5DigestBytes], Md5Context* context);
// Compresses one 64-byte block into the chaining words.
void Md5_Transform(std::uint32_t state[4], const std::uint8_t block[kMd5BlockBytes]);

} // namespace vorn
