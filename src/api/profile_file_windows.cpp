// vorn_profile_load in the Windows build: the profile file must be a regular
// file (no link or other reparse point) owned by this user, the system or
// the administrators, that nobody else may change and, when it is this
// user's, nobody else may read; then its text is applied as on Linux
// (profile_file.cpp).
#include <windows.h>
#include <aclapi.h>

#include <cerrno>
#include <string>

#include "api/objects.h"
#include "api/profile_text.h"
#include "crypto/secure_wipe.h"

namespace vorn::api {

namespace {

constexpr DWORD kWriteRights = FILE_WRITE_DATA | FILE_APPEND_DATA | WRITE_DAC | WRITE_OWNER | DELETE |
                               GENERIC_WRITE | GENERIC_ALL | FILE_WRITE_ATTRIBUTES | FILE_WRITE_EA;
constexpr DWORD kReadRights = FILE_READ_DATA | GENERIC_READ | GENERIC_ALL;

bool IsTrustedSid(PSID sid) {
    return IsWellKnownSid(sid, WinLocalSystemSid) || IsWellKnownSid(sid, WinBuiltinAdministratorsSid);
}

// Why the opened file may not be trusted; "" when it may.
std::string Refusal(HANDLE file) {
    BY_HANDLE_FILE_INFORMATION info{};
    if (!GetFileInformationByHandle(file, &info) || GetFileType(file) != FILE_TYPE_DISK ||
        (info.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) != 0) {
        return "not a regular file";
    }
    HANDLE token = nullptr;
    alignas(TOKEN_USER) BYTE userBuffer[256];
    DWORD size = 0;
    const bool haveUser = OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token) &&
                          GetTokenInformation(token, TokenUser, userBuffer, sizeof userBuffer, &size);
    if (token != nullptr) CloseHandle(token);
    if (!haveUser) return "cannot tell who runs this process";
    PSID me = reinterpret_cast<TOKEN_USER*>(userBuffer)->User.Sid;
    PSID owner = nullptr;
    PACL dacl = nullptr;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (GetSecurityInfo(file, SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION, &owner,
                        nullptr, &dacl, nullptr, &descriptor) != ERROR_SUCCESS) {
        return "its access settings cannot be read";
    }
    std::string why;
    const bool mine = owner != nullptr && EqualSid(owner, me);
    if (owner == nullptr || (!mine && !IsTrustedSid(owner))) {
        why = "owned by another user, not by you or the system";
    } else if (dacl == nullptr) {
        why = "open to every user (no access list)";
    }
    for (DWORD i = 0; why.empty() && i < dacl->AceCount; ++i) {
        void* ace = nullptr;
        if (!GetAce(dacl, i, &ace)) {
            why = "its access list cannot be read";
            break;
        }
        if (static_cast<ACE_HEADER*>(ace)->AceType != ACCESS_ALLOWED_ACE_TYPE) continue; // denials only narrow
        const auto* allowed = static_cast<ACCESS_ALLOWED_ACE*>(ace);
        PSID who = const_cast<DWORD*>(&allowed->SidStart);
        if (EqualSid(who, me) || IsTrustedSid(who) || IsWellKnownSid(who, WinCreatorOwnerSid)) continue;
        if (allowed->Mask & kWriteRights) why = "writable by other users";
        else if (mine && (allowed->Mask & kReadRights)) why = "readable by other users";
    }
    LocalFree(descriptor);
    return why;
}

int Refuse(vorn_profile& profile, const std::string& path, const std::string& why, int code) {
    profile.error = path + ": " + why;
    return code;
}

std::wstring Widen(const char* text) {
    const int n = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text, -1, nullptr, 0);
    if (n <= 1) return {};
    std::wstring wide(static_cast<std::size_t>(n - 1), L'\0');
    MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text, -1, wide.data(), n);
    return wide;
}

} // namespace

} // namespace vorn::api

extern "C" {

int vorn_profile_load(vorn_profile* profile, const char* path) {
    using namespace vorn::api;
    if (profile == nullptr || path == nullptr) return VORN_ERR_ARGUMENT;
    profile->error.clear();
    const std::wstring wide = Widen(path);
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
