/*
 * Writes a whole file by filling a temporary one beside the target and renaming it over the
 * target. Whoever opens the path sees the old contents or the complete new ones, never a part. The
 * target is checked first, the data reaches the disk before the rename, and the directory is
 * synced after it. If a step up to the rename fails, the temporary file is removed and the target
 * stays untouched.
 */
#include "out_file.h"

#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace vorn::cli {

namespace {

constexpr int kCreateAttempts = 16;

// "key" gives ".", "/key" gives "/". The temporary file is put here because rename works only
// within one file system.
std::string DirectoryOf(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return path.substr(0, slash);
}

std::string BaseOf(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

Status Failed(const std::string& path, const std::string& why) { return Status_Io("cannot write " + path + ": " + why); }
Status Failed(const std::string& path, int error) { return Failed(path, std::strerror(error)); }

// Refuses what must not be replaced: anything but a regular file, and a
// regular file of another user. The check only refuses; what is written is
// decided by the rename, which replaces a name and never follows it.
Status CheckTarget(const std::string& path) {
    struct stat info;
    if (lstat(path.c_str(), &info) != 0) {
        if (errno == ENOENT) return Status_Ok();
        return Failed(path, errno);
    }
    if (S_ISLNK(info.st_mode)) return Failed(path, "it is a symbolic link, which vorn does not write through");
    if (!S_ISREG(info.st_mode)) return Failed(path, "it exists and is not a regular file");
    if (info.st_uid != geteuid()) return Failed(path, "it belongs to another user");
    return Status_Ok();
}

// A new file with a random name in the target's directory: O_EXCL and
// O_NOFOLLOW make sure it is ours and nobody else's inode.
int CreateTemporary(const std::string& path, mode_t mode, std::string* name) {
    for (int attempt = 0; attempt < kCreateAttempts; ++attempt) {
        unsigned char random[8];
        if (getrandom(random, sizeof random, 0) != static_cast<ssize_t>(sizeof random)) return -1;
        char suffix[24];
        std::snprintf(suffix, sizeof suffix, "%02x%02x%02x%02x%02x%02x%02x%02x", random[0], random[1], random[2],
                      random[3], random[4], random[5], random[6], random[7]);
        *name = DirectoryOf(path) + "/." + BaseOf(path) + ".vorn-" + suffix;
        const int fd = open(name->c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
        // Only a name already taken is worth another random suffix; other errors go straight back
        // with errno set for the caller.
        if (fd >= 0 || errno != EEXIST) return fd;
    }
    errno = EEXIST;
    return -1;
}

bool WriteAll(int fd, const std::uint8_t* data, std::size_t size) {
    std::size_t done = 0;
    // write may take fewer bytes than asked or be interrupted by a signal, so the loop continues
    // from what was done.
    while (done < size) {
        const ssize_t written = write(fd, data + done, size - done);
        if (written < 0 && errno == EINTR) continue;
        if (written <= 0) return false;
        done += static_cast<std::size_t>(written);
    }
    return true;
}

mode_t ModeFor(FileSecrecy secrecy) {
    if (secrecy == FileSecrecy::kSecret) return 0600;
    // The mask can be read only by setting it, so it is put back at once. A mask of 022 gives 0666
    // & ~022 = 0644.
    const mode_t mask = umask(0);
    umask(mask);
    return 0666 & ~mask;
}

} // namespace

Status OutFile_Write(const std::string& path, const std::uint8_t* data, std::size_t size, FileSecrecy secrecy) {
    if (path.empty() || BaseOf(path).empty()) return Failed(path, "not a file name");
    Status status = CheckTarget(path);
    if (!status.ok()) return status;
    std::string temporary;
    // Created private to the owner whatever the secrecy, and opened up by fchmod only after the
    // data is written. fchmod ignores the umask, which is why ModeFor has applied it already.
    const int fd = CreateTemporary(path, 0600, &temporary);
    if (fd < 0) return Failed(path, errno);
    const mode_t mode = ModeFor(secrecy);
    int error = 0;
    // errno is saved here because close and unlink may overwrite it. The fsync must precede the
    // rename, or a crash could leave the final name on incomplete data.
    if (!WriteAll(fd, data, size) || (mode != 0600 && fchmod(fd, mode) != 0) || fsync(fd) != 0) error = errno;
    if (close(fd) != 0 && error == 0) error = errno;
    if (error == 0 && rename(temporary.c_str(), path.c_str()) != 0) error = errno;
    if (error != 0) {
        unlink(temporary.c_str());
        return Failed(path, error);
    }
    // Makes the rename itself durable. The target is already replaced by now, so a failure here
    // does not change the result.
    const int directory = open(DirectoryOf(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (directory >= 0) {
        fsync(directory);
        close(directory);
    }
    return Status_Ok();
}

} // namespace vorn::cli
