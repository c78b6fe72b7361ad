/*
 * Resolves the runtime directory, opens the lock file there and tries a non-blocking exclusive
 * flock on it. The lock, not the file's existence, decides, so a file left behind by an earlier
 * run does no harm. The open descriptor is the guard's whole state.
 */
#include "app/single_instance.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/named_lock.h"
#include "platform/runtime_dir.h"

namespace vorn::app {

namespace {

void SetError(std::string* error, const std::string& text) {
    if (error != nullptr) {
        *error = text;
    }
}

// The guard's file lives in the user's private runtime directory and is
// created exclusively or used only as this user's own 0600 lock file.
int OpenLockFile(const std::string& directory, const std::string& fileName, std::string* error) {
    std::string reason;
    const int fd = linux_platform::PrivateLockFile_Open(directory.c_str(), fileName.c_str(), &reason);
    if (fd < 0) SetError(error, directory + "/" + fileName + " refused: " + reason);
    return fd;
}

} // namespace

SingleInstanceGuard::~SingleInstanceGuard() {
    if (fd_ >= 0) {
        close(fd_); // closing the descriptor releases the lock
    }
}

InstanceGuardResult SingleInstanceGuard::Acquire(const std::string& name, std::string* error) {
    // A guard that already holds a lock reports success without looking at the name.
    if (fd_ >= 0) {
        return InstanceGuardResult::kAcquired;
    }
    std::string directory;
    std::string reason;
    if (!RuntimeDir_Resolve(&directory, &reason)) {
        SetError(error, reason);
        return InstanceGuardResult::kUnavailable;
    }
    const int fd = OpenLockFile(directory, name + ".lock", error);
    if (fd < 0) {
        return InstanceGuardResult::kUnavailable;
    }
    int rc = 0;
    // A signal can interrupt flock before it decides, so that case is tried again.
    do {
        rc = flock(fd, LOCK_EX | LOCK_NB);
    } while (rc != 0 && errno == EINTR);
    if (rc != 0) {
        // Saved first, because close may change errno.
        const int cause = errno;
        close(fd);
        // The lock is held through another open of the file; this is an expected answer, so error
        // stays untouched.
        if (cause == EWOULDBLOCK) {
            return InstanceGuardResult::kAlreadyRunning;
        }
        SetError(error, std::string("flock: ") + std::strerror(cause));
        return InstanceGuardResult::kUnavailable;
    }
    // Kept open from here on, as closing it would give up the lock.
    fd_ = fd;
    return InstanceGuardResult::kAcquired;
}

} // namespace vorn::app
