#include "platform/sim_client.h"

#include <dirent.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <string.h>
#include <string>
#include <vector>

#include "platform/runtime_dir.h"
#include "platform/sim_protocol.h"

namespace vorn::linux_platform {

namespace sp = vorn::sim_protocol;

namespace {

constexpr char kSimHardwareId[] = "HID\\VID_0471&PID_485E&REV_0100";

bool EndsWith(const std::string& text, const char* suffix) {
    const std::size_t n = std::strlen(suffix);
    return text.size() > n && text.compare(text.size() - n, n, suffix) == 0;
}

// Connects to a socket path and checks that the peer runs as this user.
int ConnectSocket(const std::string& socketPath) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (socketPath.size() >= sizeof address.sun_path) return -1;
    std::memcpy(address.sun_path, socketPath.c_str(), socketPath.size() + 1);
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    if (connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        close(fd);
        return -1;
    }
    ucred peer{};
    socklen_t peerLength = sizeof peer;
    if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &peerLength) != 0 || peer.uid != geteuid()) {
        close(fd);
        return -1;
    }
    return fd;
}

using Clock = std::chrono::steady_clock;

// How a transfer on the connection ended. kNotDelivered: the peer closed the
// connection with our request unread (or before it was written), so the
// simulator never saw it and it may go again on a new connection.
enum class Transfer { kDone, kFailed, kNotDelivered };

// Reads exactly size bytes before the deadline.
Transfer ReadFully(int fd, std::uint8_t* buffer, std::size_t size, Clock::time_point deadline) {
    std::size_t done = 0;
    while (done < size) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        if (left.count() <= 0) return Transfer::kFailed;
        pollfd waiting{fd, POLLIN, 0};
        const int ready = poll(&waiting, 1, static_cast<int>(left.count()));
        if (ready < 0 && errno == EINTR) continue;
        if (ready <= 0) return Transfer::kFailed;
        const ssize_t got = recv(fd, buffer + done, size - done, 0);
        if (got < 0 && errno == EINTR) continue;
        // A Unix socket reports ECONNRESET when its peer closed with data unread.
        if (got < 0 && errno == ECONNRESET && done == 0) return Transfer::kNotDelivered;
        if (got <= 0) return Transfer::kFailed;
        done += static_cast<std::size_t>(got);
    }
    return Transfer::kDone;
}

Transfer WriteFully(int fd, const std::uint8_t* buffer, std::size_t size) {
    std::size_t done = 0;
    while (done < size) {
        const ssize_t sent = send(fd, buffer + done, size - done, MSG_NOSIGNAL);
        if (sent < 0 && errno == EINTR) continue;
        if (sent < 0 && (errno == EPIPE || errno == ECONNRESET)) return Transfer::kNotDelivered;
        if (sent <= 0) return Transfer::kFailed;
        done += static_cast<std::size_t>(sent);
    }
    return Transfer::kDone;
}

// Between exchanges nothing may arrive: readable data is a late reply and a
// hang-up a closed peer. Either way the connection is no longer usable.
bool IsQuiet(int fd) {
    pollfd state{fd, POLLIN, 0};
    return poll(&state, 1, 0) == 0;
}

// Identifies one plugging-in of a simulated dongle: unplugging removes its
// socket and plugging in makes a new one at the same path. Inode numbers may
// be reused at once, so the creation time counts too.
struct SocketIdentity {
    dev_t device = 0;
    ino_t inode = 0;
    timespec changed{};

    bool operator==(const SocketIdentity& other) const {
        return device == other.device && inode == other.inode && changed.tv_sec == other.changed.tv_sec &&
               changed.tv_nsec == other.changed.tv_nsec;
    }
};

bool IdentifySocket(const std::string& path, SocketIdentity* identity) {
    struct stat info {};
    if (lstat(path.c_str(), &info) != 0 || !S_ISSOCK(info.st_mode)) return false;
    *identity = SocketIdentity{info.st_dev, info.st_ino, info.st_ctim};
    return true;
}

class SimDevice final : public OpenDevice {
public:
    SimDevice(std::string socketPath, int fd, SocketIdentity identity)
        : socketPath_(std::move(socketPath)), fd_(fd), identity_(identity) {}
    ~SimDevice() override { Disconnect(); }

