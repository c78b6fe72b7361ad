#include "platform/named_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace vorn::linux_platform {

namespace {

bool IsPlain(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' ||
           c == '_' || c == '-';
}

int ToFd(LockHandle lock) { return static_cast<int>(lock - 1); }

// A lock file another user could replace or rewrite could split the lock.
bool IsTrustworthy(int fd) {
    struct stat info {};
    if (fstat(fd, &info) != 0) return false;
    if (!S_ISREG(info.st_mode) || info.st_nlink != 1) return false;
    if (info.st_uid == geteuid() && (info.st_mode & 07777) != 0644) {
        if (fchmod(fd, 0644) != 0) return false; // our own file, created under a narrow umask
        return true;
    }
    return (info.st_mode & 022) == 0;
}

} // namespace

std::string NamedLock_FileName(const char* name) {
    static const char hex[] = "0123456789ABCDEF";
    std::string encoded;
    for (const char* p = name; *p != '\0'; ++p) {
        const auto c = static_cast<unsigned char>(*p);
        if (IsPlain(*p)) {
            encoded += *p;
        } else {
            encoded += '%';
            encoded += hex[c >> 4];
            encoded += hex[c & 0xF];
        }
    }
    return encoded;
}

LockHandle NamedLock_CreateIn(const std::string& directory, const char* name) {
    if (name == nullptr || name[0] == '\0') return kNoLock;
    const std::string path = directory + "/" + NamedLock_FileName(name);
    // O_NONBLOCK: a FIFO planted under the name must not block the open before
    // the regular-file check can refuse it. flock itself ignores the flag.
    const int fd = open(path.c_str(), O_RDONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK, 0644);
    if (fd < 0) return kNoLock;
    if (!IsTrustworthy(fd)) {
        close(fd);
        return kNoLock;
    }
    return static_cast<LockHandle>(fd) + 1;
}

LockHandle NamedLock_Create(const char* name) { return NamedLock_CreateIn(kLockDirectory, name); }

LockWaitResult NamedLock_Wait(LockHandle lock) {
    if (lock == kNoLock) return LockWaitResult::kFailed;
    for (;;) {
        if (flock(ToFd(lock), LOCK_EX) == 0) return LockWaitResult::kAcquired;
        if (errno != EINTR) return LockWaitResult::kFailed;
    }
}

void NamedLock_Release(LockHandle lock) {
    if (lock != kNoLock) flock(ToFd(lock), LOCK_UN);
}

void NamedLock_Close(LockHandle lock) {
    if (lock != kNoLock) close(ToFd(lock));
}

} // namespace vorn::linux_platform
