// The random pool: seed material in, a stream of MD5 blocks out. Every key
// generation and every encryption makes its own pool on the stack, seeds it
// with one of the two recipes below and drops it when the call ends.
#pragma once

#include <cstdint>

#include "crypto/crypt_result.h"

namespace vorn {

inline constexpr unsigned kPoolStateBytes = 16;
inline constexpr std::uint32_t kPoolSeedBytes = 256;    // wanted after RandomPool_Init
inline constexpr std::uint32_t kKeySeedBytes = 512;     // wanted by RandomPool_SeedForKeys
inline constexpr unsigned kOsSeedBytes = 32;            // OS random bytes closing each recipe

struct RandomPool {
    std::uint32_t seedBytesWanted;          // seed bytes still needed before output may be drawn
    std::uint8_t state[kPoolStateBytes];    // a 128-bit number, most significant byte first
    std::uint32_t outputLeft;               // 0..16: bytes at the end of output not yet handed out
    std::uint8_t output[kPoolStateBytes];   // the last digest produced from state
};

CryptResult RandomPool_Init(RandomPool* pool);
// Adds the MD5 digest of the seed bytes to the state modulo 2^128.
CryptResult RandomPool_AddSeed(RandomPool* pool, const std::uint8_t* seed, std::uint32_t length);
// kCryptErrUnseeded, with pool and buffer unchanged, while seed bytes are still wanted.
CryptResult RandomPool_GetBytes(std::uint8_t* output, std::uint32_t length, RandomPool* pool);

// The two seeding recipes: clock readings as the fixed passes below, then 32
// bytes of the operating system's random source as one last seed block. When
// that source fails the pool is left reset (unseeded) and the result is
// kCryptErrUnseeded.
CryptResult RandomPool_SeedForKeys(RandomPool* pool);
CryptResult RandomPool_SeedForPadding(RandomPool* pool);

// Four-round mixing of the process-wide scramble key with x. A negative x
// makes -x the new key and scrambles 1 instead.
std::uint32_t SeedScramble(std::int32_t x);

} // namespace vorn
