// The HID class: the functions of "hid.dll" (loaded once, at first use) and
// the listing of the dongle's HID interfaces.
#pragma once

#include <windows.h>

#include "platform/platform_ops.h"

namespace vorn::windows_platform {

struct HidFunctions {
    void(__stdcall* getHidGuid)(GUID*) = nullptr;
    BOOLEAN(__stdcall* getFeature)(HANDLE, void*, ULONG) = nullptr;
    BOOLEAN(__stdcall* setFeature)(HANDLE, void*, ULONG) = nullptr;
};

// nullptr when hid.dll or one of its three functions is missing.
const HidFunctions* Hid_Functions();

// The present HID interfaces whose hardware ID begins with the dongle's ids.
bool Hid_List(PlatformDeviceEntry* entries, std::size_t capacity, std::size_t* count);

} // namespace vorn::windows_platform
