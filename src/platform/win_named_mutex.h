// Per-device locks on Windows: a named mutex per dongle.
// - A real dongle's lock is the device layer's name, "Global\" and part of
//   the device path, in the machine-wide namespace that every process of
//   every user shares. Its DACL lets everybody wait on it and release it and
//   nobody (the creator included) change its access list or owner.
// - A simulated dongle is this user's: its lock lives in the session's own
//   namespace ("Local\"), named after the whole simulator path.
// A mutex whose holder ended is abandoned and counts as acquired; a wait is
// bounded as on Linux and then fails the exchange as busy.
#pragma once

#include <cstdint>
#include <string>

#include "platform/platform_ops.h"

namespace vorn::windows_platform {

inline constexpr std::uint32_t kLockWaitBoundMs = 10'000;

// Prepares the DACL of new locks once; false when it cannot be made.
bool NamedMutex_Prepare();

// The object name of the lock of path: name for a device path, the
// "Local\" form for a simulator path. Empty when no valid name results.
std::wstring NamedMutex_ObjectName(const char* path, const char* name);

LockHandle NamedMutex_Create(const char* path, const char* name);
LockWaitResult NamedMutex_WaitFor(LockHandle lock, std::uint32_t boundMs);
LockWaitResult NamedMutex_Wait(LockHandle lock);
void NamedMutex_Release(LockHandle lock);
void NamedMutex_Close(LockHandle lock);

} // namespace vorn::windows_platform
