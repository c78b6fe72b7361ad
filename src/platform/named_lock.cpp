/*
 * Gives each dongle an exclusive lock between processes, built on flock. The device path decides
 * what is opened: the node itself for a real device, or a lock file in a directory private to the
 * user for a simulated one. Either way the result is an open descriptor carried as a LockHandle,
 * which is waited on, released and finally closed. The descriptor has to stay open while the lock
 * is held, since closing its last copy drops the lock. Lock file errors travel back in errno, so
 * clean-up steps save or set it after their close calls.
 */
#include "platform/named_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>

#include "platform/sim_protocol.h"

namespace vorn::linux_platform {

namespace {

constexpr mode_t kLockFileMode = 0600;
constexpr int kCreateAttempts = 4;

int ToFd(LockHandle lock) { return static_cast<int>(lock - 1); }
// Shifted by one because 0 is a valid descriptor but also kNoLock: descriptor 0 becomes handle 1,
// descriptor 7 handle 8. ToFd turns kNoLock into -1, so callers test for it first.
LockHandle ToLock(int fd) { return static_cast<LockHandle>(fd) + 1; }

// The name goes to openat relative to the checked directory; a slash or ".." would lead out of it.
bool IsPlainFileName(const char* name) {
    return name != nullptr && name[0] != '\0' && std::strchr(name, '/') == nullptr &&
           std::strcmp(name, ".") != 0 && std::strcmp(name, "..") != 0;
}

// A directory nobody but this user can enter: the socket directory of the
// simulator. Checked on the opened descriptor, so a name swapped after the
// check cannot redirect the lock.
int OpenPrivateDirectory(const char* directory, std::string* reason) {
    const int fd = open(directory, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        if (reason != nullptr) *reason = std::string("its directory: ") + std::strerror(errno);
        return -1;
    }
    struct stat info {};
    // Any group or other bit refuses the directory: 0700 & 077 is 0 and passes, 0750 & 077 is 050
    // and does not.
    if (fstat(fd, &info) != 0 || !S_ISDIR(info.st_mode) || info.st_uid != geteuid() ||
        (info.st_mode & 077) != 0) {
        if (reason != nullptr) *reason = "its directory is not this user's alone";
        close(fd);
        errno = EPERM;
        return -1;
    }
    return fd;
}

// The mask drops the file type bits, so st_mode 0100644 reads "0644".
std::string ModeText(mode_t mode) {
    char text[8];
    std::snprintf(text, sizeof text, "%04o", static_cast<unsigned>(mode & 07777));
    return text;
}

// An existing lock file is used when it is what this code creates (one
// name, one regular file, ours) or what another tool of this user made of
// it (flock(1) creates 0644): its mode is then tightened to 0600.
int UseExistingLockFile(int fd, std::string* reason) {
    // Takes over fd: it is either returned for use or closed here. The checks run on the
    // descriptor, so they hold for the very file that will be locked.
    struct stat info {};
    if (fstat(fd, &info) != 0) {
        const int error = errno;
        if (reason != nullptr) *reason = std::strerror(error);
        close(fd);
        errno = error;
        return -1;
    }
    const std::string why = PrivateLockFile_Refusal(info);
    if (why.empty() && (info.st_mode & 07777) == kLockFileMode) return fd;
    if (why.empty() && fchmod(fd, kLockFileMode) == 0) return fd;
    // An empty why means fchmod failed, and its errno must be read before building the reason text
    // can change it. A refused file has no errno of its own and gets EPERM.
    const int error = why.empty() ? errno : EPERM;
    if (reason != nullptr) {
        *reason = why.empty() ? "mode " + ModeText(info.st_mode) + " cannot be tightened: " + std::strerror(error) : why;
    }
    close(fd);
    errno = error;
    return -1;
}

int OpenLockFileAt(int directory, const char* fileName, std::string* reason) {
    for (int attempt = 0; attempt < kCreateAttempts; ++attempt) {
        // O_EXCL makes this succeed only for a file created by this very call; EEXIST leads to the
        // second open, which creates nothing. Read access is enough, as flock does not need a
        // writable descriptor.
        int fd = openat(directory, fileName, O_RDONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                        kLockFileMode);
        if (fd >= 0) {
            // A narrow umask may have taken bits away; the file must match the
            // mode every later open checks for.
            if (fchmod(fd, kLockFileMode) == 0) return fd;
            const int error = errno;
            if (reason != nullptr) *reason = std::string("cannot set its mode: ") + std::strerror(error);
            close(fd);
            errno = error;
            return -1;
        }
        if (errno != EEXIST) {
            if (reason != nullptr) *reason = std::strerror(errno);
            return -1;
        }
        // O_NONBLOCK: a FIFO under the name must not block before it is refused.
        fd = openat(directory, fileName, O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
        if (fd >= 0) return UseExistingLockFile(fd, reason);
        // O_NOFOLLOW reports a symbolic link as ELOOP; callers get EPERM, as for the other refused
        // files.
        if (errno == ELOOP) {
            if (reason != nullptr) *reason = "a symbolic link, not a lock file";
            errno = EPERM;
            return -1;
        }
        if (errno != ENOENT) {
            if (reason != nullptr) *reason = std::strerror(errno);
            return -1;
        }
        // removed between the two opens: create it again
    }
    if (reason != nullptr) *reason = "replaced again and again while being opened";
    return -1;
}

// "sim:<dir>/<socket>" locks "<dir>/<socket>.lock".
LockHandle OpenSimLock(const char* path) {
    const char* socketPath = path + sizeof sim_protocol::kPathPrefix - 1;
    const char* slash = std::strrchr(socketPath, '/');
    if (socketPath[0] != '/' || slash == nullptr) return kNoLock;
    // For "/run/x/a" the directory is "/run/x" and the file "a.lock". For "/a" the part before the
    // slash is empty, so "/" is used. A path ending in a slash leaves an empty name, which the
    // next check refuses.
    const std::string directory =
        slash == socketPath ? std::string("/") : std::string(socketPath, static_cast<std::size_t>(slash - socketPath));
    if (!IsPlainFileName(slash + 1)) return kNoLock;
    const std::string fileName = std::string(slash + 1) + kLockFileSuffix;
    return NamedLock_OpenPrivateFile(directory.c_str(), fileName.c_str());
}

} // namespace

LockHandle NamedLock_OpenNode(const char* path) {
    if (path == nullptr) return kNoLock;
    // Each call makes an open file description of its own, so two handles on one node exclude each
    // other even within one process.
    const int fd = open(path, O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) return kNoLock;
    struct stat info {};
    if (fstat(fd, &info) != 0 || !S_ISCHR(info.st_mode)) {
        close(fd);
        return kNoLock;
    }
    return ToLock(fd);
}

std::string PrivateLockFile_Refusal(const struct stat& info) {
    if (S_ISLNK(info.st_mode)) return "a symbolic link, not a lock file";
    if (!S_ISREG(info.st_mode)) return "not a regular file";
    if (info.st_uid != geteuid()) return "owned by uid " + std::to_string(info.st_uid) + ", not by this user";
    // A count of 0 is refused as well: the file was deleted after it was opened, and later callers
    // would lock a new file under the same name.
    if (info.st_nlink != 1) return "has " + std::to_string(info.st_nlink) + " links (a hard link to another file)";
    return "";
}

int PrivateLockFile_Open(const char* directory, const char* fileName, std::string* reason) {
    if (directory == nullptr || !IsPlainFileName(fileName)) {
        if (reason != nullptr) *reason = "not a file name";
        errno = EINVAL;
        return -1;
    }
    const int dir = OpenPrivateDirectory(directory, reason);
    if (dir < 0) return -1;
    const int fd = OpenLockFileAt(dir, fileName, reason);
    // close may change errno, which the caller needs to learn why the open failed.
    const int saved = errno;
    close(dir);
    errno = saved;
    return fd;
}

LockHandle NamedLock_OpenPrivateFile(const char* directory, const char* fileName) {
    const int fd = PrivateLockFile_Open(directory, fileName);
    return fd < 0 ? kNoLock : ToLock(fd);
}

LockHandle NamedLock_Create(const char* path, const char* /*name*/) {
    if (path == nullptr) return kNoLock;
    if (std::strncmp(path, sim_protocol::kPathPrefix, sizeof sim_protocol::kPathPrefix - 1) == 0) {
        return OpenSimLock(path);
    }
    return NamedLock_OpenNode(path);
}

LockWaitResult NamedLock_WaitFor(LockHandle lock, std::uint32_t boundMs) {
    if (lock == kNoLock) return LockWaitResult::kFailed;
    using Clock = std::chrono::steady_clock;
    // The deadline is tested only after a failed try, so a bound of 0 still makes one attempt.
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(boundMs);
    // flock has no time-out: try without blocking and pause in short, growing
    // steps, so a lock given up is taken within a few milliseconds.
    auto pause = std::chrono::microseconds(100);
    constexpr auto kLongestPause = std::chrono::microseconds(2000);
    for (;;) {
        if (flock(ToFd(lock), LOCK_EX | LOCK_NB) == 0) return LockWaitResult::kAcquired;
        if (errno == EINTR) continue;
        if (errno != EWOULDBLOCK) return LockWaitResult::kFailed;
        const Clock::time_point now = Clock::now();
        if (now >= deadline) return LockWaitResult::kBusy;
        // The pauses run 100, 200, 400, 800, 1600 and then 2000 microseconds. The last is cut to
        // the time left, and one more try follows it before kBusy is returned.
        std::this_thread::sleep_for(std::min<Clock::duration>(pause, deadline - now));
        pause = std::min(pause * 2, kLongestPause);
    }
}

LockWaitResult NamedLock_Wait(LockHandle lock) { return NamedLock_WaitFor(lock, kLockWaitBoundMs); }

// The descriptor stays open, so the same handle can be waited on again.
void NamedLock_Release(LockHandle lock) {
    if (lock != kNoLock) flock(ToFd(lock), LOCK_UN);
}

// The handle must not be used afterwards: the system may give its descriptor number to the next
// file opened, and a late release or close would hit that one.
void NamedLock_Close(LockHandle lock) {
    if (lock != kNoLock) close(ToFd(lock));
}

} // namespace vorn::linux_platform
