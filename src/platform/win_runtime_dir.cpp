// The runtime directory on Windows: %LOCALAPPDATA%\Vorn, the user's own
// local application data, made private to the user when it is created.
#include <windows.h>
#include <shlobj.h>


#include "platform/runtime_dir.h"
#include "platform/win_security.h"
#include "platform/win_text.h"

namespace vorn {

namespace wp = windows_platform;

namespace {

constexpr wchar_t kVendorSubdirectory[] = L"Vorn";

bool IsAbsolute(const std::wstring& path) {
    return (path.size() >= 3 && path[1] == L':' && (path[2] == L'\\' || path[2] == L'/')) ||
           (path.size() >= 2 && path[0] == L'\\' && path[1] == L'\\');
}

// %LOCALAPPDATA% when set to an absolute path, else the known folder.
std::wstring LocalAppData() {
    // The process's environment as it is now (the C library keeps a copy).
    wchar_t value[32768];
    const DWORD length = GetEnvironmentVariableW(L"LOCALAPPDATA", value, 32768);
    if (length > 0 && length < 32768 && IsAbsolute(std::wstring(value, length))) return std::wstring(value, length);
    PWSTR known = nullptr;
    std::wstring path;
    if (SHGetKnownFolderPath(FOLDERID_LocalAppData, KF_FLAG_CREATE, nullptr, &known) == S_OK) path = known;
    CoTaskMemFree(known);
    return path;
}

} // namespace

bool RuntimeDir_IsPrivate(const std::string& path) {
    std::wstring wide;
    return wp::Utf8ToWide(path, &wide) && wp::IsPrivateDirectory(wide);
}

bool RuntimeDir_Resolve(std::string* directory, std::string* error) {
    const std::wstring base = LocalAppData();
    std::string text;
    if (base.empty() || !wp::WideToUtf8(base, &text)) {
        if (error != nullptr) *error = "no local application data folder (LOCALAPPDATA)";
        return false;
    }
    const std::wstring path = base + L"\\" + kVendorSubdirectory;
    wp::WideToUtf8(path, &text);
    if (!wp::MakePrivateDirectory(path)) {
        if (error != nullptr) *error = text + ": " + wp::ErrorText(GetLastError());
        return false;
    }
    if (!wp::IsPrivateDirectory(path)) {
        if (error != nullptr) *error = text + ": not a directory of this user closed to everybody else";
        return false;
    }
    *directory = text;
    return true;
}

} // namespace vorn
