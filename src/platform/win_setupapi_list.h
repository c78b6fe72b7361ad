// Device discovery through SetupAPI: the present interfaces of one device
// interface class, optionally only those whose first hardware ID begins with
// a prefix (compared without regard to case).
#pragma once

#include <windows.h>

#include "platform/platform_ops.h"

namespace vorn::windows_platform {

// The interface class of the dongle's legacy kernel driver.
inline constexpr GUID kDriverInterfaceClass = {
    0x171638F7, 0x1EAD, 0x4873, {0xBA, 0x98, 0xC9, 0x66, 0xAB, 0xCF, 0x01, 0x42}};

// The dongle's USB ids as the HID class reports them, for the listing's own
// prefix match (the device layer matches its kHidHardwareId again).
inline constexpr wchar_t kHidHardwareIdPrefix[] = L"HID\\VID_0471&PID_485E";

// At most this many interfaces of one class are examined.
inline constexpr DWORD kMaxInterfaces = 127;

// Appends one entry of kind for every matching interface (path and first
// hardware ID in UTF-8) while *count < capacity. False when the class could
// not be listed at all.
bool SetupApi_List(const GUID& interfaceClass, const wchar_t* hardwareIdPrefix, std::int32_t kind,
                   PlatformDeviceEntry* entries, std::size_t capacity, std::size_t* count);

// The interfaces of the driver's class.
bool Driver_List(PlatformDeviceEntry* entries, std::size_t capacity, std::size_t* count);

} // namespace vorn::windows_platform
