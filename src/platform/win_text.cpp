#include "platform/win_text.h"

#include <windows.h>

namespace vorn::windows_platform {

bool Utf8ToWide(const std::string& text, std::wstring* out) {
    out->clear();
    if (text.empty()) return true;
    const int size = static_cast<int>(text.size());
    const int needed = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(), size, nullptr, 0);
    if (needed <= 0) return false;
    out->resize(static_cast<std::size_t>(needed));
    return MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(), size, out->data(), needed) == needed;
}

bool WideToUtf8(const std::wstring& text, std::string* out) {
    out->clear();
    if (text.empty()) return true;
    const int size = static_cast<int>(text.size());
    const int needed =
        WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, text.data(), size, nullptr, 0, nullptr, nullptr);
    if (needed <= 0) return false;
    out->resize(static_cast<std::size_t>(needed));
    return WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, text.data(), size, out->data(), needed, nullptr,
                               nullptr) == needed;
}

std::string ErrorText(unsigned long code) {
    wchar_t buffer[256];
    const DWORD length = FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, code,
                                        0, buffer, static_cast<DWORD>(std::size(buffer)), nullptr);
    std::wstring text(buffer, length);
    while (!text.empty() && (text.back() == L'\n' || text.back() == L'\r' || text.back() == L' ')) text.pop_back();
    std::string utf8;
    if (text.empty() || !WideToUtf8(text, &utf8)) return "system error " + std::to_string(code);
    return utf8;
}

} // namespace vorn::windows_platform
