#include "app/single_instance.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/runtime_dir.h"

namespace vorn::app {

namespace {

void SetError(std::string* error, const std::string& text) {
    if (error != nullptr) {
        *error = text;
    }
}

int OpenLockFile(const std::string& path, std::string* error) {
    int fd = -1;
    do {
        fd = open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) {
        SetError(error, path + ": " + std::strerror(errno));
        return -1;
    }
    struct stat info {};
    if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        SetError(error, path + ": not a regular file");
        close(fd);
        return -1;
    }
    return fd;
}

} // namespace

SingleInstanceGuard::~SingleInstanceGuard() {
    if (fd_ >= 0) {
        close(fd_); // closing the descriptor releases the lock
    }
}

InstanceGuardResult SingleInstanceGuard::Acquire(const std::string& name, std::string* error) {
    if (fd_ >= 0) {
        return InstanceGuardResult::kAcquired;
    }
    std::string directory;
    std::string reason;
    if (!RuntimeDir_Resolve(&directory, &reason)) {
        SetError(error, reason);
        return InstanceGuardResult::kUnavailable;
    }
    const int fd = OpenLockFile(directory + "/" + name + ".lock", error);
    if (fd < 0) {
        return InstanceGuardResult::kUnavailable;
    }
    int rc = 0;
    do {
        rc = flock(fd, LOCK_EX | LOCK_NB);
    } while (rc != 0 && errno == EINTR);
    if (rc != 0) {
        const int cause = errno;
        close(fd);
        if (cause == EWOULDBLOCK) {
            return InstanceGuardResult::kAlreadyRunning;
        }
        SetError(error, std::string("flock: ") + std::strerror(cause));
        return InstanceGuardResult::kUnavailable;
    }
    fd_ = fd;
    return InstanceGuardResult::kAcquired;
}

} // namespace vorn::app
