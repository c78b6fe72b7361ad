#include "dongle/key_file_windows.h"

#include <windows.h>
#include <sddl.h>

#include <sys/random.h>

#include <cerrno>
#include <cstdio>
#include <string>

namespace vorn {

namespace {

constexpr int kTemporaryNameAttempts = 8;

int ToErrno(DWORD error) {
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
    default: return EIO;
    }
}

std::wstring Widen(const char* text) {
    const int n = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text, -1, nullptr, 0);
    if (n <= 1) return {};
    std::wstring wide(static_cast<std::size_t>(n - 1), L'\0');
    MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text, -1, wide.data(), n);
    return wide;
}

// This user alone: a protected DACL with one entry.
PSECURITY_DESCRIPTOR OwnerOnlyDescriptor() {
    HANDLE token = nullptr;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) return nullptr;
    alignas(TOKEN_USER) std::uint8_t buffer[256];
    DWORD size = 0;
    const bool ok = GetTokenInformation(token, TokenUser, buffer, sizeof buffer, &size) != 0;
    CloseHandle(token);
    LPWSTR sid = nullptr;
    if (!ok || !ConvertSidToStringSidW(reinterpret_cast<TOKEN_USER*>(buffer)->User.Sid, &sid)) return nullptr;
    const std::wstring sddl = std::wstring(L"D:P(A;;FA;;;") + sid + L")";
    LocalFree(sid);
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl.c_str(), SDDL_REVISION_1, &descriptor,
                                                              nullptr)) {
        return nullptr;
    }
    return descriptor;
}

// ".<name>.<16 hex digits>.tmp": nobody can guess it ahead.
bool TemporaryName(const std::wstring& name, std::wstring* out) {
    unsigned char random[8];
    if (getrandom(random, sizeof random, 0) != static_cast<ssize_t>(sizeof random)) return false;
    wchar_t hex[2 * sizeof random + 1];
    for (std::size_t i = 0; i < sizeof random; ++i) std::swprintf(hex + 2 * i, 3, L"%02x", random[i]);
    *out = L"." + name + L"." + hex + L".tmp";
    return true;
}

// The temporary file beside the target.
bool TemporaryPath(const std::wstring& folder, const std::wstring& name, std::wstring* out) {
    std::wstring file;
    if (!TemporaryName(name, &file)) return false;
    *out = folder + file;
    return true;
}

int WriteAll(HANDLE file, const std::uint8_t* bytes, std::size_t length) {
    std::size_t done = 0;
    while (done < length) {
        DWORD written = 0;
        const DWORD chunk = static_cast<DWORD>(length - done > 65536 ? 65536 : length - done);
        if (!WriteFile(file, bytes + done, chunk, &written, nullptr) || written == 0) return ToErrno(GetLastError());
        done += written;
    }
    return 0;
}

} // namespace

int KeyFile_WriteWindows(const char* directory, const char* name, const std::uint8_t* bytes, std::size_t length) {
    const std::wstring fileName = Widen(name);
    if (fileName.empty()) return EINVAL;
    std::wstring folder;
    if (directory != nullptr) {
        folder = Widen(directory);
        const DWORD attributes = GetFileAttributesW(folder.c_str());
        if (folder.empty() || attributes == INVALID_FILE_ATTRIBUTES) return ENOENT;
        if ((attributes & FILE_ATTRIBUTE_DIRECTORY) == 0) return ENOTDIR;
        if (folder.back() != L'\\' && folder.back() != L'/') folder += L'\\';
    }
    const std::wstring target = folder + fileName;
    PSECURITY_DESCRIPTOR descriptor = OwnerOnlyDescriptor();
    if (descriptor == nullptr) return EACCES;
    SECURITY_ATTRIBUTES attributes{sizeof attributes, descriptor, FALSE};
    std::wstring temporary;
    HANDLE file = INVALID_HANDLE_VALUE;
    int error = EEXIST;
    // CREATE_NEW refuses anything, link or file, planted under the name.
    for (int attempt = 0; attempt < kTemporaryNameAttempts && file == INVALID_HANDLE_VALUE; ++attempt) {
        if (!TemporaryPath(folder, fileName, &temporary)) {
            error = EIO;
            break;
        }
        file = CreateFileW(temporary.c_str(), GENERIC_WRITE, 0, &attributes, CREATE_NEW, FILE_ATTRIBUTE_NORMAL,
                           nullptr);
        if (file == INVALID_HANDLE_VALUE && GetLastError() != ERROR_FILE_EXISTS) {
            error = ToErrno(GetLastError());
            break;
        }
    }
    LocalFree(descriptor);
    if (file == INVALID_HANDLE_VALUE) return error;
    error = WriteAll(file, bytes, length);
    if (error == 0 && !FlushFileBuffers(file)) error = ToErrno(GetLastError());
    CloseHandle(file);
    // The rename replaces a file at the name; it never writes through it.
    if (error == 0 &&
        !MoveFileExW(temporary.c_str(), target.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
        error = ToErrno(GetLastError());
    }
    if (error != 0) DeleteFileW(temporary.c_str());
    return error;
}

} // namespace vorn
