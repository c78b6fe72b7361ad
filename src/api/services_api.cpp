// The small services: serial number, GUSN, LED, clock and timer.
#include "api/api_dongle.h"
#include "dongle/device_ops.h"

// Offers the small device services as C functions that all run through Call, which turns a null
// dongle into 0, sends a null output to Refuse, and otherwise returns the result of the lambda it
// is given. The lambdas capture arguments by reference, which holds because Call runs them before
// it returns and does not keep them. The assertions tie the header's constants to the internal
// ones.
static_assert(VORN_GUSN_BYTES == vorn::kGusnLength);
static_assert(VORN_LED_BLINK_DEFAULT == vorn::kLedBlinkDefault);

namespace {

using vorn::DongleDevice;

// Runs an operation on the dongle after refusing a missing dongle or output.
template <typename Operation>
int Call(vorn_dongle* dongle, const void* output, Operation operation) {
    if (dongle == nullptr) return 0;
    DongleDevice& device = *vorn::api::Device(dongle);
    if (output == nullptr) return vorn::api::Refuse(device);
    return operation(device);
}

// Services without an output pass this address to get through the null check in Call; the value
// itself is never read.
const int kNoOutput = 0;

} // namespace

extern "C" {

int vorn_get_serial_no(vorn_dongle* dongle, int32_t* serial) {
    return Call(dongle, serial, [&](DongleDevice& d) { return vorn::Dongle_GetSerialNo(d, serial); });
}

int vorn_get_gusn(vorn_dongle* dongle, uint8_t gusn[VORN_GUSN_BYTES]) {
    return Call(dongle, gusn, [&](DongleDevice& d) { return vorn::Dongle_GetGUSN(d, gusn); });
}

int vorn_led_off(vorn_dongle* dongle) {
    return Call(dongle, &kNoOutput, [](DongleDevice& d) { return vorn::Dongle_LedOff(d); });
}

int vorn_led_blink(vorn_dongle* dongle, int32_t parameter) {
    return Call(dongle, &kNoOutput, [&](DongleDevice& d) { return vorn::Dongle_LedBlink(d, parameter); });
}

int vorn_get_rtc_time(vorn_dongle* dongle, uint8_t* buffer, size_t* length) {
    // Call checks a single pointer, so a missing length is turned into a missing buffer and
    // refused the same way.
    if (length == nullptr) buffer = nullptr;
    return Call(dongle, buffer, [&](DongleDevice& d) { return vorn::Dongle_GetRtcTime(d, buffer, length); });
}

int vorn_set_timer(vorn_dongle* dongle) {
    return Call(dongle, &kNoOutput, [](DongleDevice& d) { return vorn::Dongle_SetTimer(d); });
}

int vorn_start_timer(vorn_dongle* dongle, int32_t flag) {
    return Call(dongle, &kNoOutput, [&](DongleDevice& d) { return vorn::Dongle_StartTimer(d, flag); });
}

int vorn_stop_timer(vorn_dongle* dongle, int32_t flag) {
    return Call(dongle, &kNoOutput, [&](DongleDevice& d) { return vorn::Dongle_StopTimer(d, flag); });
}

int vorn_get_timer(vorn_dongle* dongle, uint32_t* count) {
    return Call(dongle, count, [&](DongleDevice& d) { return vorn::Dongle_GetTimer(d, count); });
}

} // extern "C"
