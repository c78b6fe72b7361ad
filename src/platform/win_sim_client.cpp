#include "platform/win_sim_client.h"

#include <winsock2.h>
#include <ws2tcpip.h>

#include <windows.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <string>
#include <vector>

#include "platform/runtime_dir.h"
#include "platform/sim_frame_device.h"
#include "platform/sim_protocol.h"
#include "platform/sim_tcp_protocol.h"
#include "platform/win_security.h"
#include "platform/win_text.h"

namespace vorn::windows_platform {

namespace sp = vorn::sim_protocol;
namespace st = vorn::sim_tcp;

namespace {

constexpr char kSimHardwareId[] = "HID\\VID_0471&PID_485E&REV_0100";
// Listing only asks whether a simulator answers; it does not wait long.
constexpr int kProbeTimeoutMs = 1000;

bool StartWinsock() {
    static const bool started = [] {
        WSADATA data;
        return WSAStartup(MAKEWORD(2, 2), &data) == 0;
    }();
    return started;
}

bool EndsWith(const std::wstring& text, const std::wstring& suffix) {
    return text.size() > suffix.size() && text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}

// The announce file: a regular file (no reparse point), small, read whole.
bool ReadAnnounce(const std::wstring& path, st::Announce* announce) {
    const HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr,
                                    OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (file == INVALID_HANDLE_VALUE) return false;
    BY_HANDLE_FILE_INFORMATION info{};
    char buffer[st::kMaxAnnounceBytes + 1];
    DWORD got = 0;
    const bool ok = GetFileInformationByHandle(file, &info) &&
                    (info.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) == 0 &&
                    GetFileType(file) == FILE_TYPE_DISK && ReadFile(file, buffer, sizeof buffer, &got, nullptr) &&
                    got <= st::kMaxAnnounceBytes;
    CloseHandle(file);
    const bool parsed = ok && st::Announce_Parse(std::string(buffer, got), announce);
    SecureZeroMemory(buffer, sizeof buffer);
    return parsed;
}

bool SetTimeouts(SOCKET s, int ms) {
    const DWORD bound = static_cast<DWORD>(ms);
    return setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, reinterpret_cast<const char*>(&bound), sizeof bound) == 0 &&
           setsockopt(s, SOL_SOCKET, SO_SNDTIMEO, reinterpret_cast<const char*>(&bound), sizeof bound) == 0;
}

// A connect that waits at most ms.
SOCKET ConnectLoopback(std::uint16_t port, int ms) {
    if (!StartWinsock()) return INVALID_SOCKET;
    SOCKET s = WSASocketW(AF_INET, SOCK_STREAM, IPPROTO_TCP, nullptr, 0, WSA_FLAG_NO_HANDLE_INHERIT);
    if (s == INVALID_SOCKET) return s;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    u_long nonBlocking = 1;
    bool connected = ioctlsocket(s, FIONBIO, &nonBlocking) == 0;
    if (connected && connect(s, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        connected = WSAGetLastError() == WSAEWOULDBLOCK;
        if (connected) {
            fd_set writable, failed;
            FD_ZERO(&writable);
            FD_ZERO(&failed);
            FD_SET(s, &writable);
            FD_SET(s, &failed);
            timeval bound{ms / 1000, ms % 1000 * 1000};
            connected = select(0, nullptr, &writable, &failed, &bound) == 1 && FD_ISSET(s, &writable);
        }
    }
    u_long blocking = 0;
    const BOOL noDelay = TRUE;
    if (!connected || ioctlsocket(s, FIONBIO, &blocking) != 0 || !SetTimeouts(s, ms) ||
        setsockopt(s, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&noDelay), sizeof noDelay) != 0) {
        closesocket(s);
        return INVALID_SOCKET;
    }
    return s;
}

bool SendAll(SOCKET s, const std::uint8_t* bytes, std::size_t size) {
    std::size_t done = 0;
    while (done < size) {
        const int sent = send(s, reinterpret_cast<const char*>(bytes + done), static_cast<int>(size - done), 0);
        if (sent <= 0) return false;
        done += static_cast<std::size_t>(sent);
    }
    return true;
}

// One whole frame into in (2 + capacity bytes); *length its body's size.
// Every receive waits at most the socket's bound, the whole frame at most
// twice that.
bool ReceiveFrame(SOCKET s, std::uint8_t* in, std::size_t capacity, std::size_t* length) {
    using Clock = std::chrono::steady_clock;
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(2 * sp::kReplyTimeoutMs);
    std::size_t have = 0, frameLength = 0;
    for (;;) {
        // Never read past the frame: what follows would be a reply out of step.
        const std::size_t want = frameLength == 0 ? 2 - have : 2 + frameLength - have;
        const int got = recv(s, reinterpret_cast<char*>(in + have), static_cast<int>(want), 0);
        if (got <= 0) return false;
        have += static_cast<std::size_t>(got);
        if (frameLength == 0 && have == 2) {
            frameLength = static_cast<std::size_t>(in[0] | in[1] << 8);
            if (frameLength < 1 || frameLength > capacity) return false;
        }
        if (frameLength != 0 && have == 2 + frameLength) break;
        if (Clock::now() >= deadline) return false;
    }
    *length = frameLength;
    return true;
}

// The hello: our token out, the simulator's back.
bool Hello(SOCKET s, const st::Announce& announce) {
    std::uint8_t hello[2 + 1 + st::kTokenBytes];
    hello[0] = 1 + st::kTokenBytes;
    hello[1] = 0;
    hello[2] = st::kOpHello;
    std::memcpy(hello + 3, announce.clientToken, st::kTokenBytes);
    const bool sent = SendAll(s, hello, sizeof hello);
    SecureZeroMemory(hello, sizeof hello);
    std::uint8_t reply[2 + 1 + st::kTokenBytes];
    std::size_t length = 0;
    const bool ok = sent && ReceiveFrame(s, reply, 1 + st::kTokenBytes, &length) && length == 1 + st::kTokenBytes &&
                    reply[2] == sp::kResultDone && st::Token_Equal(reply + 3, announce.serverToken);
    SecureZeroMemory(reply, sizeof reply);
    return ok;
}

SOCKET ConnectAnnounced(const st::Announce& announce, int ms) {
    SOCKET s = ConnectLoopback(announce.port, ms);
    if (s == INVALID_SOCKET) return s;
    if (!Hello(s, announce) || !SetTimeouts(s, sp::kReplyTimeoutMs)) {
        closesocket(s);
        return INVALID_SOCKET;
    }
    return s;
}

class SimTcpDevice final : public linux_platform::SimFrameDevice {
public:
    SimTcpDevice(std::wstring announcePath, const st::Announce& announce, SOCKET s)
        : announcePath_(std::move(announcePath)), announce_(announce), socket_(s) {}
    ~SimTcpDevice() override {
        Disconnect();
        SecureZeroMemory(&announce_, sizeof announce_);
    }

private:
    // A handle stays with the simulated dongle it was opened on: a new
    // simulator at the same name announces new tokens, and the handle fails
    // for good, as a real device's does once unplugged.
    bool Reconnect() {
        st::Announce now;
        if (!ReadAnnounce(announcePath_, &now) || !st::Token_Equal(now.serverToken, announce_.serverToken) ||
            now.port != announce_.port) {
            SecureZeroMemory(&now, sizeof now);
            return false;
        }
        SecureZeroMemory(&now, sizeof now);
        socket_ = ConnectAnnounced(announce_, sp::kReplyTimeoutMs);
        return socket_ != INVALID_SOCKET;
    }

