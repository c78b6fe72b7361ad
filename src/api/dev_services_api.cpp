// The small services of a handle: serial number, GUSN, LED, clock, timer.
#include "api/objects.h"
#include "dongle/device_ops.h"

// The caller's buffer and the local copy are sized by the public constant while the dongle layer
// works with its own, so a difference must stop the build.
static_assert(VORN_GUSN_BYTES == vorn::kGusnLength);

namespace {

using vorn::DongleDevice;
using vorn::api::OnHandle;

constexpr std::size_t kRtcAnswerMax = VORN_RTC_MAX_BYTES;

} // namespace

extern "C" {

int vorn_dev_serial(vorn_dev* dev, uint32_t* serial) {
    if (serial == nullptr) return VORN_ERR_ARGUMENT;
    // The callbacks in these functions give 1 for success and 0 for a failed dongle call;
    // vorn_dev_rtc and vorn_dev_rtc_seconds also pass API error codes out this way.
    return OnHandle(dev, [&](DongleDevice& d) {
        std::int32_t value = 0;
        if (vorn::Dongle_GetSerialNo(d, &value) == 0) return 0;
        *serial = static_cast<std::uint32_t>(value);
        return 1;
    });
}

int vorn_dev_gusn(vorn_dev* dev, uint8_t* gusn, size_t* len) {
    // A null gusn is accepted while *len is too small, which makes it a size query: null with *len
    // 0 gets the needed size back. Null with enough room is an argument error.
    if (len == nullptr || (gusn == nullptr && *len >= VORN_GUSN_BYTES)) return VORN_ERR_ARGUMENT;
    if (*len < VORN_GUSN_BYTES) {
        *len = VORN_GUSN_BYTES; // known before anything is sent
        return VORN_ERR_BUFFER_TOO_SMALL;
    }
    return OnHandle(dev, [&](DongleDevice& d) {
        std::uint8_t value[VORN_GUSN_BYTES];
        // The device is opened before the GUSN is asked for, and a failed open skips the request.
        // Reading into a local array leaves the caller's buffer and *len untouched on failure.
        if (vorn::Dongle_Open(d) == 0 || vorn::Dongle_GetGUSN(d, value) == 0) return 0;
        std::memcpy(gusn, value, sizeof value);
        *len = sizeof value;
        return 1;
    });
}

int vorn_dev_led_off(vorn_dev* dev) {
    return OnHandle(dev, [&](DongleDevice& d) { return vorn::Dongle_LedOff(d); });
}

int vorn_dev_led_blink(vorn_dev* dev, int parameter) {
    // The range is that of one unsigned byte and is checked before the handle is used.
    if (parameter < 0 || parameter > 255) return VORN_ERR_ARGUMENT;
    return OnHandle(dev, [&](DongleDevice& d) { return vorn::Dongle_LedBlink(d, parameter); });
}

int vorn_dev_rtc(vorn_dev* dev, uint8_t* answer, size_t* len) {
    if (len == nullptr) return VORN_ERR_ARGUMENT;
    return OnHandle(dev, [&](DongleDevice& d) {
        std::uint8_t value[kRtcAnswerMax];
        // n goes in as the capacity and is afterwards used as the length of the answer.
        std::size_t n = sizeof value;
        if (vorn::Dongle_GetRtcTime(d, value, &n) == 0) return 0;
        const int put = vorn::api::PutBytes(value, n, answer, len);
        // PutBytes reports success as VORN_OK but this callback must report it as 1; other codes
        // pass through unchanged.
        return put == VORN_OK ? 1 : put;
    });
}

int vorn_dev_rtc_seconds(vorn_dev* dev, uint32_t* seconds) {
    if (seconds == nullptr) return VORN_ERR_ARGUMENT;
    return OnHandle(dev, [&](DongleDevice& d) {
        std::uint8_t value[kRtcAnswerMax];
        std::size_t n = sizeof value;
        if (vorn::Dongle_GetRtcTime(d, value, &n) == 0) return 0;
        // The value is built from the first four bytes, lowest first, so a shorter answer cannot
        // be used: 78 56 34 12 gives 0x12345678. Each byte is widened to 32 unsigned bits before
        // its shift, so a top byte of 0x80 or more never reaches a sign bit.
        if (n < 4) return VORN_ERR_MALFORMED;
        *seconds = static_cast<std::uint32_t>(value[0]) | static_cast<std::uint32_t>(value[1]) << 8 |
                   static_cast<std::uint32_t>(value[2]) << 16 | static_cast<std::uint32_t>(value[3]) << 24;
        return 1;
    });
}

int vorn_dev_timer_reset(vorn_dev* dev) {
    return OnHandle(dev, [&](DongleDevice& d) { return vorn::Dongle_SetTimer(d); });
}

int vorn_dev_timer_start(vorn_dev* dev, int flag) {
    return OnHandle(dev, [&](DongleDevice& d) { return vorn::Dongle_StartTimer(d, flag); });
}

int vorn_dev_timer_stop(vorn_dev* dev, int flag) {
    return OnHandle(dev, [&](DongleDevice& d) { return vorn::Dongle_StopTimer(d, flag); });
}

int vorn_dev_timer_read(vorn_dev* dev, uint32_t* count) {
    if (count == nullptr) return VORN_ERR_ARGUMENT;
    return OnHandle(dev, [&](DongleDevice& d) { return vorn::Dongle_GetTimer(d, count); });
}

} // extern "C"
