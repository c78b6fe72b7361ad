/*
 * Runs the LED, GUSN, clock, size, timer and serial number operations of one device. They take two
 * routes: Control sends a card control code, while Call builds an applet request with zero
 * parameters for CallApplet. The LED functions open the session themselves, since Control does
 * not; CallApplet does so on its own route. Answers are checked for length before they are
 * decoded, and the caller's outputs are written only on success.
 */
#include "dongle/device_ops.h"

#include <cstring>

#include "card/card_control.h"
#include "device/card_result.h"
#include "dongle/applet.h"
#include "dongle/error_map.h"

namespace vorn {

namespace {

constexpr std::uint32_t kControlLedOff = 8;
constexpr std::uint32_t kControlGusn = 38;
constexpr std::uint32_t kControlLedBlink = 40;

int Control(DongleDevice& device, std::uint32_t code, const std::uint8_t* input, std::uint32_t inputLength,
            std::uint8_t* output, std::uint32_t capacity, std::uint32_t* delivered = nullptr) {
    std::uint32_t count = 0;
    const CardResult result = Card_Control(&device.card, code, input, inputLength, output, capacity, &count);
    // Handed over before the result is tested, so the caller gets a defined count on failure too.
    if (delivered != nullptr) *delivered = count;
    if (result == kCardOk) return 1;
    Dongle_Fail(device, kErrorKindCard, result);
    return 0;
}

// The data pointer is only borrowed for the duration of the call, so a local or static array will
// do.
int Call(DongleDevice& device, const char* applet, AppletCommand command, AppletResponse* response,
         const std::uint8_t* data = nullptr, std::size_t dataLength = 0) {
    const AppletRequest request{command, {}, data, dataLength};
    return CallApplet(device, applet, request, response);
}

// Fixed-position results need their bytes to have arrived.
int NeedData(DongleDevice& device, const AppletResponse& response, std::size_t bytes) {
    // The announced length can be relied on because CallApplet has matched it to the bytes
    // received. Longer answers pass and their extra bytes are ignored; 2 bytes where 4 are needed
    // fail.
    if (response.dataLength() >= bytes) return 1;
    Dongle_Fail(device, kErrorKindCard, kCardErrMalformedResponse);
    return 0;
}

int TimerSwitch(DongleDevice& device, std::int32_t flag) {
    AppletResponse response;
    // The flag alone picks the command: 1 sends StartTimer and any other value sends StopTimer.
    return Call(device, kAppletTimer, flag == 1 ? AppletCommand::StartTimer : AppletCommand::StopTimer,
                &response);
}

} // namespace

int Dongle_GetGUSN(DongleDevice& device, std::uint8_t gusn[kGusnLength]) {
    // The answer lands in a local buffer first, so the caller's array stays untouched when the
    // call fails or comes back short.
    std::uint8_t buffer[kGusnLength] = {};
    std::uint32_t delivered = 0;
    if (Control(device, kControlGusn, nullptr, 0, buffer, kGusnLength, &delivered) == 0) return 0;
    // A card that answers with fewer bytes would hand out whatever the buffer held.
    if (delivered != kGusnLength) {
        Dongle_Fail(device, kErrorKindCard, kCardErrMalformedResponse);
        return 0;
    }
    std::memcpy(gusn, buffer, kGusnLength);
    return 1;
}

int Dongle_LedOff(DongleDevice& device) {
    if (Dongle_Open(device) == 0) return 0;
    return Control(device, kControlLedOff, nullptr, 0, nullptr, 0);
}

int Dongle_LedBlink(DongleDevice& device, std::int32_t parameter) {
    if (Dongle_Open(device) == 0) return 0;
    // Only the low byte travels: 300 is sent as 44 and -1 as 255.
    const std::uint8_t argument = static_cast<std::uint8_t>(parameter & 0xFF);
    return Control(device, kControlLedBlink, &argument, 1, nullptr, 0);
}

int Dongle_GetRtcTime(DongleDevice& device, std::uint8_t* buffer, std::size_t* length) {
    if (buffer == nullptr || length == nullptr) {
        Dongle_FailWith(device, kApiErrRefusedArgument);
        return 0;
    }
    AppletResponse response;
    if (Call(device, kAppletMain, AppletCommand::GetRtcTime, &response) == 0) return 0;
    const std::size_t n = response.dataLength();
    // On entry the length is the buffer's capacity, on success the number of bytes copied. An
    // answer that does not fit is an error and is not cut short: 8 bytes for a buffer of 6 leave
    // both buffer and length unchanged.
    if (n > *length) {
        Dongle_Fail(device, kErrorKindCard, kCardErrMalformedResponse);
        return 0;
    }
    std::memcpy(buffer, response.data(), n);
    *length = n;
    return 1;
}

int Dongle_GetMemSize(DongleDevice& device, std::uint16_t area, std::int16_t* size,
                      const std::uint8_t* verifiedState) {
    AppletResponse response;
    // Area 0 asks for area 1's size and any other number for area 2's. CallApplet sends both
    // commands with an access value of 0.
    const AppletCommand command = area == 0 ? AppletCommand::GetArea1Size : AppletCommand::GetArea2Size;
    const AppletRequest request{command, {}, nullptr, 0};
    // A given verifiedState goes straight through, so the access code is not checked twice. The
    // size is little-endian: bytes 00 04 mean 1024.
    if (CallApplet(device, kAppletMain, request, &response, verifiedState) == 0 || NeedData(device, response, 2) == 0) {
        return 0;
    }
    *size = static_cast<std::int16_t>(GetLe16(response.data()));
    return 1;
}

int Dongle_SetTimer(DongleDevice& device) {
    // The request always carries these five zero bytes, which makes it 20 bytes long: the 15-byte
    // header plus 5, with a body length of 14.
    static constexpr std::uint8_t kZeros[5] = {};
    AppletResponse response;
    return Call(device, kAppletTimer, AppletCommand::SetTimer, &response, kZeros, sizeof kZeros);
}

int Dongle_StartTimer(DongleDevice& device, std::int32_t flag) { return TimerSwitch(device, flag); }

int Dongle_StopTimer(DongleDevice& device, std::int32_t flag) { return TimerSwitch(device, flag); }

int Dongle_GetTimer(DongleDevice& device, std::uint32_t* count) {
    AppletResponse response;
    // The order matters: the length is checked only after a successful call, because a failed one
    // leaves no valid header and its error code would be overwritten.
    if (Call(device, kAppletTimer, AppletCommand::GetTimer, &response) == 0 || NeedData(device, response, 4) == 0) {
        return 0;
    }
    *count = GetLe32(response.data());
    return 1;
}

int Dongle_GetSerialNo(DongleDevice& device, std::int32_t* serial) {
    AppletResponse response;
    // All 32 bits are kept and read as signed, so the bytes FF FF FF FF give -1.
    if (Call(device, kAppletMain, AppletCommand::GetSerialNo, &response) == 0 ||
        NeedData(device, response, 4) == 0) {
        return 0;
    }
    *serial = static_cast<std::int32_t>(GetLe32(response.data()));
    return 1;
}

} // namespace vorn
