// Reading a profile file: it may hold the access code, so only a regular
// file of this user (or of root) that nobody else may write, and that
// nobody else may read (root's may be readable by its group), is read. The
// checks are made on the opened descriptor: a name swapped after them
// changes nothing.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "api/objects.h"
#include "api/profile_text.h"
#include "platform/secure_wipe.h"

namespace vorn::api {

namespace {

std::string Octal(mode_t mode) {
    char text[8];
    std::snprintf(text, sizeof text, "%04o", static_cast<unsigned>(mode & 07777));
    return text;
}

// Why the opened file may not be trusted; "" when it may.
std::string Refusal(const struct stat& info) {
    if (!S_ISREG(info.st_mode)) return "not a regular file";
    const uid_t me = geteuid();
    if (info.st_uid != me && info.st_uid != 0) {
        return "owned by user " + std::to_string(info.st_uid) + ", not by you or root";
    }
    const mode_t mode = info.st_mode;
    if ((mode & (S_IWGRP | S_IWOTH)) != 0) return "writable by other users (mode " + Octal(mode) + ")";
    const mode_t othersRead = info.st_uid == 0 ? S_IROTH : (S_IRGRP | S_IROTH);
    if ((mode & othersRead) != 0) return "readable by other users (mode " + Octal(mode) + ")";
    return "";
}

int ReadAll(int fd, std::string* content) {
    char buffer[4096];
    for (;;) {
        const ssize_t got = read(fd, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) return errno;
        if (got == 0) break;
        content->append(buffer, static_cast<std::size_t>(got));
        if (content->size() > kProfileFileMaxBytes) break;
    }
    SecureWipe(buffer, sizeof buffer);
    return 0;
}

int Refuse(vorn_profile& profile, const std::string& path, const std::string& why, int code) {
    profile.error = path + ": " + why;
    return code;
}

} // namespace

} // namespace vorn::api

extern "C" {

int vorn_profile_load(vorn_profile* profile, const char* path) {
    using namespace vorn::api;
    if (profile == nullptr || path == nullptr) return VORN_ERR_ARGUMENT;
    profile->error.clear();
    // O_NONBLOCK: a FIFO under the name must not block before it is refused.
    const int fd = open(path, O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) {
        const int error = errno;
        const std::string why = error == ELOOP ? "a symbolic link" : std::strerror(error);
        const int code = error == EACCES || error == ELOOP ? VORN_ERR_PERMISSION : VORN_ERR_FILE;
        Refuse(*profile, path, why, code);
        errno = error;
        return code;
    }
    struct stat info {};
    std::string why = fstat(fd, &info) == 0 ? Refusal(info) : std::strerror(errno);
    if (!why.empty()) {
        close(fd);
        return Refuse(*profile, path, why, VORN_ERR_PERMISSION);
    }
    std::string content;
    const int error = ReadAll(fd, &content);
    close(fd);
    int result = VORN_OK;
    if (error != 0) {
        result = Refuse(*profile, path, std::strerror(error), VORN_ERR_FILE);
        errno = error;
    } else if (content.size() > kProfileFileMaxBytes) {
        result = Refuse(*profile, path, "longer than " + std::to_string(kProfileFileMaxBytes) + " bytes",
                        VORN_ERR_PROFILE);
    } else if (ProfileText_Apply(content, profile->settings, &why) != VORN_OK) {
        result = Refuse(*profile, path, why, VORN_ERR_PROFILE);
    }
    vorn::SecureWipe(content.data(), content.size());
    return result;
}

} // extern "C"
