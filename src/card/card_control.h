// Numbered card-layer operations: device requests to the dongle's firmware
// (device information, LED), readings of card values, writing the product
// name and the table record, and a few administrative card commands.
#pragma once

#include <cstdint>

#include "device/card_info.h"
#include "device/card_result.h"

namespace vorn {

inline constexpr std::uint32_t kCtlReadInfo = 2;           // device information, refreshes productName
inline constexpr std::uint32_t kCtlRequest4 = 4;           // device request 4
inline constexpr std::uint32_t kCtlLedOff = 8;
inline constexpr std::uint32_t kCtlGetState = 37;
inline constexpr std::uint32_t kCtlGetGusn = 38;
inline constexpr std::uint32_t kCtlGetStateNibble = 39;    // low nibble of GET DATA 07
inline constexpr std::uint32_t kCtlLedBlink = 40;
inline constexpr std::uint32_t kCtlGetItem08 = 41;
inline constexpr std::uint32_t kCtlWriteProductName = 42;
inline constexpr std::uint32_t kCtlGetItem0AHead = 43;     // bytes 0-3 of GET DATA 0A
inline constexpr std::uint32_t kCtlGetItem0ATail = 44;     // bytes 4-7 of GET DATA 0A
inline constexpr std::uint32_t kCtlGetTime = 45;
inline constexpr std::uint32_t kCtlCmd3AQuery = 46;        // 80 3A 00
inline constexpr std::uint32_t kCtlCmd3AWrite = 47;        // 80 3A 01
inline constexpr std::uint32_t kCtlWriteTable = 48;
inline constexpr std::uint32_t kCtlGetItem03 = 49;
inline constexpr std::uint32_t kCtlFileInfo = 50;
inline constexpr std::uint32_t kCtlCmd3AClear = 51;        // 80 3A 02
inline constexpr std::uint32_t kCtlRequest7Zero = 65;      // device request 7 with 00
inline constexpr std::uint32_t kCtlRequest7AA = 66;        // device request 7 with AA

// The table record of code 48 goes to this file, as a type-8 write.
inline constexpr char kTableFileId[] = "FF01";
inline constexpr std::uint32_t kTableInputLength = 264;
inline constexpr std::uint32_t kTableRecordLength = 267;
inline constexpr std::uint32_t kTableEntries = 64;
inline constexpr std::uint32_t kDeviceInfoCapacity = 56;

// Runs one control code. Input and output may be absent where the code needs
// none. *outputLength (may be absent) is written only when the result is 0.
// Codes 2 and 42 update the record's productName. Unknown codes give 2.
CardResult Card_Control(CardInfo* card, std::uint32_t code, const std::uint8_t* input, std::uint32_t inputLength,
                        std::uint8_t* output, std::uint32_t capacity, std::uint32_t* outputLength);

} // namespace vorn
