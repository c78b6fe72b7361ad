// The dongle's small services: LED, GUSN, serial number, area sizes, timer
// and real-time clock. 1 on success, 0 with the device's lastError set.
#pragma once

#include <cstddef>
#include <cstdint>

#include "dongle/dongle_device.h"

namespace vorn {

inline constexpr std::size_t kGusnLength = 8;
inline constexpr std::uint8_t kLedBlinkDefault = 5;

// Expects the session to be open already (it does not open it itself).
int Dongle_GetGUSN(DongleDevice& device, std::uint8_t gusn[kGusnLength]);
int Dongle_LedOff(DongleDevice& device);
int Dongle_LedBlink(DongleDevice& device, std::int32_t parameter);
// Copies the clock response data (seconds since 1970 UTC in bytes 0-3,
// little-endian). *length: in the buffer's capacity, out the bytes copied.
// A response with more data than the buffer holds is refused.
int Dongle_GetRtcTime(DongleDevice& device, std::uint8_t* buffer, std::size_t* length);
// verifiedState as for CallApplet.
int Dongle_GetMemSize(DongleDevice& device, std::uint16_t area, std::int16_t* size,
                      const std::uint8_t* verifiedState = nullptr);
int Dongle_SetTimer(DongleDevice& device);
// Flag 1 starts the timer; any other flag stops it.
int Dongle_StartTimer(DongleDevice& device, std::int32_t flag);
int Dongle_StopTimer(DongleDevice& device, std::int32_t flag);
int Dongle_GetTimer(DongleDevice& device, std::uint32_t* count);
int Dongle_GetSerialNo(DongleDevice& device, std::int32_t* serial);

} // namespace vorn