    void Disconnect() {
        if (socket_ != INVALID_SOCKET) closesocket(socket_);
        socket_ = INVALID_SOCKET;
    }

    // One request frame out, one reply frame back. A connection that failed
    // is dropped and made anew by the next call, so a late reply is never
    // taken for the answer to a later request. A request is never repeated:
    // the simulator may have seen it.
    bool Exchange(std::size_t requestLength, std::size_t* replyLength) override {
        out_[0] = static_cast<std::uint8_t>(requestLength & 0xFF);
        out_[1] = static_cast<std::uint8_t>(requestLength >> 8);
        bool done = (socket_ != INVALID_SOCKET || Reconnect()) && SendAll(socket_, out_, 2 + requestLength) &&
                    ReceiveFrame(socket_, in_, sp::kMaxFrame, replyLength) && reply_[0] <= sp::kResultNotReady;
        if (!done) Disconnect();
        SecureZeroMemory(out_, 2 + requestLength); // requests carry access codes and keys
        return done;
    }

    std::wstring announcePath_;
    st::Announce announce_;
    SOCKET socket_;
};

bool SimDirectory(std::wstring* directory) {
    std::string runtime;
    if (!RuntimeDir_Resolve(&runtime)) return false;
    std::wstring wide;
    if (!Utf8ToWide(runtime, &wide)) return false;
    *directory = wide + L"\\" + std::wstring(kSimSocketSubdirectory, kSimSocketSubdirectory + std::strlen(kSimSocketSubdirectory));
    return IsPrivateDirectory(*directory);
}

std::wstring KindSuffix(std::int32_t kind) {
    const char* suffix = kind == kDeviceHid ? sp::kHidSuffix : sp::kDriverSuffix;
    std::string text = std::string(suffix) + st::kAnnounceSuffix;
    return std::wstring(text.begin(), text.end());
}

void CopyText(char* out, std::size_t capacity, const std::string& text) {
    const std::size_t n = std::min(capacity - 1, text.size());
    std::memcpy(out, text.data(), n);
    out[n] = '\0';
}

} // namespace

