// The dongle firmware's own requests (report 0x80 or bRequest 1): the answer
// to reset, the LED, and requests 4 and 7, which are accepted and answered
// with no data.
#pragma once

#include <cstdint>
#include <string>

#include "sim/bytes.h"
#include "sim/framing.h"

namespace vorn::sim {

inline constexpr std::uint16_t kRequestReadAtr = 2;
inline constexpr std::uint16_t kRequestFour = 4;
inline constexpr std::uint16_t kRequestLedOff = 5;
inline constexpr std::uint16_t kRequestLedBlink = 6;
inline constexpr std::uint16_t kRequestSeven = 7;

struct LedState {
    bool blinking = false;
    std::uint8_t argument = 0; // blink argument of the last request 6

    bool operator==(const LedState&) const = default;
};

std::string Led_Describe(const LedState& led);

// The answer to reset: 3B, T0 announcing TA1 TB1 TD1, TD1 announcing TD2, TD2
// announcing TA3 TB3 (T=1), then 7 + product-name length historical bytes
// (byte 0 category 0x80, bytes 1-2 the version word, 3-6 fixed, 7.. the
// product name), then the check byte TCK.
Bytes Atr_Build(std::uint16_t versionWord, const std::uint8_t* productName, std::size_t nameLength);

// Answers one device request. False when the dongle does not know the
// request (it refuses the report).
bool DeviceRequest_Handle(const DeviceMessage& message, const Bytes& atr, LedState* led,
                          Bytes* response);

} // namespace vorn::sim
