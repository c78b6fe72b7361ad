// An open dongle on Windows. The handle comes from CreateFileW with read
// access (all a feature report and the driver's controls need) and the
// device layer's share flags; feature reports go through HidD_SetFeature and
// HidD_GetFeature, driver exchanges through DeviceIoControl. Which of them a
// device answers depends on its kind: the device layer uses the right ones.
#pragma once

#include <memory>

#include "platform/handles.h"

namespace vorn::windows_platform {

std::unique_ptr<linux_platform::OpenDevice> WinDevice_Open(const wchar_t* path, std::int32_t shareFlags);

} // namespace vorn::windows_platform
