#include "platform/sim_client.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <mutex>
#include <string.h>
#include <string>
#include <vector>

#include "platform/named_lock.h"
#include "platform/runtime_dir.h"
#include "platform/sim_frame_device.h"
#include "platform/sim_protocol.h"

namespace vorn::linux_platform {

namespace sp = vorn::sim_protocol;

namespace {

constexpr char kSimHardwareId[] = "HID\\VID_0471&PID_485E&REV_0100";

bool EndsWith(const std::string& text, const char* suffix) {
    const std::size_t n = std::strlen(suffix);
    return text.size() > n && text.compare(text.size() - n, n, suffix) == 0;
}

bool MakeAddress(const std::string& socketPath, sockaddr_un* address) {
    *address = sockaddr_un{};
    address->sun_family = AF_UNIX;
    if (socketPath.size() >= sizeof address->sun_path) return false;
    std::memcpy(address->sun_path, socketPath.c_str(), socketPath.size() + 1);
    return true;
}

bool PeerIsThisUser(int fd) {
    ucred peer{};
    socklen_t peerLength = sizeof peer;
    return getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &peerLength) == 0 && peer.uid == geteuid();
}

bool SetTimeout(int fd, int option, std::chrono::milliseconds left) {
    const auto ms = std::max<std::int64_t>(1, left.count());
    const timeval bound{static_cast<time_t>(ms / 1000), static_cast<suseconds_t>(ms % 1000 * 1000)};
    return setsockopt(fd, SOL_SOCKET, option, &bound, sizeof bound) == 0;
}

using Clock = std::chrono::steady_clock;

// Connects to a socket path and checks that the peer runs as this user.
// Every wait on the connection has the reply's bound, set on the socket
// itself so that the common path costs no extra system call: the connect
// (a simulator whose backlog is full), each send and each receive. A Unix
// socket cannot complete a connect in the background (a non-blocking one
// fails at once with EAGAIN when the backlog is full), so the bounded wait
// is the kernel's, under the send time-out.
int ConnectSocket(const std::string& socketPath) {
    sockaddr_un address;
    if (!MakeAddress(socketPath, &address)) return -1;
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    const auto bound = std::chrono::milliseconds(sp::kReplyTimeoutMs);
    const Clock::time_point deadline = Clock::now() + bound;
    bool connected = SetTimeout(fd, SO_RCVTIMEO, bound);
    while (connected) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        if (left.count() <= 0 || !SetTimeout(fd, SO_SNDTIMEO, left)) {
            connected = false;
        } else if (connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0) {
            break;
        } else if (errno != EINTR) {
            connected = false; // refused, or EAGAIN: the backlog stayed full for the whole bound
        }
    }
    if (!connected || !SetTimeout(fd, SO_SNDTIMEO, bound) || !PeerIsThisUser(fd)) {
        close(fd);
        return -1;
    }
    return fd;
}

// A connection the listing made to see a socket live, kept for the open
// that follows: a listing connects to each simulated dongle once.
struct KeptConnection {
    std::string socketPath;
    int fd = -1;
    struct stat socket {}; // the socket file it was made to
};

std::mutex keptMutex;
std::vector<KeptConnection> kept; // guarded by keptMutex

void CloseKept(const char* suffix) {
    std::lock_guard guard(keptMutex);
    std::erase_if(kept, [suffix](const KeptConnection& k) {
        if (!EndsWith(k.socketPath, suffix)) return false;
        close(k.fd);
        return true;
    });
}

void Keep(const std::string& socketPath, int fd, const struct stat& socketFile) {
    std::lock_guard guard(keptMutex);
    kept.push_back(KeptConnection{socketPath, fd, socketFile});
}

// The kept connection to a socket, -1 when there is none; *socketFile the
// socket file it was made to.
int TakeKept(const std::string& socketPath, struct stat* socketFile) {
    std::lock_guard guard(keptMutex);
    for (auto k = kept.begin(); k != kept.end(); ++k) {
        if (k->socketPath != socketPath) continue;
        const int fd = k->fd;
        *socketFile = k->socket;
        kept.erase(k);
        return fd;
    }
    return -1;
}

// A connection made without waiting becomes one an open uses: blocking,
// with the reply's bound on every wait.
bool MakeUsable(int fd) {
    const auto bound = std::chrono::milliseconds(sp::kReplyTimeoutMs);
    return fcntl(fd, F_SETFL, 0) == 0 && SetTimeout(fd, SO_RCVTIMEO, bound) && SetTimeout(fd, SO_SNDTIMEO, bound);
}

// Whether something listens on the socket, without waiting: a full backlog
// still is a live simulator (opening it then waits under the bound). A
// connection made is kept for the open that follows; socketFile is what
// lstat() found at the path before.
bool SocketIsLive(const std::string& socketPath, const struct stat& socketFile) {
    sockaddr_un address;
    if (!MakeAddress(socketPath, &address)) return false;
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) return false;
    int result = connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address);
    while (result != 0 && errno == EINTR) {
        result = connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address);
    }
    if (result == 0 && PeerIsThisUser(fd) && MakeUsable(fd)) {
        Keep(socketPath, fd, socketFile);
        return true;
    }
    const bool live = result != 0 && errno == EAGAIN;
    close(fd);
    return live;
}

