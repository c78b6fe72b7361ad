// The two data areas (read, write, lock), data area 1 as 32-bit fields, and
// TEA with the key stored in the dongle. 1 on success, 0 with lastError set.
#pragma once

#include <cstddef>
#include <cstdint>

#include "dongle/dongle_device.h"

namespace vorn {

inline constexpr std::uint16_t kAreaOne = 0;
inline constexpr std::uint16_t kAreaTwo = 1;
inline constexpr std::size_t kMaxReadPerRequest = 244;
inline constexpr std::size_t kFieldChunkBytes = 128;

inline constexpr std::uint8_t kTeaEncrypt = 1;
inline constexpr std::uint8_t kTeaDecrypt = 2;
inline constexpr std::uint8_t kTeaWriteKey = 3;

// Lengths are clamped to the area's end. Offsets at or past the end, negative
// lengths, and area 1 while its size is unknown are refused with lastError 0.
int Dongle_WriteMemory(DongleDevice& device, std::uint16_t area, std::int16_t offset, std::int16_t length,
                       const std::uint8_t* bytes);
int Dongle_ReadMemory(DongleDevice& device, std::uint16_t area, std::int16_t offset, std::int16_t length,
                      std::uint8_t* output);
// Mode 1 locks; any other mode unlocks.
int Dongle_LockMemory(DongleDevice& device, std::uint16_t area, std::int32_t mode, std::uint32_t lockCode);

// Data area 1 as values[0..count), value k at offset 4k, little-endian.
int Dongle_WriteFields(DongleDevice& device, std::int16_t count, const std::uint32_t* values);
int Dongle_ReadFields(DongleDevice& device, std::int16_t count, std::uint32_t* values);

// Modes 1 and 2 replace the 8 bytes by the result; mode 3 writes the 16-byte key.
int Dongle_Tea(DongleDevice& device, std::uint8_t mode, std::uint8_t* bytes);

} // namespace vorn