bool SimTcp_IsSimPath(const char* path) {
    return std::strncmp(path, sp::kPathPrefix, sizeof sp::kPathPrefix - 1) == 0;
}

void SimTcp_List(std::int32_t kind, PlatformDeviceEntry* entries, std::size_t capacity, std::size_t* count) {
    std::wstring directory;
    if (!SimDirectory(&directory)) return;
    const std::wstring suffix = KindSuffix(kind);
    std::vector<std::wstring> names;
    WIN32_FIND_DATAW found;
    const HANDLE search = FindFirstFileW((directory + L"\\*" + suffix).c_str(), &found);
    if (search == INVALID_HANDLE_VALUE) return;
    do {
        // FindFirstFile also matches 8.3 names: check the long name.
        if ((found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0 && EndsWith(found.cFileName, suffix)) {
            names.emplace_back(found.cFileName);
        }
    } while (FindNextFileW(search, &found));
    FindClose(search);
    std::sort(names.begin(), names.end());

    for (const std::wstring& name : names) {
        if (*count >= capacity) break;
        const std::wstring announcePath = directory + L"\\" + name;
        st::Announce announce;
        if (!ReadAnnounce(announcePath, &announce)) continue;
        const SOCKET s = ConnectAnnounced(announce, kProbeTimeoutMs); // a silent one is stale
        SecureZeroMemory(&announce, sizeof announce);
        if (s == INVALID_SOCKET) continue;
        closesocket(s);
        std::string pathText;
        if (!WideToUtf8(announcePath, &pathText)) continue;
        const std::string devicePath = sp::kPathPrefix + pathText;
        if (devicePath.size() >= kPlatformPathCapacity) continue;
        PlatformDeviceEntry& out = entries[(*count)++];
        out.kind = kind;
        CopyText(out.path, sizeof out.path, devicePath);
        CopyText(out.hardwareId, sizeof out.hardwareId, kind == kDeviceHid ? kSimHardwareId : "");
        out.openError = 0;
        out.openErrorText[0] = '\0';
    }
}

std::unique_ptr<linux_platform::OpenDevice> SimTcp_Open(const char* path) {
    if (!SimTcp_IsSimPath(path)) return nullptr;
    std::wstring announcePath;
    if (!Utf8ToWide(path + (sizeof sp::kPathPrefix - 1), &announcePath)) return nullptr;
    // Only what the listing would give: a file of the private directory.
    std::wstring directory;
    if (!SimDirectory(&directory) || announcePath.size() <= directory.size() + 1 ||
        _wcsnicmp(announcePath.c_str(), directory.c_str(), directory.size()) != 0 ||
        announcePath[directory.size()] != L'\\' ||
        announcePath.find_first_of(L"\\/:", directory.size() + 1) != std::wstring::npos) {
        return nullptr;
    }
    st::Announce announce;
    if (!ReadAnnounce(announcePath, &announce)) return nullptr;
    const SOCKET s = ConnectAnnounced(announce, sp::kReplyTimeoutMs);
    if (s == INVALID_SOCKET) {
        SecureZeroMemory(&announce, sizeof announce);
        return nullptr;
    }
    auto device = std::make_unique<SimTcpDevice>(std::move(announcePath), announce, s);
    SecureZeroMemory(&announce, sizeof announce);
    return device;
}

} // namespace vorn::windows_platform
