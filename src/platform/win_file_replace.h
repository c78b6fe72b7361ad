// A file's new content on Windows, so that nobody else can redirect or read
// it on the way: the bytes go into a new file with an unguessable name
// beside the target (CREATE_NEW: nothing planted under that name, link or
// file, is ever opened), are flushed, and the file is moved over the target's
// name (which replaces a link, never writes through it).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace vorn::windows_platform {

enum class FileReach {
    kThisUserOnly,  // a protected access list granting this user alone
    kAsTheFolder,   // the access the folder passes on to new files
};

// 0, or an errno value for the step that failed (nothing is left behind).
int ReplaceFileContent(const std::wstring& target, const std::uint8_t* bytes, std::size_t length, FileReach reach);

// The errno value closest to a Windows error code.
int ErrnoOfWindowsError(unsigned long error);

} // namespace vorn::windows_platform
