// One dongle of the product as the API addresses it: its card record, whether
// the card session is open, the last API error, its access code and the size
// of data area 1.
#pragma once

#include <cstdint>

#include "card/card_info.h"

namespace vorn {

inline constexpr std::size_t kAccessCodeBytes = 8;

struct DongleDevice {
    CardInfo card;
    std::int16_t areaSize;  // bytes of data area 1; -1 after a failed size query
    std::uint8_t isOpen;    // 1 while the card session is open
    std::int16_t lastError; // API code of the last failed operation
    std::uint8_t accessCode[kAccessCodeBytes]; // 8 ASCII digits, no terminating zero
};

// 1 when the session is open; 0 with lastError set.
int Dongle_Open(DongleDevice& device);
// 1 when the session is closed (or was not open); 0 with lastError set.
int Dongle_Close(DongleDevice& device);
// 0 on success; otherwise the (negative) API code, also left in lastError.
std::int16_t Dongle_Login(DongleDevice& device, const std::uint8_t accessCode[kAccessCodeBytes]);

} // namespace vorn
