// Per-device locks that only those who may use the dongle can reach. What is
// locked follows from the device path:
// - a hidraw device: flock on a descriptor of the device node itself, opened
//   beside hidapi's handle. The node's inode cannot be replaced by a user, and
//   only users admitted to the node can open it at all;
// - a simulated dongle ("sim:<socket path>"): flock on "<socket>.lock" beside
//   the socket, in the simulator's private directory (this user's, 0700).
// flock belongs to the open file description, so a holder that dies releases
// the lock with its last descriptor; nothing is created anywhere else.
#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <string>

#include "platform/platform_ops.h"

namespace vorn::linux_platform {

// How long an exchange waits for another process to give the lock up; one
// exchange takes milliseconds.
inline constexpr std::uint32_t kLockWaitBoundMs = 10'000;
inline constexpr char kLockFileSuffix[] = ".lock";

// The lock of a device path; kNoLock when it cannot be opened or is not what
// the path's kind requires. The lock name plays no part: on this platform the
// path says what is locked.
LockHandle NamedLock_Create(const char* path, const char* name);

// A character device node opened for its lock (no symlink at the name).
LockHandle NamedLock_OpenNode(const char* path);
// "<file name>" in directory, which must be a real directory of this user
// closed to everybody else. The file is created exclusively with mode 0600
// or, when it exists, used only as a single-linked regular file of this
// user; a wider mode (another tool of the user made it) is tightened to 0600.
LockHandle NamedLock_OpenPrivateFile(const char* directory, const char* fileName);
// The same file as a plain descriptor, for a lock a process holds for its
// whole life (the single-instance guard); -1 with errno set on failure (EPERM
// when something else stands at the name) and *reason (when given) saying why.
int PrivateLockFile_Open(const char* directory, const char* fileName, std::string* reason = nullptr);
// Why an existing file with these attributes (lstat or fstat) is not used as
// a lock file; empty when it is used.
std::string PrivateLockFile_Refusal(const struct stat& info);

// Waits at most boundMs: kAcquired, kBusy when another holder kept it that
// long, kFailed when the handle is not a lock.
LockWaitResult NamedLock_WaitFor(LockHandle lock, std::uint32_t boundMs);
// NamedLock_WaitFor with kLockWaitBoundMs.
LockWaitResult NamedLock_Wait(LockHandle lock);
void NamedLock_Release(LockHandle lock);
void NamedLock_Close(LockHandle lock);

} // namespace vorn::linux_platform
