// The GET DATA family: 80 CA item 00 Le 00, one value of the card per item.
#pragma once

#include <cstdint>

#include "device/card_info.h"
#include "device/card_result.h"

namespace vorn {

inline constexpr std::uint8_t kGetDataGusn = 0x02;       // 8 bytes, copied
inline constexpr std::uint8_t kGetDataItem03 = 0x03;     // 16-bit number
inline constexpr std::uint8_t kGetDataPosition = 0x04;   // 0 when the card is at 3F 00 00 00 00 00
inline constexpr std::uint8_t kGetDataStateFirst = 0x06; // state byte, first generation
inline constexpr std::uint8_t kGetDataState = 0x07;      // state byte
inline constexpr std::uint8_t kGetDataItem08 = 0x08;     // 16-bit number
inline constexpr std::uint8_t kGetDataPlacement = 0x09;  // 16-bit number for the type-8 placement rule
inline constexpr std::uint8_t kGetDataItem0A = 0x0A;     // 8 bytes, copied
inline constexpr std::uint8_t kGetDataClock = 0x0B;      // card clock, as CalendarTime

// Broken-down local time, nine signed 32-bit numbers.
struct CalendarTime {
    std::int32_t seconds;        // 0-59
    std::int32_t minutes;        // 0-59
    std::int32_t hours;          // 0-23
    std::int32_t dayOfMonth;     // 1-31
    std::int32_t month;          // 0-11
    std::int32_t yearsSince1900;
    std::int32_t dayOfWeek;      // 0 = Sunday
    std::int32_t dayOfYear;      // 0-365
    std::int32_t daylightSaving; // positive when in effect
};
static_assert(sizeof(CalendarTime) == 36);

// Reads one item into the output, as the item needs:
// - 02, 0A: the response data copied; output length the number of data bytes.
// - 03, 08, 09: a 16-bit number in machine order; output length 2.
// - 04: no output; 0 when the card is positioned as file management needs, else 2.
// - 06, 07: the raw state byte; output length 1.
// - 0B: a CalendarTime (36 bytes) in the local time zone; the card must give
//   exactly 4 data bytes, else the result is 0x9000.
// A capacity below what is to be copied gives 17 with the output length set.
// The output length may be absent.
CardResult Card_GetData(const CardInfo& card, std::uint8_t item, std::uint8_t* output,
                        std::uint32_t capacity, std::uint32_t* outputLength);

} // namespace vorn
