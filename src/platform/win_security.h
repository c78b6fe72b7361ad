// Access settings of what we create on Windows: directories and files that
// only this user (and the system itself) may open, and the check that a
// directory we are to trust is of that kind.
#pragma once

#include <windows.h>

#include <string>

namespace vorn::windows_platform {

// Security attributes granting this user full access and nobody else any
// (a protected DACL; inheritable to what is created inside a directory).
class PrivateAttributes {
public:
    PrivateAttributes();
    ~PrivateAttributes();
    PrivateAttributes(const PrivateAttributes&) = delete;
    PrivateAttributes& operator=(const PrivateAttributes&) = delete;
    // nullptr when the settings could not be made: the caller then refuses.
    SECURITY_ATTRIBUTES* Get() { return descriptor_ != nullptr ? &attributes_ : nullptr; }

private:
    PSECURITY_DESCRIPTOR descriptor_ = nullptr;
    SECURITY_ATTRIBUTES attributes_{};
};

// The SID of the process's user as text ("S-1-5-21-..."); empty on failure.
std::wstring CurrentUserSid();

// True when path is a real directory (no reparse point) owned by this user
// (or the Administrators group, which owns what an elevated user creates)
// whose DACL lets nobody but this user, the system and the administrators in.
bool IsPrivateDirectory(const std::wstring& path);

// CreateDirectoryW with PrivateAttributes; true when it was made or exists.
bool MakePrivateDirectory(const std::wstring& path);

// Who besides the owner may read a file that is to be trusted.
enum class FileReaders {
    kAnyone,           // a public key: nobody else may change it
    kOwnerOnly,        // a private key: nobody else may read it either
    kOwnerOnlyIfMine,  // a settings profile: one of the system's may be read by all
};

// Why an open file (opened with READ_CONTROL, links not followed) may not be
// trusted; empty when it may. Trusted: a regular disk file owned by this user
// (or the system or the administrators) that nobody else may change, nor
// read as readers says.
std::string FileTrustRefusal(HANDLE file, FileReaders readers);

} // namespace vorn::windows_platform