    bool SendFeature(const std::uint8_t* report, std::size_t size) override {
        if (size < 1 || size > sp::kMaxReport) return false;
        request_[0] = sp::kOpSetFeature;
        std::memcpy(request_ + 1, report, size);
        std::size_t replyLength = 0;
        if (!Exchange(1 + size, &replyLength)) return false;
        return replyLength == 1 && reply_[0] == sp::kResultDone;
    }

    FeatureReadResult GetFeature(std::uint8_t* buffer, std::size_t size, std::size_t* received) override {
        if (size < 1 || size > sp::kMaxReport) return FeatureReadResult::kFailed;
        request_[0] = sp::kOpGetFeature;
        request_[1] = buffer[0];
        request_[2] = static_cast<std::uint8_t>(size & 0xFF);
        request_[3] = static_cast<std::uint8_t>(size >> 8);
        std::size_t replyLength = 0;
        if (!Exchange(4, &replyLength)) return FeatureReadResult::kFailed;
        if (reply_[0] == sp::kResultNotReady && replyLength == 1) return FeatureReadResult::kNotReady;
        if (reply_[0] != sp::kResultDone) return FeatureReadResult::kFailed;
        const std::size_t reportLength = replyLength - 1;
        // The report must fit the buffer and be the report asked for.
        if (reportLength < 1 || reportLength > size || reply_[1] != buffer[0]) {
            return FeatureReadResult::kFailed;
        }
        std::memcpy(buffer, reply_ + 1, reportLength);
        *received = reportLength;
        return FeatureReadResult::kDone;
    }

    bool IoControl(std::uint32_t code, const std::uint8_t* input, std::size_t inputSize,
                   std::uint8_t* output, std::size_t outputCapacity, std::size_t* returned) override {
        if (inputSize > sp::kMaxIoBytes || outputCapacity > sp::kMaxIoBytes) return false;
        request_[0] = sp::kOpIoControl;
        for (int i = 0; i < 4; ++i) request_[1 + i] = static_cast<std::uint8_t>(code >> (8 * i));
        request_[5] = static_cast<std::uint8_t>(outputCapacity & 0xFF);
        request_[6] = static_cast<std::uint8_t>(outputCapacity >> 8);
        if (inputSize > 0) std::memcpy(request_ + 7, input, inputSize);
        std::size_t replyLength = 0;
        if (!Exchange(7 + inputSize, &replyLength) || reply_[0] != sp::kResultDone) return false;
        const std::size_t outputLength = replyLength - 1;
        if (outputLength > outputCapacity) return false;
        if (outputLength > 0) std::memcpy(output, reply_ + 1, outputLength);
        *returned = outputLength;
        return true;
    }

private:
    // A handle stays with the dongle it was opened on: once that dongle was
    // unplugged, its handle fails for good, as a real device's does.
    bool Reconnect() {
        SocketIdentity now;
        if (!IdentifySocket(socketPath_, &now) || !(now == identity_)) return false;
        fd_ = ConnectSocket(socketPath_);
        return fd_ >= 0;
    }

    void Disconnect() {
        if (fd_ >= 0) close(fd_);
        fd_ = -1;
    }

    // One request frame out, one reply frame back. A connection that failed or
    // fell out of step is dropped and made anew by the next call: a late reply
    // must never be taken for the answer to a later request.
    bool Exchange(std::size_t requestLength, std::size_t* replyLength) {
        // A request the simulator provably never read goes once more on a new
        // connection; anything it may have seen is never repeated.
        for (int attempt = 0; attempt < 2; ++attempt) {
            if (fd_ >= 0 && !IsQuiet(fd_)) Disconnect();
            if (fd_ < 0 && !Reconnect()) return false;
            const Transfer result = ExchangeOnce(requestLength, replyLength);
            if (result == Transfer::kDone) return true;
            Disconnect();
            if (result != Transfer::kNotDelivered) return false;
        }
        return false;
    }

