// HMAC-SHA1 and TDES computed by the dongle with keys the host writes into it.
// 1 on success, 0 with lastError set; no output is written on failure.
#pragma once

#include <cstddef>
#include <cstdint>

#include "dongle/dongle_device.h"

namespace vorn {

inline constexpr std::size_t kHmacKeyLength = 25;
inline constexpr std::size_t kTdesKeyLength = 16;
inline constexpr std::size_t kTdesIvLength = 8;
inline constexpr std::uint8_t kTdesEncrypt = 6;
inline constexpr std::uint8_t kTdesDecrypt = 7;

int Dongle_WriteHmacKey(DongleDevice& device, const std::uint8_t key[kHmacKeyLength]);
// *length: in the capacity, out the digest length (also when it was longer
// than the capacity and fewer bytes were copied). A zero byte is stored after
// the copied bytes, so the buffer needs capacity + 1 bytes.
int Dongle_HmacSha1(DongleDevice& device, const std::uint8_t* text, std::int16_t textLength,
                    std::uint8_t* output, std::int16_t* length);
int Dongle_WriteTdesKey(DongleDevice& device, const std::uint8_t key[kTdesKeyLength]);
// Mode 6 encrypts, 7 decrypts; the dongle's output (at most 244 bytes) is
// returned unchanged.
int Dongle_Tdes(DongleDevice& device, std::uint8_t mode, const std::uint8_t iv[kTdesIvLength],
                const std::uint8_t* input, std::int16_t inputLength, std::uint8_t* output,
                std::int16_t* outputLength);

} // namespace vorn