// How a transfer on the connection ended. kNotDelivered: the peer closed the
// connection with our request unread (or before it was written), so the
// simulator never saw it and it may go again on a new connection.
enum class Transfer { kDone, kFailed, kNotDelivered };

// Sends the whole buffer; every send waits at most the socket's bound.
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

class SimDevice final : public SimFrameDevice {
public:
    SimDevice(std::string socketPath, int fd, SocketIdentity identity)
        : socketPath_(std::move(socketPath)), fd_(fd), identity_(identity) {}
    ~SimDevice() override { Disconnect(); }

private:
    // A handle stays with the dongle it was opened on: once that dongle was
    // unplugged, its handle fails for good, as a real device's does.
    // A dongle found gone says so with ENODEV, as hidraw does for an unplugged node.
    bool Reconnect() {
        SocketIdentity now;
        if (!IdentifySocket(socketPath_, &now) || !(now == identity_)) {
            errno = ENODEV;
            return false;
        }
        fd_ = ConnectSocket(socketPath_);
        if (fd_ < 0 && errno == ENOENT) errno = ENODEV;
        return fd_ >= 0;
    }

    void Disconnect() {
        if (fd_ >= 0) close(fd_);
        fd_ = -1;
    }

    // One request frame out, one reply frame back. A connection that failed or
    // fell out of step is dropped and made anew by the next call: a late reply
    // must never be taken for the answer to a later request.
    bool Exchange(std::size_t requestLength, std::size_t* replyLength) override {
        // A request the simulator provably never read goes once more on a new
        // connection; anything it may have seen is never repeated. A peer
        // that hung up between calls shows as such when the request is sent.
        out_[0] = static_cast<std::uint8_t>(requestLength & 0xFF);
        out_[1] = static_cast<std::uint8_t>(requestLength >> 8);
        bool done = false;
        for (int attempt = 0; attempt < 2 && !done; ++attempt) {
            if (fd_ < 0 && !Reconnect()) break;
            const Transfer result = ExchangeOnce(requestLength, replyLength);
            done = result == Transfer::kDone;
            if (!done) Disconnect();
            if (result == Transfer::kFailed) break;
        }
        explicit_bzero(out_, 2 + requestLength); // requests carry access codes and keys
        // A connection closed under a request because the dongle was
        // unplugged is told apart from a failure: its socket is gone.
        if (!done && errno != ETIMEDOUT && errno != ENODEV) {
            SocketIdentity now;
            if (!IdentifySocket(socketPath_, &now) || !(now == identity_)) errno = ENODEV;
        }
        return done;
    }

    // The common path is one send and one receive: the reply frame comes in
    // one piece. Anything beyond that one frame is a reply out of step.
    Transfer ExchangeOnce(std::size_t requestLength, std::size_t* replyLength) {
        const Transfer sent = WriteFully(fd_, out_, 2 + requestLength);
        if (sent != Transfer::kDone) return sent;
        std::size_t have = 0;
        std::size_t frameLength = 0; // 0 until the length bytes arrived
        Clock::time_point deadline{};
        for (;;) {
            // A reply not begun within the socket's bound fails (EAGAIN).
            const ssize_t got = recv(fd_, in_ + have, sizeof in_ - have, 0);
            if (got < 0 && errno == EINTR) continue;
            // A Unix socket reports ECONNRESET when its peer closed with data unread.
            if (got < 0 && errno == ECONNRESET && have == 0) return Transfer::kNotDelivered;
            // The socket's bound ran out: the dongle did not answer in time
            // (a stopped simulator), which the link reports as such.
            if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return TimedOut();
            if (got <= 0) return Transfer::kFailed;
            have += static_cast<std::size_t>(got);
            if (frameLength == 0 && have >= 2) {
                frameLength = static_cast<std::size_t>(in_[0] | in_[1] << 8);
                if (frameLength < 1 || frameLength > sp::kMaxFrame) return Transfer::kFailed;
            }
            if (frameLength != 0 && have >= 2 + frameLength) break;
            // The rest of a reply that has begun is due within the bound too.
            if (deadline == Clock::time_point{}) deadline = Clock::now() + std::chrono::milliseconds(sp::kReplyTimeoutMs);
            if (Clock::now() >= deadline) return TimedOut();
        }
        if (have != 2 + frameLength || reply_[0] > sp::kResultNotReady) return Transfer::kFailed;
        *replyLength = frameLength;
        return Transfer::kDone;
    }

    static Transfer TimedOut() {
        errno = ETIMEDOUT;
        return Transfer::kFailed;
    }

    std::string socketPath_;
    int fd_;
    SocketIdentity identity_;
};

