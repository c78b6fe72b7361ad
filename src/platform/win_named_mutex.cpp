#include "platform/win_named_mutex.h"

#include <windows.h>
#include <sddl.h>

#include <cstring>
#include <mutex>

#include "platform/sim_protocol.h"
#include "platform/win_text.h"

namespace vorn::windows_platform {

namespace {

// Everybody: wait on it (SYNCHRONIZE) and release it (MUTEX_MODIFY_STATE).
// OWNER RIGHTS with the same mask takes the creator's implicit right to
// rewrite the DACL away.
constexpr wchar_t kLockSddl[] = L"D:(A;;0x00100001;;;WD)(A;;0x00100001;;;OW)";
constexpr DWORD kLockAccess = SYNCHRONIZE | MUTEX_MODIFY_STATE;
constexpr wchar_t kLocalPrefix[] = L"Local\\VornSim!";

struct LockSecurity {
    std::once_flag once;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    SECURITY_ATTRIBUTES attributes{};
};

LockSecurity& TheSecurity() {
    static LockSecurity security;
    return security;
}

SECURITY_ATTRIBUTES* PreparedAttributes() {
    LockSecurity& security = TheSecurity();
    std::call_once(security.once, [&security] {
        if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(kLockSddl, SDDL_REVISION_1, &security.descriptor,
                                                                  nullptr)) {
            security.descriptor = nullptr;
            return;
        }
        security.attributes.nLength = sizeof security.attributes;
        security.attributes.lpSecurityDescriptor = security.descriptor;
        security.attributes.bInheritHandle = FALSE;
    });
    return security.descriptor != nullptr ? &security.attributes : nullptr;
}

bool IsSimPath(const char* path) {
    return std::strncmp(path, sim_protocol::kPathPrefix, sizeof sim_protocol::kPathPrefix - 1) == 0;
}

HANDLE ToHandle(LockHandle lock) { return reinterpret_cast<HANDLE>(static_cast<std::intptr_t>(lock)); }

} // namespace

bool NamedMutex_Prepare() { return PreparedAttributes() != nullptr; }

std::wstring NamedMutex_ObjectName(const char* path, const char* name) {
    std::wstring wide;
    if (path == nullptr) return {};
    if (IsSimPath(path)) {
        // A backslash would name a directory of the object namespace.
        if (!Utf8ToWide(path, &wide)) return {};
        for (wchar_t& c : wide) {
            if (c == L'\\') c = L'/';
        }
        wide = kLocalPrefix + wide;
    } else {
        if (name == nullptr || !Utf8ToWide(name, &wide)) return {};
        const std::size_t afterPrefix = wide.find(L'\\');
        if (afterPrefix == std::wstring::npos) return {};
        for (std::size_t i = afterPrefix + 1; i < wide.size(); ++i) {
            if (wide[i] == L'\\') wide[i] = L'/';
        }
    }
    if (wide.size() >= MAX_PATH) return {};
    return wide;
}

LockHandle NamedMutex_Create(const char* path, const char* name) {
    const std::wstring objectName = NamedMutex_ObjectName(path, name);
    if (objectName.empty()) return kNoLock;
    // A simulator's lock is this user's alone; the default DACL says so.
    SECURITY_ATTRIBUTES* attributes = IsSimPath(path) ? nullptr : PreparedAttributes();
    if (!IsSimPath(path) && attributes == nullptr) return kNoLock;
    // Only the rights the lock needs, so that an existing lock made by
    // another user's process opens too.
    HANDLE mutex = CreateMutexExW(attributes, objectName.c_str(), 0, kLockAccess);
    if (mutex == nullptr) return kNoLock;
    return static_cast<LockHandle>(reinterpret_cast<std::intptr_t>(mutex));
}

LockWaitResult NamedMutex_WaitFor(LockHandle lock, std::uint32_t boundMs) {
    if (lock == kNoLock) return LockWaitResult::kFailed;
    switch (WaitForSingleObject(ToHandle(lock), boundMs)) {
    case WAIT_OBJECT_0: return LockWaitResult::kAcquired;
    case WAIT_ABANDONED: return LockWaitResult::kAbandoned;
    case WAIT_TIMEOUT: return LockWaitResult::kBusy;
    default: return LockWaitResult::kFailed;
    }
}

LockWaitResult NamedMutex_Wait(LockHandle lock) { return NamedMutex_WaitFor(lock, kLockWaitBoundMs); }

void NamedMutex_Release(LockHandle lock) {
    if (lock != kNoLock) ReleaseMutex(ToHandle(lock));
}

void NamedMutex_Close(LockHandle lock) {
    if (lock != kNoLock) CloseHandle(ToHandle(lock));
}

} // namespace vorn::windows_platform
