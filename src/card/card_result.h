// Card-layer results: 0 for success, the layer's own codes below, ISO 7816-4
// status words (SW1 * 256 + SW2), and an executable file's status byte * 0x10000.
#pragma once

#include <cstdint>

namespace vorn {

using CardResult = std::int32_t;

inline constexpr CardResult kCardOk = 0;
inline constexpr CardResult kCardErrBadArgument = 2;     // also: no open session, not offered
inline constexpr CardResult kCardErrLink = 3;            // the link failed
inline constexpr CardResult kCardErrSharing = 5;         // held without sharing, or cannot be opened
inline constexpr CardResult kCardErrBufferTooSmall = 17;
inline constexpr CardResult kCardErrLockSecurity = 19;   // lock security settings not prepared
inline constexpr CardResult kCardErrProtocol = 20;       // protocol mask lacks bit 2
inline constexpr CardResult kCardErrState = 32;          // card state refuses the operation
inline constexpr CardResult kCardErrPlacement = 33;      // type-8 file placement rule
inline constexpr CardResult kCardErrPosition = 514;      // state 1 position check failed
inline constexpr CardResult kCardErrFileSize = 515;      // size or offset + length above 0x7FFF
inline constexpr CardResult kCardErrNotOffered = 0x6A81; // card version lacks the operation
inline constexpr CardResult kCardErrLengthMismatch = -1; // device info or record length differs

} // namespace vorn