// The simulator's socket directory. False when there is none to list: no
// runtime directory, or a socket directory that is not private (then
// *refusal says which and why). A missing socket directory is no refusal:
// no simulator ran yet.
bool SimDirectory(std::string* directory, std::string* refusal) {
    std::string runtime;
    if (!RuntimeDir_Resolve(&runtime, refusal)) {
        *directory = "/tmp/vorn-" + std::to_string(geteuid());
        return false;
    }
    *directory = runtime + "/" + kSimSocketSubdirectory;
    struct stat info {};
    if (lstat(directory->c_str(), &info) != 0 && errno == ENOENT) return false;
    const std::string why = RuntimeDir_Refusal(*directory);
    if (why.empty()) return true;
    *refusal = *directory + " refused: " + why;
    return false;
}

bool IsSocket(const std::string& path, struct stat* info) {
    return lstat(path.c_str(), info) == 0 && S_ISSOCK(info->st_mode);
}

void CopyText(char* out, std::size_t capacity, const std::string& text) {
    const std::size_t n = std::min(capacity - 1, text.size());
    std::memcpy(out, text.data(), n);
    out[n] = '\0';
}

// A directory refused for the simulator's sockets is listed as one device
// that cannot be used, so that a user whose runtime directory another user
// took hears why no simulated dongle shows up. Listed with the HID devices
// only, so that it is said once.
void ListRefusedDirectory(const std::string& directory, const std::string& refusal, PlatformDeviceEntry* entries,
                          std::size_t capacity, std::size_t* count) {
    if (*count >= capacity) return;
    PlatformDeviceEntry& out = entries[(*count)++];
    out.kind = kDeviceHid;
    CopyText(out.path, sizeof out.path, sp::kPathPrefix + directory);
    CopyText(out.hardwareId, sizeof out.hardwareId, kSimHardwareId);
    out.openError = ENOTDIR; // no usable directory; not a node the udev rule could admit
    CopyText(out.openErrorText, sizeof out.openErrorText, "no simulated dongle can be reached: " + refusal);
}

// A HID dongle is used under its lock file; one that would be refused (a
// link, another owner, a hard link) makes the dongle unusable, and the
// listing names the file and why instead of a bare "could not be opened".
void NoteRefusedLockFile(const std::string& socketPath, PlatformDeviceEntry* out) {
    const std::string lockPath = socketPath + kLockFileSuffix;
    struct stat info {};
    if (lstat(lockPath.c_str(), &info) != 0) return; // made when first used
    const std::string why = PrivateLockFile_Refusal(info);
    if (why.empty()) return;
    out->openError = ENOLCK;
    CopyText(out->openErrorText, sizeof out->openErrorText, "its lock file " + lockPath + " is refused: " + why);
}

} // namespace

bool SimClient_IsSimPath(const char* path) {
    return std::strncmp(path, sp::kPathPrefix, sizeof sp::kPathPrefix - 1) == 0;
}

void SimClient_List(std::int32_t kind, PlatformDeviceEntry* entries, std::size_t capacity,
                    std::size_t* count) {
    std::string directory;
    std::string refusal;
    if (!SimDirectory(&directory, &refusal)) {
        if (!refusal.empty() && kind == kDeviceHid) ListRefusedDirectory(directory, refusal, entries, capacity, count);
        return;
    }
    const char* suffix = kind == kDeviceHid ? sp::kHidSuffix : sp::kDriverSuffix;
    CloseKept(suffix); // those of the listing before, not opened since
    DIR* dir = opendir(directory.c_str());
    if (dir == nullptr) return;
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
        struct stat socketFile {};
        if (devicePath.size() >= kPlatformPathCapacity || !IsSocket(socketPath, &socketFile)) continue;
        if (!SocketIsLive(socketPath, socketFile)) continue; // a refused socket is a stale one
        PlatformDeviceEntry& out = entries[(*count)++];
        out.kind = kind;
        CopyText(out.path, sizeof out.path, devicePath);
        CopyText(out.hardwareId, sizeof out.hardwareId, kind == kDeviceHid ? kSimHardwareId : "");
        out.openError = 0; // a socket that accepts a connection is usable
        out.openErrorText[0] = '\0';
        if (kind == kDeviceHid) NoteRefusedLockFile(socketPath, &out);
    }
}

std::unique_ptr<OpenDevice> SimClient_Open(const char* path) {
    if (!SimClient_IsSimPath(path)) return nullptr;
    const std::string socketPath = path + (sizeof sp::kPathPrefix - 1);
    if (socketPath.empty() || socketPath[0] != '/') return nullptr;
    SocketIdentity identity;
    struct stat listedFile {};
    int listed = TakeKept(socketPath, &listedFile);
    if (!IdentifySocket(socketPath, &identity)) {
        if (listed >= 0) close(listed);
        return nullptr;
    }
    // The listing's connection serves only the dongle whose socket is there
    // now; one plugged in since gets a connection of its own.
    if (listed >= 0 && !(SocketIdentity{listedFile.st_dev, listedFile.st_ino, listedFile.st_ctim} == identity)) {
        close(listed);
        listed = -1;
    }
    const int fd = listed >= 0 ? listed : ConnectSocket(socketPath);
    if (fd < 0) return nullptr;
    return std::make_unique<SimDevice>(socketPath, fd, identity);
}

} // namespace vorn::linux_platform
