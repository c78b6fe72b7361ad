// UTF-8 (the stack's 8-bit text) to and from UTF-16 (the W calls).
#pragma once

#include <string>

namespace vorn::windows_platform {

// False on text that is not valid UTF-8 / UTF-16.
bool Utf8ToWide(const std::string& text, std::wstring* out);
bool WideToUtf8(const std::wstring& text, std::string* out);

// The system's message for an error code, in UTF-8, without the line end.
std::string ErrorText(unsigned long code);

} // namespace vorn::windows_platform
