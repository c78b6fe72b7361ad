#include "sim/device_requests.h"

#include <cstdio>

namespace vorn::sim {

std::string Led_Describe(const LedState& led) {
    if (!led.blinking) return "LED off";
    char text[40];
    std::snprintf(text, sizeof text, "LED blinking (argument %u)", static_cast<unsigned>(led.argument));
    return text;
}

Bytes Atr_Build(std::uint16_t versionWord, const std::uint8_t* productName, std::size_t nameLength) {
    if (nameLength > 8) nameLength = 8;
    const std::size_t historical = 7 + nameLength;
    Bytes atr = {0x3B, static_cast<std::uint8_t>(0xB0 | historical), // TA1 TB1 TD1, K
                 0x11,                                              // TA1: Fi/Di default
                 0x00,                                              // TB1
                 0x81,                                              // TD1: TD2 follows, T=1
                 0x31,                                              // TD2: TA3 TB3, T=1
                 0xFE,                                              // TA3: IFSC 254
                 0x45};                                             // TB3: BWI 4, CWI 5
    const std::uint8_t fixed[7] = {0x80, static_cast<std::uint8_t>(versionWord >> 8),
                                   static_cast<std::uint8_t>(versionWord), 0x01, 0x00, 0x00, 0x00};
    atr.insert(atr.end(), fixed, fixed + 7);
    atr.insert(atr.end(), productName, productName + nameLength);
    std::uint8_t check = 0;
    for (std::size_t i = 1; i < atr.size(); ++i) check ^= atr[i];
    atr.push_back(check);
    return atr;
}

bool DeviceRequest_Handle(const DeviceMessage& message, const Bytes& atr, LedState* led,
                          Bytes* response) {
    response->clear();
    switch (message.requestValue) {
    case kRequestReadAtr:
        *response = atr; // reading it does not reset the card
        return true;
    case kRequestLedOff:
        *led = LedState{false, 0};
        return true;
    case kRequestLedBlink:
        if (message.length < 1) return false;
        *led = LedState{true, message.data[0]};
        return true;
    case kRequestFour:
    case kRequestSeven:
        return true;
    default:
        return false;
    }
}

} // namespace vorn::sim
