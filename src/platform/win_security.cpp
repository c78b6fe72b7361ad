#include "platform/win_security.h"

#include <aclapi.h>
#include <sddl.h>

namespace vorn::windows_platform {

namespace {

// The token's user SID, in a buffer of the process.
bool UserSid(std::string* buffer) {
    HANDLE token = nullptr;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) return false;
    DWORD size = 0;
    GetTokenInformation(token, TokenUser, nullptr, 0, &size);
    bool ok = size != 0;
    if (ok) {
        buffer->resize(size);
        ok = GetTokenInformation(token, TokenUser, buffer->data(), size, &size) != 0;
    }
    CloseHandle(token);
    return ok;
}

bool IsWellKnown(PSID sid, WELL_KNOWN_SID_TYPE type) { return IsWellKnownSid(sid, type) != 0; }

} // namespace

std::wstring CurrentUserSid() {
    std::string buffer;
    if (!UserSid(&buffer)) return {};
    const auto* user = reinterpret_cast<const TOKEN_USER*>(buffer.data());
    LPWSTR text = nullptr;
    if (!ConvertSidToStringSidW(user->User.Sid, &text)) return {};
    std::wstring sid(text);
    LocalFree(text);
    return sid;
}

PrivateAttributes::PrivateAttributes() {
    const std::wstring sid = CurrentUserSid();
    if (sid.empty()) return;
    // P: not widened by what the parent grants; OICI: inherited inside.
    const std::wstring sddl = L"D:P(A;OICI;FA;;;" + sid + L")";
    if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl.c_str(), SDDL_REVISION_1, &descriptor_,
                                                              nullptr)) {
        descriptor_ = nullptr;
        return;
    }
    attributes_.nLength = sizeof attributes_;
    attributes_.lpSecurityDescriptor = descriptor_;
    attributes_.bInheritHandle = FALSE;
}

PrivateAttributes::~PrivateAttributes() {
    if (descriptor_ != nullptr) LocalFree(descriptor_);
}

bool IsPrivateDirectory(const std::wstring& path) {
    const DWORD attributes = GetFileAttributesW(path.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0 ||
        (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
        return false;
    }
    std::string userBuffer;
    if (!UserSid(&userBuffer)) return false;
    PSID user = reinterpret_cast<const TOKEN_USER*>(userBuffer.data())->User.Sid;

    PSID owner = nullptr;
    PACL dacl = nullptr;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (GetNamedSecurityInfoW(path.c_str(), SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION,
                              &owner, nullptr, &dacl, nullptr, &descriptor) != ERROR_SUCCESS) {
        return false;
    }
    bool trusted = owner != nullptr && (EqualSid(owner, user) || IsWellKnown(owner, WinBuiltinAdministratorsSid));
    // A missing DACL lets everybody in.
    trusted = trusted && dacl != nullptr;
    for (DWORD i = 0; trusted && i < dacl->AceCount; ++i) {
        void* ace = nullptr;
        if (!GetAce(dacl, i, &ace)) {
            trusted = false;
            break;
        }
        const auto* header = static_cast<const ACE_HEADER*>(ace);
        if (header->AceType != ACCESS_ALLOWED_ACE_TYPE) continue; // denials narrow, never widen
        PSID who = &static_cast<ACCESS_ALLOWED_ACE*>(ace)->SidStart;
        trusted = EqualSid(who, user) || IsWellKnown(who, WinLocalSystemSid) ||
                  IsWellKnown(who, WinBuiltinAdministratorsSid) || IsWellKnown(who, WinCreatorOwnerSid);
    }
    LocalFree(descriptor);
    return trusted;
}

namespace {

constexpr DWORD kWriteRights = FILE_WRITE_DATA | FILE_APPEND_DATA | WRITE_DAC | WRITE_OWNER | DELETE | GENERIC_WRITE |
                               GENERIC_ALL | FILE_WRITE_ATTRIBUTES | FILE_WRITE_EA;
constexpr DWORD kReadRights = FILE_READ_DATA | GENERIC_READ | GENERIC_ALL;

bool IsSystemOrAdministrators(PSID sid) {
    return IsWellKnown(sid, WinLocalSystemSid) || IsWellKnown(sid, WinBuiltinAdministratorsSid);
}

// What the access list lets others do that readers forbids; empty if nothing.
std::string AccessRefusal(PACL dacl, PSID user, bool othersMayRead) {
    if (dacl == nullptr) return "open to every user (no access list)";
    for (DWORD i = 0; i < dacl->AceCount; ++i) {
        void* ace = nullptr;
        if (!GetAce(dacl, i, &ace)) return "its access list cannot be read";
        if (static_cast<ACE_HEADER*>(ace)->AceType != ACCESS_ALLOWED_ACE_TYPE) continue; // denials only narrow
        const auto* allowed = static_cast<ACCESS_ALLOWED_ACE*>(ace);
        PSID who = const_cast<DWORD*>(&allowed->SidStart);
        if (EqualSid(who, user) || IsSystemOrAdministrators(who) || IsWellKnown(who, WinCreatorOwnerSid)) continue;
        if ((allowed->Mask & kWriteRights) != 0) return "writable by other users";
        if (!othersMayRead && (allowed->Mask & kReadRights) != 0) return "readable by other users";
    }
    return "";
}

} // namespace

std::string FileTrustRefusal(HANDLE file, FileReaders readers) {
    BY_HANDLE_FILE_INFORMATION info{};
    if (!GetFileInformationByHandle(file, &info) || GetFileType(file) != FILE_TYPE_DISK ||
        (info.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) != 0) {
        return "not a regular file";
    }
    std::string userBuffer;
    if (!UserSid(&userBuffer)) return "cannot tell who runs this process";
    PSID user = reinterpret_cast<const TOKEN_USER*>(userBuffer.data())->User.Sid;
    PSID owner = nullptr;
    PACL dacl = nullptr;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (GetSecurityInfo(file, SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION, &owner, nullptr,
                        &dacl, nullptr, &descriptor) != ERROR_SUCCESS) {
        return "its access settings cannot be read";
    }
    std::string why;
    const bool mine = owner != nullptr && EqualSid(owner, user);
    if (owner == nullptr || (!mine && !IsSystemOrAdministrators(owner))) {
        why = "owned by another user, not by you or the system";
    } else {
        const bool othersMayRead =
            readers == FileReaders::kAnyone || (readers == FileReaders::kOwnerOnlyIfMine && !mine);
        why = AccessRefusal(dacl, user, othersMayRead);
    }
    LocalFree(descriptor);
    return why;
}

bool MakePrivateDirectory(const std::wstring& path) {
    PrivateAttributes attributes;
    if (attributes.Get() == nullptr) return false;
    return CreateDirectoryW(path.c_str(), attributes.Get()) != 0 || GetLastError() == ERROR_ALREADY_EXISTS;
}

} // namespace vorn::windows_platform
