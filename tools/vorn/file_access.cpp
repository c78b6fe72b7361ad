/*
 * Opens named input files on POSIX systems after checking what they are and whom they belong to,
 * tests whether a name is taken, and lists where the profile may lie. The checks of an input file
 * are made on the open descriptor, so they hold for the very file that is read, even if the name
 * is changed meanwhile. On success the stream owns the descriptor, and the caller has to close the
 * stream.
 */
#include "file_access.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace vorn::cli {

namespace {

std::string ModeText(mode_t mode) {
    char text[8];
    // The mask drops the file type bits: 0100644 becomes 0644.
    std::snprintf(text, sizeof text, "%04o", static_cast<unsigned>(mode & 07777));
    return text;
}

// Why a key file is not taken; empty when it is.
std::string Distrust(const std::string& path, const struct stat& info, FileTrust trust) {
    if (trust == FileTrust::kAny) return "";
    if (info.st_uid != geteuid()) {
        return path + " is refused: it belongs to uid " + std::to_string(info.st_uid) +
               ", not to this user (another user may have put it there)";
    }
    // Any bit for group or others counts: 0640 leaves 040 and is refused, 0600 and 0400 leave 0.
    if (trust == FileTrust::kOwnPrivate && (info.st_mode & 077) != 0) {
        return path + " is refused: mode " + ModeText(info.st_mode) +
               " gives group or others access to a private key (chmod 600 " + path + ")";
    }
    return "";
}

} // namespace

// Opening does not wait (O_NONBLOCK only matters for what is refused here);
// a pipe is given on standard input instead.
Status File_OpenInput(const std::string& path, FileTrust trust, std::FILE** file) {
    const int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) return Status_Io("cannot open " + path + ": " + std::strerror(errno));
    struct stat info;
    if (fstat(fd, &info) != 0) {
        // close may overwrite errno, so the cause is saved first.
        const int error = errno;
        close(fd);
        return Status_Io("cannot open " + path + ": " + std::strerror(error));
    }
    if (!S_ISREG(info.st_mode)) {
        close(fd);
        return Status_Io("cannot read " + path + ": not a regular file (a pipe or a device goes to standard input)");
    }
    const std::string distrust = Distrust(path, info, trust);
    if (!distrust.empty()) {
        close(fd);
        return Status_Usage(distrust);
    }
    *file = fdopen(fd, "rb");
    if (*file == nullptr) {
        const int error = errno;
        close(fd);
        return Status_Io("cannot open " + path + ": " + std::strerror(error));
    }
    return Status_Ok();
}

bool File_Exists(const std::string& path) {
    struct stat info;
    // lstat looks at the link itself, so a dangling link counts as taken.
    return lstat(path.c_str(), &info) == 0;
}

// $XDG_CONFIG_HOME/vorn/profile (~/.config/vorn/profile), then /etc/vorn/profile.
std::vector<std::string> File_ProfilePlaces() {
    std::vector<std::string> places;
    const char* config = std::getenv("XDG_CONFIG_HOME");
    const char* home = std::getenv("HOME");
    // A relative or empty value counts as not set: with XDG_CONFIG_HOME=conf and HOME=/home/u the
    // place is /home/u/.config/vorn/profile.
    if (config != nullptr && config[0] == '/') places.push_back(std::string(config) + "/vorn/profile");
    else if (home != nullptr && home[0] == '/') places.push_back(std::string(home) + "/.config/vorn/profile");
    places.push_back("/etc/vorn/profile");
    return places;
}

} // namespace vorn::cli