    Transfer ExchangeOnce(std::size_t requestLength, std::size_t* replyLength) {
        std::uint8_t frame[2 + sp::kMaxFrame];
        frame[0] = static_cast<std::uint8_t>(requestLength & 0xFF);
        frame[1] = static_cast<std::uint8_t>(requestLength >> 8);
        std::memcpy(frame + 2, request_, requestLength);
        const Transfer sent = WriteFully(fd_, frame, 2 + requestLength);
        explicit_bzero(frame, sizeof frame); // requests carry access codes and keys
        if (sent != Transfer::kDone) return sent;

        std::uint8_t length[2];
        const Transfer begun = ReadFully(fd_, length, 1, Deadline());
        if (begun != Transfer::kDone) return begun;
        if (ReadFully(fd_, length + 1, 1, Deadline()) != Transfer::kDone) return Transfer::kFailed;
        const std::size_t n = static_cast<std::size_t>(length[0] | length[1] << 8);
        if (n < 1 || n > sp::kMaxFrame || ReadFully(fd_, reply_, n, Deadline()) != Transfer::kDone) {
            return Transfer::kFailed;
        }
        if (reply_[0] > sp::kResultNotReady) return Transfer::kFailed;
        *replyLength = n;
        return Transfer::kDone;
    }

    static Clock::time_point Deadline() { return Clock::now() + std::chrono::milliseconds(sp::kReplyTimeoutMs); }

    std::string socketPath_;
    int fd_;
    SocketIdentity identity_;
    std::uint8_t request_[sp::kMaxFrame];
    std::uint8_t reply_[sp::kMaxFrame];
};

bool SimDirectory(std::string* directory) {
    std::string runtime;
    if (!RuntimeDir_Resolve(&runtime)) return false;
    *directory = runtime + "/" + kSimSocketSubdirectory;
    return RuntimeDir_IsPrivate(*directory);
}

bool IsSocket(const std::string& path) {
    struct stat info {};
    return lstat(path.c_str(), &info) == 0 && S_ISSOCK(info.st_mode);
}

void CopyText(char* out, std::size_t capacity, const std::string& text) {
    const std::size_t n = std::min(capacity - 1, text.size());
    std::memcpy(out, text.data(), n);
    out[n] = '\0';
}

} // namespace

bool SimClient_IsSimPath(const char* path) {
    return std::strncmp(path, sp::kPathPrefix, sizeof sp::kPathPrefix - 1) == 0;
}

void SimClient_List(std::int32_t kind, PlatformDeviceEntry* entries, std::size_t capacity,
                    std::size_t* count) {
    std::string directory;
    if (!SimDirectory(&directory)) return;
    DIR* dir = opendir(directory.c_str());
    if (dir == nullptr) return;
    const char* suffix = kind == kDeviceHid ? sp::kHidSuffix : sp::kDriverSuffix;
    std::vector<std::string> names;
    while (const dirent* entry = readdir(dir)) {
        if (EndsWith(entry->d_name, suffix)) names.emplace_back(entry->d_name);
    }
    closedir(dir);
    std::sort(names.begin(), names.end());

    for (const std::string& name : names) {
        if (*count >= capacity) break;
        const std::string socketPath = directory + "/" + name;
        const std::string devicePath = sp::kPathPrefix + socketPath;
        if (devicePath.size() >= kPlatformPathCapacity || !IsSocket(socketPath)) continue;
        const int probe = ConnectSocket(socketPath); // a refused socket is a stale one
        if (probe < 0) continue;
        close(probe);
        PlatformDeviceEntry& out = entries[(*count)++];
        out.kind = kind;
        CopyText(out.path, sizeof out.path, devicePath);
        CopyText(out.hardwareId, sizeof out.hardwareId, kind == kDeviceHid ? kSimHardwareId : "");
        out.openError = 0; // a socket that accepts a connection is usable
        out.openErrorText[0] = '\0';
    }
}

std::unique_ptr<OpenDevice> SimClient_Open(const char* path) {
    if (!SimClient_IsSimPath(path)) return nullptr;
    const std::string socketPath = path + (sizeof sp::kPathPrefix - 1);
    if (socketPath.empty() || socketPath[0] != '/') return nullptr;
    SocketIdentity identity;
    if (!IdentifySocket(socketPath, &identity)) return nullptr;
    const int fd = ConnectSocket(socketPath);
    if (fd < 0) return nullptr;
    return std::make_unique<SimDevice>(socketPath, fd, identity);
}

} // namespace vorn::linux_platform
