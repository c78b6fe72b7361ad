#include "platform/runtime_dir.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace vorn {

bool RuntimeDir_IsPrivate(const std::string& path) {
    struct stat info {};
    if (lstat(path.c_str(), &info) != 0) return false;
    return S_ISDIR(info.st_mode) && info.st_uid == geteuid() && (info.st_mode & 077) == 0;
}

bool RuntimeDir_Resolve(std::string* directory, std::string* error) {
    const char* xdg = std::getenv("XDG_RUNTIME_DIR");
    if (xdg != nullptr && xdg[0] == '/' && RuntimeDir_IsPrivate(xdg)) {
        *directory = xdg;
        return true;
    }
    const std::string fallback = "/tmp/vorn-" + std::to_string(geteuid());
    if (mkdir(fallback.c_str(), 0700) != 0 && errno != EEXIST) {
        if (error != nullptr) *error = fallback + ": " + std::strerror(errno);
        return false;
    }
    if (!RuntimeDir_IsPrivate(fallback)) {
        if (error != nullptr) {
            *error = fallback + ": not a directory owned by this user with mode 0700";
        }
        return false;
    }
    *directory = fallback;
    return true;
}

} // namespace vorn
