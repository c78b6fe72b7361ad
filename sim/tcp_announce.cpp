#include "sim/tcp_announce.h"

#include <sys/random.h>

#ifdef _WIN32
#include <windows.h>
#include <sddl.h>
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <cerrno>
#include <cstring>

#include "platform/runtime_dir.h"
#include "platform/sim_protocol.h"

namespace vorn::sim {

namespace st = vorn::sim_tcp;

namespace {

#ifdef _WIN32
constexpr char kSeparator = '\\';

std::wstring Widen(const std::string& text) {
    const int n = MultiByteToWideChar(CP_UTF8, 0, text.c_str(), -1, nullptr, 0);
    if (n <= 1) return {};
    std::wstring wide(static_cast<std::size_t>(n - 1), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, text.c_str(), -1, wide.data(), n);
    return wide;
}

std::string LastError(const std::string& what) { return what + ": Windows error " + std::to_string(GetLastError()); }

// A protected DACL: this user alone.
PSECURITY_DESCRIPTOR PrivateDescriptor() {
    HANDLE token = nullptr;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) return nullptr;
    alignas(TOKEN_USER) std::uint8_t buffer[256];
    DWORD size = 0;
    const bool ok = GetTokenInformation(token, TokenUser, buffer, sizeof buffer, &size) != 0;
    CloseHandle(token);
    LPWSTR sid = nullptr;
    if (!ok || !ConvertSidToStringSidW(reinterpret_cast<TOKEN_USER*>(buffer)->User.Sid, &sid)) return nullptr;
    const std::wstring sddl = std::wstring(L"D:P(A;OICI;FA;;;") + sid + L")";
    LocalFree(sid);
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl.c_str(), SDDL_REVISION_1, &descriptor, nullptr)) {
        return nullptr;
    }
    return descriptor;
}

bool MakeDirectory(const std::string& path, std::string* error) {
    PSECURITY_DESCRIPTOR descriptor = PrivateDescriptor();
    if (descriptor == nullptr) {
        *error = LastError("security settings");
        return false;
    }
    SECURITY_ATTRIBUTES attributes{sizeof attributes, descriptor, FALSE};
    const bool made = CreateDirectoryW(Widen(path).c_str(), &attributes) != 0 || GetLastError() == ERROR_ALREADY_EXISTS;
    if (!made) *error = LastError(path);
    LocalFree(descriptor);
    return made;
}

bool WriteNew(const std::string& temporary, const std::string& text, std::string* error) {
    PSECURITY_DESCRIPTOR descriptor = PrivateDescriptor();
    if (descriptor == nullptr) {
        *error = LastError("security settings");
        return false;
    }
    SECURITY_ATTRIBUTES attributes{sizeof attributes, descriptor, FALSE};
    const HANDLE file = CreateFileW(Widen(temporary).c_str(), GENERIC_WRITE, 0, &attributes, CREATE_NEW,
                                    FILE_ATTRIBUTE_NORMAL, nullptr);
    LocalFree(descriptor);
    if (file == INVALID_HANDLE_VALUE) {
        *error = LastError(temporary);
        return false;
    }
    DWORD written = 0;
    bool ok = WriteFile(file, text.data(), static_cast<DWORD>(text.size()), &written, nullptr) &&
              written == text.size() && FlushFileBuffers(file);
    if (!ok) *error = LastError(temporary);
    CloseHandle(file);
    return ok;
}

bool Rename(const std::string& from, const std::string& to, std::string* error) {
    if (MoveFileExW(Widen(from).c_str(), Widen(to).c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
        return true;
    }
    *error = LastError(to);
    return false;
}

void Remove(const std::string& path) { DeleteFileW(Widen(path).c_str()); }
#else
constexpr char kSeparator = '/';

std::string Errno(const std::string& what) { return what + ": " + std::strerror(errno); }

bool MakeDirectory(const std::string& path, std::string* error) {
    if (mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) {
        *error = Errno(path);
        return false;
    }
    return true;
}

bool WriteNew(const std::string& temporary, const std::string& text, std::string* error) {
    const int fd = open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) {
        *error = Errno(temporary);
        return false;
    }
    std::size_t done = 0;
    bool ok = fchmod(fd, 0600) == 0;
    while (ok && done < text.size()) {
        const ssize_t n = write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) continue;
        ok = n > 0;
        if (ok) done += static_cast<std::size_t>(n);
    }
    ok = ok && fsync(fd) == 0;
    if (!ok) *error = Errno(temporary);
    close(fd);
    return ok;
}

bool Rename(const std::string& from, const std::string& to, std::string* error) {
    if (rename(from.c_str(), to.c_str()) == 0) return true;
    *error = Errno(to);
    return false;
}

void Remove(const std::string& path) { unlink(path.c_str()); }
#endif

std::string Hex(const std::uint8_t* bytes, std::size_t size) {
    static const char digits[] = "0123456789abcdef";
    std::string text;
    for (std::size_t i = 0; i < size; ++i) {
        text.push_back(digits[bytes[i] >> 4]);
        text.push_back(digits[bytes[i] & 0x0F]);
    }
    return text;
}

bool Random(std::uint8_t* buffer, std::size_t size) {
    std::size_t done = 0;
    while (done < size) {
        const ssize_t got = getrandom(buffer + done, size - done, 0);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) return false;
        done += static_cast<std::size_t>(got);
    }
    return true;
}

} // namespace

bool TcpAnnounce_Path(const SimConfig& config, std::string* path, std::string* error) {
    std::string runtime;
    if (!RuntimeDir_Resolve(&runtime, error)) return false;
    const std::string directory = runtime + kSeparator + kSimSocketSubdirectory;
    if (!MakeDirectory(directory, error)) return false;
    if (!RuntimeDir_IsPrivate(directory)) {
        *error = directory + ": not a directory of this user closed to everybody else";
        return false;
    }
    *path = directory + kSeparator + config.name +
            (config.kind == DongleKind::kHid ? sim_protocol::kHidSuffix : sim_protocol::kDriverSuffix) +
            st::kAnnounceSuffix;
    return true;
}

bool TcpAnnounce_NewTokens(st::Announce* announce, std::string* error) {
    if (Random(announce->clientToken, st::kTokenBytes) && Random(announce->serverToken, st::kTokenBytes)) return true;
    *error = "no random tokens from the system";
    return false;
}

bool TcpAnnounce_Write(const std::string& path, const st::Announce& announce, std::string* error) {
    std::uint8_t suffix[8];
    if (!Random(suffix, sizeof suffix)) {
        *error = "no random name from the system";
        return false;
    }
    const std::size_t slash = path.find_last_of(kSeparator);
    const std::string temporary = path.substr(0, slash + 1) + "." + path.substr(slash + 1) + "." +
                                  Hex(suffix, sizeof suffix) + ".tmp";
    std::string text = st::Announce_Format(announce);
    bool ok = WriteNew(temporary, text, error);
    explicit_bzero(text.data(), text.size());
    if (ok && !Rename(temporary, path, error)) ok = false;
    if (!ok) Remove(temporary);
    return ok;
}

void TcpAnnounce_Remove(const std::string& path) { Remove(path); }

} // namespace vorn::sim
