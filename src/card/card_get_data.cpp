/*
 * Reads one value from the card with GET DATA and writes it to the caller's buffer in a form the
 * host can use. Card_GetData looks up the expected length, which also decides whether the item is
 * known, sends the command and hands the response data to the converter for that item. The
 * converters report the size they need before they test the capacity, so a call that ends in
 * kCardErrBufferTooSmall still tells the caller how much room to bring. Nothing is kept between
 * calls.
 */
#include "card/card_get_data.h"

#include <cstring>

#include "card/card_exchange.h"
#include "device/platform.h"

namespace vorn {

namespace {

constexpr std::uint8_t kPositionAnswer[6] = {0x3F, 0x00, 0x00, 0x00, 0x00, 0x00};
constexpr std::uint32_t kClockDataLength = 4;

// The number of data bytes the card returns for an item (Le), 0 for an unknown item.
std::uint8_t ExpectedLength(std::uint8_t item) {
    switch (item) {
    case kGetDataGusn: return 8;
    case kGetDataItem03: return 2;
    case kGetDataPosition: return 6;
    case kGetDataStateFirst: return 1;
    case kGetDataState: return 1;
    case kGetDataItem08: return 2;
    case kGetDataPlacement: return 2;
    case kGetDataItem0A: return 8;
    case kGetDataClock: return 4;
    default: return 0;
    }
}

void SetLength(std::uint32_t* outputLength, std::uint32_t value) {
    if (outputLength != nullptr) *outputLength = value;
}

// The length is the one the card answered with, not the Le asked for, so a shorter answer is
// copied and reported as it is. An empty answer succeeds with length 0 and leaves the output
// untouched.
CardResult CopyData(const std::uint8_t* data, std::uint32_t length, std::uint8_t* output,
                    std::uint32_t capacity, std::uint32_t* outputLength) {
    SetLength(outputLength, length);
    if (capacity < length) return kCardErrBufferTooSmall;
    if (length > 0) std::memcpy(output, data, length);
    return kCardOk;
}

// The card sends the number big-endian; the caller gets it in machine order.
CardResult StoreNumber16(const std::uint8_t* data, std::uint32_t length, std::uint8_t* output,
                         std::uint32_t capacity, std::uint32_t* outputLength) {
    if (length < 2) return kCardErrUnusableData;
    SetLength(outputLength, 2);
    if (capacity < 2) return kCardErrBufferTooSmall;
    // Bytes 12 34 from the card are stored as 34 12, which a little-endian machine reads as
    // 0x1234.
    output[0] = data[1];
    output[1] = data[0];
    return kCardOk;
}

CardResult StoreStateByte(const std::uint8_t* data, std::uint32_t length, std::uint8_t* output,
                          std::uint32_t capacity, std::uint32_t* outputLength) {
    if (length < 1) return kCardErrUnusableData;
    SetLength(outputLength, 1);
    if (capacity < 1) return kCardErrBufferTooSmall;
    output[0] = data[0];
    return kCardOk;
}

CardResult StoreClock(const std::uint8_t* data, std::uint32_t length, std::uint8_t* output,
                      std::uint32_t capacity, std::uint32_t* outputLength) {
    if (length != kClockDataLength) return kCardErrUnusableData;
    // Each byte is widened before its shift, because a uint8_t promotes to int and a first byte of
    // 0x80 or more would reach the sign bit. 00 01 51 80 gives 86400.
    const std::uint32_t raw = static_cast<std::uint32_t>(data[0]) << 24 |
                             static_cast<std::uint32_t>(data[1]) << 16 |
                             static_cast<std::uint32_t>(data[2]) << 8 | data[3];
    // The step through int32_t keeps the sign: FF FF FF FF becomes -1, not 4294967295.
    const std::int64_t seconds = static_cast<std::int32_t>(raw);
    PlatformCalendar local;
    if (!Platform().localCalendar(seconds, &local)) return kCardErrUnusableData;

    SetLength(outputLength, sizeof(CalendarTime));
    if (capacity < sizeof(CalendarTime)) return kCardErrBufferTooSmall;
    // The values stand in the field order of CalendarTime. Month and year change their base: 7 and
    // 2024 become 6 and 124.
    const CalendarTime time = {local.second,       local.minute,  local.hour,
                               local.day,          local.month - 1, local.year - 1900,
                               local.weekday,      local.yearDay, local.daylightSaving};
    std::memcpy(output, &time, sizeof time);
    return kCardOk;
}

bool NeedsOutput(std::uint8_t item) { return item != kGetDataPosition; }

} // namespace

CardResult Card_GetData(const CardInfo& card, std::uint8_t item, std::uint8_t* output,
                        std::uint32_t capacity, std::uint32_t* outputLength) {
    const std::uint8_t le = ExpectedLength(item);
    if (le == 0) return kCardErrBadArgument;
    if (NeedsOutput(item) && output == nullptr) return kCardErrBadArgument;

    const std::uint8_t apdu[] = {0x80, 0xCA, item, 0x00, le, 0x00};
    std::uint8_t response[kCardResponseCapacity];
    std::uint32_t length = 0;
    const CardResult result = Card_Exchange(card, CardCommand::kGetData, apdu, sizeof apdu, response, &length);
    if (result != kCardOk) return result;

    switch (item) {
    case kGetDataGusn:
    case kGetDataItem0A: return CopyData(response, length, output, capacity, outputLength);
    case kGetDataItem03:
    case kGetDataItem08:
    case kGetDataPlacement: return StoreNumber16(response, length, output, capacity, outputLength);
    case kGetDataPosition:
        // The length is tested first so that memcmp reads only bytes the card sent. The answer is
        // the result code alone; output and outputLength stay untouched.
        return length >= sizeof kPositionAnswer &&
                       std::memcmp(response, kPositionAnswer, sizeof kPositionAnswer) == 0
                   ? kCardOk
                   : kCardErrBadArgument;
    case kGetDataStateFirst:
    case kGetDataState: return StoreStateByte(response, length, output, capacity, outputLength);
    // Only the clock gets here, since ExpectedLength has turned unknown items away. An item added
    // there without a case here would be read as a clock.
    default: return StoreClock(response, length, output, capacity, outputLength);
    }
}

} // namespace vorn
