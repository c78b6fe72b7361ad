/*
 * Finds the store's directory, reads a token's file from it and replaces that file under a lock.
 * OpenStore walks down from the root one directory at a time and returns an open descriptor; the
 * later steps work relative to it, so they stay in the directory that was checked. An update takes
 * the lock first, then reads, calls change and writes, all before the lock's descriptor closes. A
 * read takes no lock, because the rename in WriteFile swaps whole files. Descriptors are owned by
 * Fd, so an early return closes them.
 */
#include "store_files.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <thread>

namespace vorn::p11 {
namespace {

// Sole owner of a descriptor, with -1 for none. It can be moved but not copied, as two owners
// would close the same number twice, and the second close could hit a descriptor opened in
// between.
struct Fd {
    int fd = -1;
    Fd() = default;
    explicit Fd(int value) : fd(value) {}
    ~Fd() {
        if (fd >= 0) close(fd);
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    Fd(Fd&& other) noexcept : fd(other.fd) { other.fd = -1; }
    Fd& operator=(Fd&& other) noexcept {
        if (this != &other) {
            // The descriptor held so far is closed before the new one is taken; the directory walk
            // in OpenStore relies on this to avoid leaking one per step.
            if (fd >= 0) close(fd);
            fd = other.fd;
            other.fd = -1;
        }
        return *this;
    }
};

// Only absolute paths count; a relative XDG_DATA_HOME or HOME is passed over for the next source,
// ending with the password database. With HOME=/home/u and no XDG_DATA_HOME the result is
// /home/u/.local/share. Empty means that no source gave a usable path.
std::string DataHome() {
    const char* xdg = std::getenv("XDG_DATA_HOME");
    if (xdg != nullptr && xdg[0] == '/') return xdg;
    const char* home = std::getenv("HOME");
    std::string base = home != nullptr && home[0] == '/' ? home : "";
    if (base.empty()) {
        const passwd* entry = getpwuid(getuid());
        if (entry == nullptr || entry->pw_dir == nullptr || entry->pw_dir[0] != '/') return "";
        base = entry->pw_dir;
    }
    return base + "/.local/share";
}

// Whether an open file or directory is ours alone; the reason when not.
bool OursAlone(int fd, const std::string& path, bool directory) {
    // Asks the open descriptor, not the path, so the answer holds for the very object that is used
    // afterwards, even if the name is pointed elsewhere meanwhile.
    struct stat info {};
    if (fstat(fd, &info) != 0) return false;
    if (directory ? !S_ISDIR(info.st_mode) : !S_ISREG(info.st_mode)) {
        Store_SayOnce(path + ": not a " + (directory ? "directory" : "regular file") + "; labels and certificates are not kept");
        return false;
    }
    if (info.st_uid != getuid()) {
        Store_SayOnce(path + ": owned by user " + std::to_string(info.st_uid) +
                ", not by you; labels and certificates are not kept");
        return false;
    }
    // 077 covers the group and other bits: mode 0640 leaves 040 and is refused, 0600 leaves 0 and
    // passes.
    if ((info.st_mode & 077) != 0) {
        char mode[8];
        std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(info.st_mode & 07777));
        Store_SayOnce(path + ": open to other users (mode " + mode + "); labels and certificates are not kept");
        return false;
    }
    return true;
}

// Opens (and with create, makes) one directory below parent, without
// following a link.
Fd OpenDirectory(int parent, const std::string& name, const std::string& path, bool create, bool check) {
    Fd dir(openat(parent, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (dir.fd < 0 && errno == ENOENT && create) {
        // EEXIST means another process made the directory since the open above failed; it is then
        // opened like one made here, and goes through the same check.
        if (mkdirat(parent, name.c_str(), 0700) != 0 && errno != EEXIST) return Fd();
        dir.fd = openat(parent, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    }
    if (dir.fd < 0) {
        // A directory that is not there yet is the normal state before the first update, so it is
        // not reported.
        if (errno != ENOENT) Store_SayOnce(path + ": " + std::strerror(errno) + "; labels and certificates are not kept");
        return Fd();
    }
    if (check && !OursAlone(dir.fd, path, true)) return Fd();
    return dir;
}

// The store's directory. The user's own data directory is taken as the
// system made it; vorn/ and vorn/pkcs11/ must be ours alone.
Fd OpenStore(bool create, CK_RV* rv) {
    *rv = CKR_OK;
    const std::string home = DataHome();
    if (home.empty()) {
        *rv = CKR_FUNCTION_FAILED;
        return Fd();
    }
    // The walk to the data directory follows links, as these opens lack O_NOFOLLOW, and checks no
    // owner or mode; the strict rules start with the two directories below it.
    Fd current(open("/", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    std::string path;
    std::istringstream parts(home.substr(1));
    std::string part;
    while (std::getline(parts, part, '/')) {
        if (part.empty()) continue;
        path += "/" + part;
        Fd next(openat(current.fd, part.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        if (next.fd < 0 && errno == ENOENT && create) {
            if (mkdirat(current.fd, part.c_str(), 0700) != 0 && errno != EEXIST) break;
            next.fd = openat(current.fd, part.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        }
        if (next.fd < 0) {
            // A missing directory leaves CKR_OK beside the empty Fd, which StoreFiles_Read passes
            // on as "no file"; other errors make it a failure.
            if (errno != ENOENT) *rv = CKR_FUNCTION_FAILED;
            return Fd();
        }
        current = std::move(next);
    }
    if (path != home && home != "/") return Fd();
    for (const char* name : {"vorn", "pkcs11"}) {
        path += std::string("/") + name;
        Fd next = OpenDirectory(current.fd, name, path, create, true);
        if (next.fd < 0) {
            struct stat info {};
            // Tells a refused directory from a missing one, since both come back as an empty Fd:
            // if something bears the name, it is a failure. Links are not followed, so a dangling
            // link counts as present.
            if (fstatat(current.fd, name, &info, AT_SYMLINK_NOFOLLOW) == 0) *rv = CKR_FUNCTION_FAILED;
            return Fd();
        }
        current = std::move(next);
    }
    return current;
}

std::string FileName(uint32_t serial) { return std::to_string(serial); }

CK_RV ReadFile(int dir, uint32_t serial, std::string* text, bool* exists) {
    text->clear();
    *exists = false;
    const std::string name = FileName(serial);
    // O_NONBLOCK matters if the name is a FIFO: a plain open for reading would wait for a writer,
    // while this one returns and OursAlone then refuses it as not a regular file.
    Fd file(openat(dir, name.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK));
    if (file.fd < 0) {
        if (errno == ENOENT) return CKR_OK;
        Store_SayOnce("store file " + name + ": " + std::strerror(errno));
        return CKR_FUNCTION_FAILED;
    }
    if (!OursAlone(file.fd, "store file " + name, false)) return CKR_FUNCTION_FAILED;
    char buffer[8192];
    for (;;) {
        const ssize_t got = read(file.fd, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) return CKR_FUNCTION_FAILED;
        if (got == 0) break;
        text->append(buffer, static_cast<std::size_t>(got));
        // Checked after each block, so text outgrows the limit by at most one buffer of 8192
        // bytes, even if the file grows while it is read.
        if (text->size() > kStoreMaxFileBytes) {
            Store_SayOnce("store file " + name + ": larger than 4 MiB; left as it is and not used");
            return CKR_FUNCTION_FAILED;
        }
    }
    *exists = true;
    return CKR_OK;
}

bool WriteAll(int fd, const std::string& text) {
    std::size_t done = 0;
    // write may take only part of the text, so the loop goes on from done. A return of 0 counts as
    // failure, which keeps the loop from spinning without progress.
    while (done < text.size()) {
        const ssize_t wrote = write(fd, text.data() + done, text.size() - done);
        if (wrote < 0 && errno == EINTR) continue;
        if (wrote <= 0) return false;
        done += static_cast<std::size_t>(wrote);
    }
    return true;
}

// A new file beside the old one, then renamed over it.
CK_RV WriteFile(int dir, uint32_t serial, const std::string& text) {
    const std::string name = FileName(serial);
    std::string temporary;
    Fd file;
    // O_EXCL refuses a name already in use, such as a leftover from an earlier process with the
    // same ID, and the next number is tried: 7.new.1234.0, then 7.new.1234.1. Errors other than
    // EEXIST end the attempts at once.
    for (int attempt = 0; attempt < 16 && file.fd < 0; ++attempt) {
        temporary = name + ".new." + std::to_string(getpid()) + "." + std::to_string(attempt);
        file.fd = openat(dir, temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (file.fd < 0 && errno != EEXIST) break;
    }
    if (file.fd < 0) return CKR_FUNCTION_FAILED;
    // The content is synced before the rename; otherwise a crash could leave the final name on a
    // file whose data never reached the disk.
    const bool written = WriteAll(file.fd, text) && fsync(file.fd) == 0;
    if (!written || renameat(dir, temporary.c_str(), dir, name.c_str()) != 0) {
        unlinkat(dir, temporary.c_str(), 0);
        return CKR_FUNCTION_FAILED;
    }
    // The rename is a change to the directory, so that is synced as well. The new file is already
    // in place by then, and the return value does not depend on this call.
    fsync(dir);
    return CKR_OK;
}

// The lock file of a dongle's store, held for one read-modify-write.
CK_RV LockFile(int dir, uint32_t serial, Fd* lock) {
    // The lock sits on a file of its own because WriteFile replaces the data file: a lock on the
    // old file would not keep out a process that opens the new one. The lock file stays after use.
    const std::string name = FileName(serial) + ".lock";
    // Made new, or else the one there taken only as this user's own
    // single-linked file (the directory is private; this holds even if not).
    lock->fd = openat(dir, name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (lock->fd < 0 && errno == EEXIST) lock->fd = openat(dir, name.c_str(), O_RDWR | O_NOFOLLOW | O_CLOEXEC);
    if (lock->fd < 0 || !OursAlone(lock->fd, "store lock " + name, false)) return CKR_FUNCTION_FAILED;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kStoreLockWaitMilliseconds);
    // LOCK_NB with a 5 ms sleep bounds the wait, which a blocking flock would not. Each call opens
    // the file anew and flock belongs to that open, so threads of one process exclude each other
    // too.
    while (flock(lock->fd, LOCK_EX | LOCK_NB) != 0) {
        if (errno != EWOULDBLOCK && errno != EINTR) return CKR_FUNCTION_FAILED;
        if (std::chrono::steady_clock::now() > deadline) {
            Store_SayOnce("store lock " + name + ": held by another process for too long");
            return CKR_FUNCTION_FAILED;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return CKR_OK;
}

} // namespace

CK_RV StoreFiles_Read(uint32_t serial, std::string* text, bool* exists) {
    text->clear();
    *exists = false;
    CK_RV rv = CKR_OK;
    Fd dir = OpenStore(false, &rv);
    if (dir.fd < 0) return rv;
    return ReadFile(dir.fd, serial, text, exists);
}

CK_RV StoreFiles_Update(uint32_t serial, const std::function<CK_RV(std::string& text, bool exists)>& change) {
    CK_RV rv = CKR_OK;
    Fd dir = OpenStore(true, &rv);
    // With create set, a missing directory means it could not be made, so this is a failure even
    // where OpenStore left rv at CKR_OK.
    if (dir.fd < 0) return CKR_FUNCTION_FAILED;
    Fd lock;
    rv = LockFile(dir.fd, serial, &lock);
    if (rv != CKR_OK) return rv;
    std::string text;
    bool exists = false;
    // Read only once the lock is held; text read earlier could miss another writer's change and
    // then overwrite it.
    rv = ReadFile(dir.fd, serial, &text, &exists);
    if (rv != CKR_OK) return rv;
    rv = change(text, exists);
    if (rv != CKR_OK) return rv;
    return WriteFile(dir.fd, serial, text);
}

} // namespace vorn::p11
