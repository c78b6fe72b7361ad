// The exit status of vorn, one per failure class (documented in --help and
// the README).
#pragma once

namespace vorn::cli {

inline constexpr int kExitOk = 0;
inline constexpr int kExitUsage = 2;      // bad arguments or input: nothing was sent
inline constexpr int kExitNoDongle = 3;   // no dongle of the product (or none with --dongle's serial)
inline constexpr int kExitRefused = 4;    // the dongle, or the API for it, refused the operation
inline constexpr int kExitDevice = 5;     // the device or the link to it failed
inline constexpr int kExitIo = 6;         // a file or a standard stream could not be read or written
inline constexpr int kExitDeclined = 7;   // the change was declined at the prompt: nothing was sent

} // namespace vorn::cli
