#include "platform/win_file_replace.h"

#include <windows.h>

#include <sys/random.h>

#include <cerrno>
#include <cwchar>

#include "platform/win_security.h"

namespace vorn::windows_platform {

namespace {

constexpr int kTemporaryNameAttempts = 8;

// "<folder>.<name>.<16 hex digits>.tmp": nobody can guess it ahead.
bool TemporaryPath(const std::wstring& target, std::wstring* out) {
    unsigned char random[8];
    if (getrandom(random, sizeof random, 0) != static_cast<ssize_t>(sizeof random)) return false;
    wchar_t hex[2 * sizeof random + 1];
    for (std::size_t i = 0; i < sizeof random; ++i) std::swprintf(hex + 2 * i, 3, L"%02x", random[i]);
    const std::size_t slash = target.find_last_of(L"\\/");
    const std::size_t start = slash == std::wstring::npos ? 0 : slash + 1;
    *out = target.substr(0, start) + L"." + target.substr(start) + L"." + hex + L".tmp";
    return true;
}

int WriteAll(HANDLE file, const std::uint8_t* bytes, std::size_t length) {
    std::size_t done = 0;
    while (done < length) {
        DWORD written = 0;
        const DWORD chunk = static_cast<DWORD>(length - done > 65536 ? 65536 : length - done);
        if (!WriteFile(file, bytes + done, chunk, &written, nullptr) || written == 0) {
            return ErrnoOfWindowsError(GetLastError());
        }
        done += written;
    }
    return 0;
}

} // namespace

int ErrnoOfWindowsError(unsigned long error) {
    switch (error) {
    case ERROR_ACCESS_DENIED:
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION: return EACCES;
    case ERROR_FILE_EXISTS:
    case ERROR_ALREADY_EXISTS: return EEXIST;
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL: return ENOSPC;
    case ERROR_PATH_NOT_FOUND:
    case ERROR_FILE_NOT_FOUND: return ENOENT;
    case ERROR_WRITE_PROTECT: return EROFS;
    case ERROR_INVALID_NAME: return EINVAL;
    default: return EIO;
    }
}

int ReplaceFileContent(const std::wstring& target, const std::uint8_t* bytes, std::size_t length, FileReach reach) {
    if (target.empty()) return EINVAL;
    PrivateAttributes privateAttributes;
    SECURITY_ATTRIBUTES* attributes = nullptr;
    if (reach == FileReach::kThisUserOnly) {
        attributes = privateAttributes.Get();
        if (attributes == nullptr) return EACCES;
    }
    std::wstring temporary;
    HANDLE file = INVALID_HANDLE_VALUE;
    int error = EEXIST;
    for (int attempt = 0; attempt < kTemporaryNameAttempts && file == INVALID_HANDLE_VALUE; ++attempt) {
        if (!TemporaryPath(target, &temporary)) {
            error = EIO;
            break;
        }
        file = CreateFileW(temporary.c_str(), GENERIC_WRITE, 0, attributes, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (file == INVALID_HANDLE_VALUE && GetLastError() != ERROR_FILE_EXISTS) {
            error = ErrnoOfWindowsError(GetLastError());
            break;
        }
    }
    if (file == INVALID_HANDLE_VALUE) return error;
    error = WriteAll(file, bytes, length);
    if (error == 0 && !FlushFileBuffers(file)) error = ErrnoOfWindowsError(GetLastError());
    CloseHandle(file);
    if (error == 0 &&
        !MoveFileExW(temporary.c_str(), target.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
        error = ErrnoOfWindowsError(GetLastError());
    }
    if (error != 0) DeleteFileW(temporary.c_str());
    return error;
}

} // namespace vorn::windows_platform
