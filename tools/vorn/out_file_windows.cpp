// --out FILE on Windows: the bytes go into a new file created exclusively
// beside the target and moved over the name (platform/win_file_replace.h).
// Secrets get an access list for this user alone, other output the access
// the folder gives new files. An existing name that is not a regular file of
// this user (a link, a directory, a file of another user) is refused.
#include "out_file.h"

#include <windows.h>

#include <cstring>

#include "platform/win_file_replace.h"
#include "platform/win_security.h"
#include "platform/win_text.h"

namespace vorn::cli {

namespace {

namespace wp = windows_platform;

Status Failed(const std::string& path, const std::string& why) { return Status_Io("cannot write " + path + ": " + why); }

bool IsSeparator(char c) { return c == '/' || c == '\\' || c == ':'; }

// The check only refuses; what is written is decided by the move, which
// replaces a name and never follows it.
Status CheckTarget(const std::string& path, const std::wstring& wide) {
    WIN32_FILE_ATTRIBUTE_DATA data;
    if (!GetFileAttributesExW(wide.c_str(), GetFileExInfoStandard, &data)) {
        const DWORD error = GetLastError();
        if (error == ERROR_FILE_NOT_FOUND) return Status_Ok();
        return Failed(path, wp::ErrorText(error));
    }
    if ((data.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
        return Failed(path, "it is a link, which vorn does not write through");
    }
    if ((data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) return Failed(path, "it exists and is not a regular file");
    const HANDLE file = CreateFileW(wide.c_str(), READ_CONTROL | FILE_READ_ATTRIBUTES,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                    nullptr, OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (file == INVALID_HANDLE_VALUE) return Failed(path, wp::ErrorText(GetLastError()));
    const std::string why = wp::FileTrustRefusal(file, wp::FileReaders::kAnyone);
    CloseHandle(file);
    if (!why.empty()) return Failed(path, "it is " + why);
    return Status_Ok();
}

} // namespace

Status OutFile_Write(const std::string& path, const std::uint8_t* data, std::size_t size, FileSecrecy secrecy) {
    std::wstring wide;
    if (path.empty() || IsSeparator(path.back()) || !wp::Utf8ToWide(path, &wide)) return Failed(path, "not a file name");
    Status status = CheckTarget(path, wide);
    if (!status.ok()) return status;
    const wp::FileReach reach = secrecy == FileSecrecy::kSecret ? wp::FileReach::kThisUserOnly
                                                                : wp::FileReach::kAsTheFolder;
    const int error = wp::ReplaceFileContent(wide, data, size, reach);
    if (error != 0) return Failed(path, std::strerror(error));
    return Status_Ok();
}

} // namespace vorn::cli
