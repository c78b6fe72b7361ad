// The store's files on Windows: %LOCALAPPDATA%\Vorn\pkcs11, its two folders
// made with an access list for this user alone and refused when they are not
// of that kind; each file checked for owner and access list when read, its
// new text moved over it from a file made exclusively; the read-modify-write
// under LockFileEx on the dongle's lock file, waited for within a bound.
#include "store_files.h"

#include <windows.h>
#include <shlobj.h>

#include <string>

#include "platform/win_file_replace.h"
#include "platform/win_security.h"
#include "platform/win_text.h"

namespace vorn::p11 {
namespace {

namespace wp = windows_platform;

constexpr DWORD kLockPollMilliseconds = 5;

struct Handle {
    HANDLE value = INVALID_HANDLE_VALUE;
    Handle() = default;
    explicit Handle(HANDLE handle) : value(handle) {}
    ~Handle() {
        if (value != INVALID_HANDLE_VALUE) CloseHandle(value);
    }
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;
    bool ok() const { return value != INVALID_HANDLE_VALUE; }
};

std::string Utf8(const std::wstring& text) {
    std::string utf8;
    return wp::WideToUtf8(text, &utf8) ? utf8 : std::string("(a folder)");
}

// The user's local application data folder as the system made it.
std::wstring LocalAppData() {
    wchar_t value[MAX_PATH + 1];
    const DWORD length = GetEnvironmentVariableW(L"LOCALAPPDATA", value, MAX_PATH + 1);
    if (length > 2 && length <= MAX_PATH && value[1] == L':') return std::wstring(value, length);
    PWSTR known = nullptr;
    std::wstring path;
    if (SHGetKnownFolderPath(FOLDERID_LocalAppData, 0, nullptr, &known) == S_OK) path = known;
    CoTaskMemFree(known);
    return path;
}

// <LocalAppData>\Vorn\pkcs11, each folder this user's alone (made so with
// create); empty when it is not there or refused (*rv says which).
std::wstring StoreFolder(bool create, CK_RV* rv) {
    *rv = CKR_OK;
    std::wstring path = LocalAppData();
    if (path.empty()) {
        *rv = CKR_FUNCTION_FAILED;
        return {};
    }
    for (const wchar_t* name : {L"Vorn", L"pkcs11"}) {
        path += std::wstring(L"\\") + name;
        if (create && !wp::MakePrivateDirectory(path)) {
            Store_SayOnce(Utf8(path) + ": " + wp::ErrorText(GetLastError()) + "; labels and certificates are not kept");
            *rv = CKR_FUNCTION_FAILED;
            return {};
        }
        if (GetFileAttributesW(path.c_str()) == INVALID_FILE_ATTRIBUTES) return {};
        if (!wp::IsPrivateDirectory(path)) {
            Store_SayOnce(Utf8(path) + ": not a folder of yours closed to other users; labels and certificates are "
                                       "not kept");
            *rv = CKR_FUNCTION_FAILED;
            return {};
        }
    }
    return path;
}

std::wstring FileName(uint32_t serial) { return std::to_wstring(serial); }

// An existing file of the store, opened without following a link, taken
// only if it is ours alone; CKR_OK without a handle when there is none.
CK_RV OpenOurs(const std::wstring& path, const std::string& what, DWORD access, Handle* file) {
    file->value = CreateFileW(path.c_str(), access | READ_CONTROL, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                              OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (!file->ok()) {
        const DWORD error = GetLastError();
        if (error == ERROR_FILE_NOT_FOUND) return CKR_OK;
        Store_SayOnce(what + ": " + wp::ErrorText(error));
        return CKR_FUNCTION_FAILED;
    }
    const std::string why = wp::FileTrustRefusal(file->value, wp::FileReaders::kOwnerOnly);
    if (why.empty()) return CKR_OK;
    Store_SayOnce(what + ": " + why + "; labels and certificates are not kept");
    return CKR_FUNCTION_FAILED;
}

CK_RV ReadFile(const std::wstring& folder, uint32_t serial, std::string* text, bool* exists) {
    text->clear();
    *exists = false;
    const std::string name = "store file " + std::to_string(serial);
    Handle file;
    const CK_RV rv = OpenOurs(folder + L"\\" + FileName(serial), name, GENERIC_READ, &file);
    if (rv != CKR_OK || !file.ok()) return rv;
    char buffer[8192];
    for (;;) {
        DWORD got = 0;
        if (!::ReadFile(file.value, buffer, sizeof buffer, &got, nullptr)) return CKR_FUNCTION_FAILED;
        if (got == 0) break;
        text->append(buffer, got);
        if (text->size() > kStoreMaxFileBytes) {
            Store_SayOnce(name + ": larger than 4 MiB; left as it is and not used");
            return CKR_FUNCTION_FAILED;
        }
    }
    *exists = true;
    return CKR_OK;
}

// The dongle's lock file, made new or else taken only as our own file,
// locked exclusively within the bound; the lock goes with the handle (and
// with the process, should it die).
CK_RV LockFile(const std::wstring& folder, uint32_t serial, Handle* lock) {
    const std::wstring path = folder + L"\\" + FileName(serial) + L".lock";
    const std::string name = "store lock " + std::to_string(serial) + ".lock";
    wp::PrivateAttributes attributes;
    if (attributes.Get() == nullptr) return CKR_FUNCTION_FAILED;
    lock->value = CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                              attributes.Get(), CREATE_NEW, FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (!lock->ok() && GetLastError() == ERROR_FILE_EXISTS) {
        if (OpenOurs(path, name, GENERIC_READ | GENERIC_WRITE, lock) != CKR_OK) return CKR_FUNCTION_FAILED;
    }
    if (!lock->ok()) return CKR_FUNCTION_FAILED;
    const ULONGLONG deadline = GetTickCount64() + kStoreLockWaitMilliseconds;
    for (;;) {
        OVERLAPPED at{};
        if (LockFileEx(lock->value, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &at)) return CKR_OK;
        if (GetLastError() != ERROR_LOCK_VIOLATION && GetLastError() != ERROR_IO_PENDING) return CKR_FUNCTION_FAILED;
        if (GetTickCount64() > deadline) {
            Store_SayOnce(name + ": held by another process for too long");
            return CKR_FUNCTION_FAILED;
        }
        Sleep(kLockPollMilliseconds);
    }
}

} // namespace

CK_RV StoreFiles_Read(uint32_t serial, std::string* text, bool* exists) {
    text->clear();
    *exists = false;
    CK_RV rv = CKR_OK;
    const std::wstring folder = StoreFolder(false, &rv);
    if (folder.empty()) return rv;
    return ReadFile(folder, serial, text, exists);
}

CK_RV StoreFiles_Update(uint32_t serial, const std::function<CK_RV(std::string& text, bool exists)>& change) {
    CK_RV rv = CKR_OK;
    const std::wstring folder = StoreFolder(true, &rv);
    if (folder.empty()) return CKR_FUNCTION_FAILED;
    Handle lock;
    rv = LockFile(folder, serial, &lock);
    if (rv != CKR_OK) return rv;
    std::string text;
    bool exists = false;
    rv = ReadFile(folder, serial, &text, &exists);
    if (rv == CKR_OK) rv = change(text, exists);
    if (rv != CKR_OK) return rv;
    const int error = wp::ReplaceFileContent(folder + L"\\" + FileName(serial),
                                             reinterpret_cast<const std::uint8_t*>(text.data()), text.size(),
                                             wp::FileReach::kThisUserOnly);
    return error == 0 ? CKR_OK : CKR_FUNCTION_FAILED;
}

} // namespace vorn::p11
