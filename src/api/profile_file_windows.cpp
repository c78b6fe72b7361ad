// vorn_profile_load in the Windows build: the profile file must be a regular
// file (no link or other reparse point) owned by this user, the system or
// the administrators, that nobody else may change and, when it is this
// user's, nobody else may read; then its text is applied as on Linux
// (profile_file.cpp).
#include <windows.h>

#include <cerrno>
#include <string>

#include "api/objects.h"
#include "api/profile_text.h"
#include "platform/secure_wipe.h"
#include "platform/win_security.h"
#include "platform/win_text.h"

namespace vorn::api {

namespace {

// Why the opened file may not be trusted; "" when it may.
std::string Refusal(HANDLE file) {
    return vorn::windows_platform::FileTrustRefusal(file, vorn::windows_platform::FileReaders::kOwnerOnlyIfMine);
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
    std::wstring wide;
    if (!vorn::windows_platform::Utf8ToWide(path, &wide)) wide.clear(); // not UTF-8: refused below
    // FILE_FLAG_OPEN_REPARSE_POINT: a link is looked at, never followed.
    const HANDLE file = wide.empty() ? INVALID_HANDLE_VALUE
                                     : CreateFileW(wide.c_str(), GENERIC_READ | READ_CONTROL, FILE_SHARE_READ, nullptr,
                                                   OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        const DWORD error = GetLastError();
        const bool denied = error == ERROR_ACCESS_DENIED;
        errno = denied ? EACCES : ENOENT;
        return Refuse(*profile, path, denied ? "permission denied" : "cannot be opened",
                      denied ? VORN_ERR_PERMISSION : VORN_ERR_FILE);
    }
    std::string why = Refusal(file);
    if (!why.empty()) {
        CloseHandle(file);
        return Refuse(*profile, path, why, VORN_ERR_PERMISSION);
    }
    std::string content;
    char buffer[4096];
    DWORD got = 0;
    bool readOk = true;
    while ((readOk = ReadFile(file, buffer, sizeof buffer, &got, nullptr) != 0) && got > 0) {
        content.append(buffer, got);
        if (content.size() > kProfileFileMaxBytes) break;
    }
    vorn::SecureWipe(buffer, sizeof buffer);
    CloseHandle(file);
    int result = VORN_OK;
    if (!readOk) {
        result = Refuse(*profile, path, "cannot be read", VORN_ERR_FILE);
        errno = EIO;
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
