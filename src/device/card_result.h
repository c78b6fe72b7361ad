// Card-layer results: 0 for success, the layer's own codes below, ISO 7816-4
// status words (SW1 * 256 + SW2), and an executable file's status byte * 0x10000.
// Device open and close answer them too, so they are defined at the device layer.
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

// Status words the card layer itself looks at.
inline constexpr CardResult kStatusSuccess = 0x9000;
inline constexpr CardResult kStatusFileNotFound = 0x6A82;
inline constexpr CardResult kStatusNotVerified = 0x6982;

// A response too short to hold a status word: as useless as a failed link.
inline constexpr CardResult kCardErrNoStatusWord = kCardErrLink;
// The card answered 9000 but its data are not what the command needs (too few
// bytes, no program status byte, a clock value the platform cannot convert).
// The result is the status word itself, as for a clock reading of the wrong length.
inline constexpr CardResult kCardErrUnusableData = kStatusSuccess;

// An executable file that ended with status byte st gives st * kExecuteStatusUnit.
inline constexpr CardResult kExecuteStatusUnit = 0x10000;

} // namespace vorn
