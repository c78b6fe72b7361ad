/*
 * Manages one dongle's card session and records why its last operation failed. Both logins open
 * the session on demand before they present the access code, and a failed verification leaves it
 * open. Card results reach the caller as API codes through Dongle_Fail, and a success does not
 * clear an earlier lastError.
 */
#include "dongle/dongle_device.h"

#include "card/card_control.h"
#include "card/card_session.h"
#include "card/card_verify.h"
#include "dongle/error_map.h"

namespace vorn {

namespace {
constexpr std::uint32_t kKeyRefAccess = 0xA1;
constexpr std::uint32_t kControlEndSession = 2;
} // namespace

const DongleSettings& Dongle_Settings(const DongleDevice& device) {
    return device.settings != nullptr ? *device.settings : DongleSettings_Default();
}

int Dongle_Fail(DongleDevice& device, std::int32_t kind, std::int32_t internalCode) {
    device.lastError = ErrorMap_Lookup(kind, internalCode);
    device.lastErrorKind = kind;
    device.lastErrorCode = internalCode;
    return 0;
}

int Dongle_FailWith(DongleDevice& device, std::int16_t apiCode) {
    device.lastError = apiCode;
    device.lastErrorKind = -1;
    device.lastErrorCode = 0;
    return 0;
}

int Dongle_Open(DongleDevice& device) {
    // An open session is kept as it is, so callers may call this before every operation.
    if (device.isOpen == 1) return 1;
    const CardResult result = Card_Open(&device.card);
    if (result == kCardOk) {
        device.isOpen = 1;
        return 1;
    }
    Dongle_Fail(device, kErrorKindCard, result);
    return 0;
}

int Dongle_Close(DongleDevice& device) {
    if (device.isOpen == 0) return 1;
    // Tells the dongle the session ends; a failure here must not keep it open.
    Card_Control(&device.card, kControlEndSession, nullptr, 0, nullptr, 0, nullptr);
    // Cleared before Card_Close reports: even when that fails, the next Dongle_Open opens the card
    // again instead of relying on this session.
    device.isOpen = 0;
    const CardResult result = Card_Close(&device.card);
    if (result == kCardOk) return 1;
    Dongle_Fail(device, kErrorKindCard, result);
    return 0;
}

// Success is 0 here, unlike the int operations above, where 0 is failure.
std::int16_t Dongle_Login(DongleDevice& device, const std::uint8_t accessCode[kAccessCodeBytes]) {
    if (Dongle_Open(device) == 0) return device.lastError;
    const CardResult result = Card_Verify(&device.card, accessCode, kAccessCodeBytes, kKeyRefAccess);
    if (result == kCardOk) return 0;
    Dongle_Fail(device, kErrorKindCard, result);
    return device.lastError;
}

std::int16_t Dongle_LoginFresh(DongleDevice& device, const std::uint8_t accessCode[kAccessCodeBytes],
                               std::uint8_t* state) {
    if (Dongle_Open(device) == 0) return device.lastError;
    const CardResult result = Card_VerifyFresh(&device.card, accessCode, kAccessCodeBytes, kKeyRefAccess, state);
    if (result == kCardOk) return 0;
    Dongle_Fail(device, kErrorKindCard, result);
    return device.lastError;
}

} // namespace vorn
