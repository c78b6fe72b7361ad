// The host's files as the tool needs them, in one form per platform
// (file_access.cpp: POSIX; file_access_windows.cpp: Windows): input files
// opened and checked for what they must be, whether a name is taken, and
// where the settings profile is looked for.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

#include "cli_errors.h"

namespace vorn::cli {

// What a named input file must be besides a regular file. A key file another
// user could have put there (a shared directory) or could read is refused.
enum class FileTrust {
    kAny,
    kOwn,        // owned by this user (a public key file)
    kOwnPrivate, // owned by this user, no access for others (a private key file)
};

// Opens path for reading as bytes: a regular file only (a FIFO or a device
// could keep vorn waiting without end), checked for trust.
Status File_OpenInput(const std::string& path, FileTrust trust, std::FILE** file);

// Whether anything is at the name (a link is not followed).
bool File_Exists(const std::string& path);

// The settings profiles to look for, the user's before the machine's.
std::vector<std::string> File_ProfilePlaces();

} // namespace vorn::cli
