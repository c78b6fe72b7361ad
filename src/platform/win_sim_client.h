// Simulated dongles on Windows: the announce files of the simulator directory
// (<runtime dir>\vorn-sim\<name>.hid.tcp or .drv.tcp) and a TCP connection to
// 127.0.0.1 per open handle, with the token hello of sim_tcp_protocol.h.
#pragma once

#include <memory>

#include "platform/handles.h"

namespace vorn::windows_platform {

// Lists the live simulated dongles of kind. The directory counts only when it
// is this user's and closed to everybody else.
void SimTcp_List(std::int32_t kind, PlatformDeviceEntry* entries, std::size_t capacity, std::size_t* count);

// Opens "sim:<announce file path>"; nullptr when it cannot be connected.
std::unique_ptr<linux_platform::OpenDevice> SimTcp_Open(const char* path);

bool SimTcp_IsSimPath(const char* path);

} // namespace vorn::windows_platform
