#include "profile_place.h"

#include <windows.h>
#include <shlobj.h>

#include "platform/win_text.h"

namespace vorn::p11 {

namespace {

// "<known folder>\Vorn\profile"; empty when the folder is not known.
std::wstring ProfileIn(REFKNOWNFOLDERID folder) {
    PWSTR path = nullptr;
    std::wstring text;
    if (SHGetKnownFolderPath(folder, 0, nullptr, &path) == S_OK) text = std::wstring(path) + L"\\Vorn\\profile";
    CoTaskMemFree(path);
    return text;
}

} // namespace

// The user's: %APPDATA%\Vorn\profile; the machine's: %ProgramData%\Vorn\profile.
std::string ProfilePlace_File() {
    wchar_t named[MAX_PATH + 1];
    const DWORD length = GetEnvironmentVariableW(L"VORN_PROFILE", named, MAX_PATH + 1);
    std::string text;
    if (length > 0 && length <= MAX_PATH && windows_platform::WideToUtf8(std::wstring(named, length), &text)) {
        return text;
    }
    for (const std::wstring& candidate : {ProfileIn(FOLDERID_RoamingAppData), ProfileIn(FOLDERID_ProgramData)}) {
        // The attributes of the name itself: a link there counts, and is refused when loaded.
        WIN32_FILE_ATTRIBUTE_DATA data;
        if (!candidate.empty() && GetFileAttributesExW(candidate.c_str(), GetFileExInfoStandard, &data) &&
            windows_platform::WideToUtf8(candidate, &text)) {
            return text;
        }
    }
    return "";
}

} // namespace vorn::p11
