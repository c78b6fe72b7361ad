/*
 * Builds the wide path of a key file and hands the blob to ReplaceFileContent, which is asked to
 * limit the file to this user.
 */
#include "dongle/key_file_windows.h"

#include <windows.h>

#include <cerrno>
#include <string>

#include "platform/win_file_replace.h"
#include "platform/win_text.h"

namespace vorn {

int KeyFile_WriteWindows(const char* directory, const char* name, const std::uint8_t* bytes, std::size_t length) {
    namespace wp = windows_platform;
    std::wstring fileName;
    if (!wp::Utf8ToWide(name, &fileName) || fileName.empty()) return EINVAL;
    std::wstring folder;
    if (directory != nullptr) {
        // An unconvertible or empty directory name ends as ENOENT, like a missing directory.
        const DWORD attributes = wp::Utf8ToWide(directory, &folder) && !folder.empty()
                                     ? GetFileAttributesW(folder.c_str())
                                     : INVALID_FILE_ATTRIBUTES;
        if (attributes == INVALID_FILE_ATTRIBUTES) return ENOENT;
        if ((attributes & FILE_ATTRIBUTE_DIRECTORY) == 0) return ENOTDIR;
        if (folder.back() != L'\\' && folder.back() != L'/') folder += L'\\';
    }
    // With no directory given, folder is empty and the bare name is resolved against the current
    // directory.
    return wp::ReplaceFileContent(folder + fileName, bytes, length, wp::FileReach::kThisUserOnly);
}

} // namespace vorn
