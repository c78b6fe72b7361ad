// Machine-wide named locks: flock on a file in /dev/shm. Any user can open
// and lock the file, nobody but its owner can change it, and a holder that
// dies releases it.
#pragma once

#include <string>

#include "device/platform.h"

namespace vorn::linux_platform {

inline constexpr char kLockDirectory[] = "/dev/shm";

// The lock name with every character outside [A-Za-z0-9._-] percent-encoded.
std::string NamedLock_FileName(const char* name);

// kNoLock when the file cannot be opened or is not a regular file closed to
// writers other than its owner.
LockHandle NamedLock_Create(const char* name);
// Same, in another directory (tests).
LockHandle NamedLock_CreateIn(const std::string& directory, const char* name);

LockWaitResult NamedLock_Wait(LockHandle lock);
void NamedLock_Release(LockHandle lock);
void NamedLock_Close(LockHandle lock);

} // namespace vorn::linux_platform
