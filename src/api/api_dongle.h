// How the public API names the internal records: a vorn_dongle is a
// DongleDevice of the device list, passed through the C interface opaquely.
#pragma once

#include <vorn/vorn1.h>

#include "dongle/dongle_device.h"
#include "dongle/error_map.h"

namespace vorn::api {

inline DongleDevice* Device(vorn_dongle* dongle) { return reinterpret_cast<DongleDevice*>(dongle); }
inline const DongleDevice* Device(const vorn_dongle* dongle) {
    return reinterpret_cast<const DongleDevice*>(dongle);
}
inline vorn_dongle* Handle(DongleDevice* device) { return reinterpret_cast<vorn_dongle*>(device); }

// An argument the API refuses before the dongle is addressed.
inline int Refuse(DongleDevice& device) {
    device.lastError = kApiErrRefusedArgument;
    return 0;
}

} // namespace vorn::api
