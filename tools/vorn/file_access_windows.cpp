// The host's files on Windows: names are UTF-8 and go to the W calls; trust
// is decided by the file's owner and access list (platform/win_security.h),
// as it is by owner and mode on POSIX systems.
#include "file_access.h"

#include <windows.h>
#include <shlobj.h>

#include <fcntl.h>
#include <io.h>

#include "platform/win_security.h"
#include "platform/win_text.h"

namespace vorn::cli {

namespace {

namespace wp = windows_platform;

std::string Why(DWORD error) { return wp::ErrorText(error); }

// A known folder (the user's roaming application data, the machine's
// program data) with "\Vorn\profile"; empty when the folder is not known.
std::string ProfileIn(REFKNOWNFOLDERID folder) {
    PWSTR path = nullptr;
    std::string text;
    if (SHGetKnownFolderPath(folder, 0, nullptr, &path) == S_OK && wp::WideToUtf8(path, &text)) {
        text += "\\Vorn\\profile";
    }
    CoTaskMemFree(path);
    return text;
}

bool IsRegularDiskFile(HANDLE handle) {
    BY_HANDLE_FILE_INFORMATION info{};
    return GetFileType(handle) == FILE_TYPE_DISK && GetFileInformationByHandle(handle, &info) &&
           (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

} // namespace

Status File_OpenInput(const std::string& path, FileTrust trust, std::FILE** file) {
    std::wstring wide;
    if (!wp::Utf8ToWide(path, &wide) || wide.empty()) return Status_Usage("cannot open " + path + ": not a file name");
    const HANDLE handle = CreateFileW(wide.c_str(), GENERIC_READ | READ_CONTROL, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                      FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE) return Status_Io("cannot open " + path + ": " + Why(GetLastError()));
    if (!IsRegularDiskFile(handle)) {
        CloseHandle(handle);
        return Status_Io("cannot read " + path + ": not a regular file (a pipe or a device goes to standard input)");
    }
    const wp::FileReaders readers = trust == FileTrust::kOwnPrivate ? wp::FileReaders::kOwnerOnly : wp::FileReaders::kAnyone;
    const std::string why = trust == FileTrust::kAny ? "" : wp::FileTrustRefusal(handle, readers);
    if (!why.empty()) {
        CloseHandle(handle);
        std::string advice;
        if (trust == FileTrust::kOwnPrivate) advice = " (icacls " + path + " /inheritance:r /grant:r %USERNAME%:F)";
        return Status_Usage(path + " is refused: " + why + (trust == FileTrust::kOwnPrivate ? ", for a private key" : "") +
                            " (another user may have put it there or read it)" + advice);
    }
    const int fd = _open_osfhandle(reinterpret_cast<intptr_t>(handle), _O_RDONLY | _O_BINARY);
    if (fd < 0) {
        CloseHandle(handle);
        return Status_Io("cannot open " + path);
    }
    *file = _fdopen(fd, "rb");
    if (*file == nullptr) {
        _close(fd);
        return Status_Io("cannot open " + path);
    }
    return Status_Ok();
}

bool File_Exists(const std::string& path) {
    std::wstring wide;
    if (!wp::Utf8ToWide(path, &wide)) return false;
    // Attributes of the name itself: a link is there even when its target is not.
    WIN32_FILE_ATTRIBUTE_DATA data;
    return GetFileAttributesExW(wide.c_str(), GetFileExInfoStandard, &data) != 0;
}

// %APPDATA%\Vorn\profile, then %ProgramData%\Vorn\profile.
std::vector<std::string> File_ProfilePlaces() {
    std::vector<std::string> places;
    for (const std::string& place : {ProfileIn(FOLDERID_RoamingAppData), ProfileIn(FOLDERID_ProgramData)}) {
        if (!place.empty()) places.push_back(place);
    }
    return places;
}

} // namespace vorn::cli
