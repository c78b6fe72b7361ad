// Results of the host cryptography: 0 for success, otherwise a code from 0x400.
// The dongle API maps them to its own error codes (error map, kind 2).
#pragma once

#include <cstdint>

namespace vorn {

using CryptResult = std::int32_t;

inline constexpr CryptResult kCryptOk = 0;
inline constexpr CryptResult kCryptErrData = 0x401;          // block not below the modulus; prime range exhausted
inline constexpr CryptResult kCryptErrLength = 0x406;        // message too long for the key
inline constexpr CryptResult kCryptErrModulusLength = 0x407; // key size outside 508..1024 bits
inline constexpr CryptResult kCryptErrUnseeded = 0x408;      // random pool not (fully) seeded
inline constexpr CryptResult kCryptErrKeyFormat = 0x40A;     // key record or blob of unacceptable size or layout
inline constexpr CryptResult kCryptErrNullArgument = 0x40E;  // a required pointer is missing

} // namespace vorn
