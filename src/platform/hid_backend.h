// Real dongles through hidapi's hidraw backend.
#pragma once

#include <memory>

#include "platform/handles.h"

namespace vorn::linux_platform {

inline constexpr unsigned short kDongleVendorId = 0x0471;
inline constexpr unsigned short kDongleProductId = 0x485e;

// Lists the dongle's HID interfaces, one entry per distinct path. An interface
// this process may not open is listed with its openError.
void HidBackend_List(PlatformDeviceEntry* entries, std::size_t capacity, std::size_t* count);

std::unique_ptr<OpenDevice> HidBackend_Open(const char* path);

// Tries to open a device node as hidapi does and closes it again; on failure
// sets the entry's openError and openErrorText.
void HidBackend_ProbeOpen(const char* path, PlatformDeviceEntry* entry);

// "HID\VID_xxxx&PID_xxxx&REV_xxxx" from the USB ids.
void HidBackend_HardwareId(unsigned short vendor, unsigned short product, unsigned short release,
                           char* out, std::size_t capacity);

} // namespace vorn::linux_platform
