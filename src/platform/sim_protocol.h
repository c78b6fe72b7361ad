// The framing spoken between the platform's simulator client and the dongle
// simulator over a Unix stream socket. Every message, both ways, is a frame:
// a 2-byte little-endian length N (1..kSimMaxFrame), then N bytes.
#pragma once

#include <cstddef>
#include <cstdint>

namespace vorn::sim_protocol {

inline constexpr std::size_t kMaxFrame = 1100;
inline constexpr std::size_t kMaxReport = 258;
inline constexpr std::size_t kMaxIoBytes = 1024;

// Request byte 0.
inline constexpr std::uint8_t kOpSetFeature = 0x01; // 1.. the whole report, report ID first
inline constexpr std::uint8_t kOpGetFeature = 0x02; // 1 report ID, 2-3 buffer length (LE)
inline constexpr std::uint8_t kOpIoControl = 0x03;  // 1-4 code, 5-6 output capacity, 7.. input

// Reply byte 0.
inline constexpr std::uint8_t kResultDone = 0;
inline constexpr std::uint8_t kResultFailed = 1;
inline constexpr std::uint8_t kResultNotReady = 2;

// Socket name suffixes giving the kind of the simulated dongle.
inline constexpr char kHidSuffix[] = ".hid";
inline constexpr char kDriverSuffix[] = ".drv";
// Device paths of simulated dongles: this prefix and the socket's absolute path.
inline constexpr char kPathPrefix[] = "sim:";

// A reply not begun within this bound fails the call.
inline constexpr int kReplyTimeoutMs = 5000;

} // namespace vorn::sim_protocol
