/*
 * Picks the profile's path from the environment and the file system, without opening the file.
 */
#include "profile_place.h"

#include <sys/stat.h>

#include <cstdlib>

namespace vorn::p11 {

// The user's: $XDG_CONFIG_HOME/vorn/profile (~/.config/vorn/profile); the
// machine's: /etc/vorn/profile.
std::string ProfilePlace_File() {
    const char* named = std::getenv("VORN_PROFILE");
    // Returned without a look at the disk, so a wrong path does not fall back to the other places.
    if (named != nullptr && named[0] != '\0') return named;
    std::string userFile;
    const char* config = std::getenv("XDG_CONFIG_HOME");
    const char* home = std::getenv("HOME");
    if (config != nullptr && config[0] == '/') {
        userFile = std::string(config) + "/vorn/profile";
    } else if (home != nullptr && home[0] == '/') {
        userFile = std::string(home) + "/.config/vorn/profile";
    }
    for (const std::string& candidate : {userFile, std::string("/etc/vorn/profile")}) {
        struct stat info {};
        // lstat does not follow links, so even a dangling link ends the search.
        if (!candidate.empty() && lstat(candidate.c_str(), &info) == 0) return candidate;
    }
    return "";
}

} // namespace vorn::p11
