// Simulated dongles: listing the simulator's sockets and opening one as a device.
#pragma once

#include <memory>

#include "platform/handles.h"

namespace vorn::linux_platform {

// Lists the live sockets of kind in the simulator directory. The directory
// counts only when it is this user's and closed to everybody else.
void SimClient_List(std::int32_t kind, PlatformDeviceEntry* entries, std::size_t capacity,
                    std::size_t* count);

// Opens "sim:<socket path>"; nullptr when it cannot be connected.
std::unique_ptr<OpenDevice> SimClient_Open(const char* path);

bool SimClient_IsSimPath(const char* path);

} // namespace vorn::linux_platform
