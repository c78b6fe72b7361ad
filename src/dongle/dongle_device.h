// One dongle of the product as the API addresses it: its card record, whether
// the card session is open, the last API error (and the internal code behind
// it), its access code, the settings it works with and the size of data area 1.
#pragma once

#include <cstdint>

#include "device/card_info.h"
#include "dongle/dongle_settings.h"

namespace vorn {

inline constexpr std::size_t kAccessCodeBytes = 8;

struct DongleDevice {
    CardInfo card;
    std::int16_t areaSize;  // bytes of data area 1; -1 after a failed size query
    std::uint8_t isOpen;    // 1 while the card session is open
    std::int16_t lastError; // API code of the last failed operation
    std::uint8_t accessCode[kAccessCodeBytes]; // 8 ASCII digits, no terminating zero
    // Where lastError came from: the kind and internal code the error map was
    // given, or kind -1 for an error the API set without one (a refusal).
    std::int32_t lastErrorKind = -1;
    std::int32_t lastErrorCode = 0;
    // The settings of the owner (a library context); nullptr: the build's.
    // When verifyAccessCode is 0 the session verifies no access code.
    const DongleSettings* settings = nullptr;
    std::uint8_t verifyAccessCode = 1;
};

// The settings the device works with.
const DongleSettings& Dongle_Settings(const DongleDevice& device);

// Sets lastError from an internal code through the error map and keeps the
// code; returns 0, the failure result of the operations.
int Dongle_Fail(DongleDevice& device, std::int32_t kind, std::int32_t internalCode);
// Sets lastError to an API code that has no internal code behind it.
int Dongle_FailWith(DongleDevice& device, std::int16_t apiCode);

// 1 when the session is open; 0 with lastError set.
int Dongle_Open(DongleDevice& device);
// 1 when the session is closed (or was not open); 0 with lastError set.
int Dongle_Close(DongleDevice& device);
// 0 on success; otherwise the (negative) API code, also left in lastError.
std::int16_t Dongle_Login(DongleDevice& device, const std::uint8_t accessCode[kAccessCodeBytes]);
// As Dongle_Login, but the card is asked even when the session is verified
// already: a code other than the right one fails. With state, the card state
// the verification read, for an applet call that follows at once.
std::int16_t Dongle_LoginFresh(DongleDevice& device, const std::uint8_t accessCode[kAccessCodeBytes],
                               std::uint8_t* state = nullptr);

} // namespace vorn
