#include "platform/runtime_dir.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace vorn {

namespace {

std::string ModeText(mode_t mode) {
    char text[8];
    std::snprintf(text, sizeof text, "%04o", static_cast<unsigned>(mode & 07777));
    return text;
}

// "<path> refused: <why>", for the error of RuntimeDir_Resolve.
void AddRefusal(std::string* error, const std::string& what, const std::string& why) {
    if (error == nullptr) return;
    *error += (error->empty() ? "" : "; ") + what + " refused: " + why;
}

} // namespace

std::string RuntimeDir_Refusal(const std::string& path) {
    struct stat info {};
    if (lstat(path.c_str(), &info) != 0) return std::strerror(errno);
    if (S_ISLNK(info.st_mode)) return "a symbolic link, not a directory";
    if (!S_ISDIR(info.st_mode)) return "not a directory";
    if (info.st_uid != geteuid()) return "owned by uid " + std::to_string(info.st_uid) + ", not by this user";
    if ((info.st_mode & 077) != 0) return "mode " + ModeText(info.st_mode) + " gives group or others access";
    return "";
}

bool RuntimeDir_IsPrivate(const std::string& path) { return RuntimeDir_Refusal(path).empty(); }

bool RuntimeDir_Resolve(std::string* directory, std::string* error) {
    std::string refusals; // of the directories before the fallback
    const char* xdg = std::getenv("XDG_RUNTIME_DIR");
    if (xdg != nullptr && xdg[0] != '\0') {
        const std::string why = xdg[0] != '/' ? std::string("not an absolute path") : RuntimeDir_Refusal(xdg);
        if (why.empty()) {
            *directory = xdg;
            return true;
        }
        AddRefusal(&refusals, std::string("XDG_RUNTIME_DIR ") + xdg, why);
    }
    // The directory the login manager makes for the user, also when a session
    // (ssh, su, cron) did not set XDG_RUNTIME_DIR. Missing is normal.
    const std::string perUser = "/run/user/" + std::to_string(geteuid());
    struct stat info {};
    if (lstat(perUser.c_str(), &info) == 0) {
        const std::string why = RuntimeDir_Refusal(perUser);
        if (why.empty()) {
            *directory = perUser;
            return true;
        }
        AddRefusal(&refusals, perUser, why);
    }
    // Another user may have made this name first: then it is refused, never
    // used, and the refusal is named to the user.
    const std::string fallback = "/tmp/vorn-" + std::to_string(geteuid());
    const bool made = mkdir(fallback.c_str(), 0700) == 0;
    const std::string why = !made && errno != EEXIST ? std::string(std::strerror(errno)) : RuntimeDir_Refusal(fallback);
    if (why.empty()) {
        *directory = fallback;
        return true;
    }
    if (error != nullptr) {
        error->clear();
        AddRefusal(error, fallback, why);
        if (!refusals.empty()) *error += "; " + refusals;
    }
    return false;
}

} // namespace vorn
