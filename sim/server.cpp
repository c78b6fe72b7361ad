#include "sim/server.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/signalfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <thread>

#include "platform/runtime_dir.h"
#include "platform/sim_protocol.h"

namespace vorn::sim {

namespace sp = vorn::sim_protocol;

namespace {

std::string Errno(const std::string& what) { return what + ": " + std::strerror(errno); }

bool MakeAddress(const std::string& path, sockaddr_un* address) {
    *address = sockaddr_un{};
    address->sun_family = AF_UNIX;
    if (path.size() >= sizeof address->sun_path) return false;
    std::memcpy(address->sun_path, path.c_str(), path.size() + 1);
    return true;
}

// True when something accepts connections on path.
bool SocketIsLive(const std::string& path) {
    sockaddr_un address;
    if (!MakeAddress(path, &address)) return false;
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    const bool live = connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
    close(fd);
    return live;
}

Bytes Result(std::uint8_t result) { return Bytes{result}; }

} // namespace

bool Server_SocketPath(const SimConfig& config, std::string* path, std::string* error) {
    std::string runtime;
    if (!RuntimeDir_Resolve(&runtime, error)) return false;
    const std::string directory = runtime + "/" + kSimSocketSubdirectory;
    if (mkdir(directory.c_str(), 0700) != 0 && errno != EEXIST) {
        *error = Errno(directory);
        return false;
    }
    if (!RuntimeDir_IsPrivate(directory)) {
        *error = directory + ": not a directory of this user closed to everybody else";
        return false;
    }
    *path = directory + "/" + config.name +
            (config.kind == DongleKind::kHid ? sp::kHidSuffix : sp::kDriverSuffix);
    sockaddr_un address;
    if (!MakeAddress(*path, &address)) {
        *error = *path + ": too long for a socket path";
        return false;
    }
    return true;
}

bool Server_HandleFrame(Simulator& sim, const std::uint8_t* frame, std::size_t size, Bytes* reply) {
    if (size < 1) return false;
    switch (frame[0]) {
    case sp::kOpSetFeature: {
        const std::size_t reportSize = size - 1;
        if (reportSize < 1 || reportSize > sp::kMaxReport) return false;
        *reply = Result(sim.SetFeature(frame + 1, reportSize) ? sp::kResultDone : sp::kResultFailed);
        return true;
    }
    case sp::kOpGetFeature: {
        if (size != 4) return false;
        const std::size_t capacity = Le16(frame + 2);
        if (capacity < 1 || capacity > sp::kMaxReport) return false;
        std::uint8_t report[sp::kMaxReport];
        std::size_t length = 0;
        switch (sim.GetFeature(frame[1], report, capacity, &length)) {
        case FeatureRead::kDone:
            *reply = Result(sp::kResultDone);
            reply->insert(reply->end(), report, report + length);
            break;
        case FeatureRead::kNotReady: *reply = Result(sp::kResultNotReady); break;
        case FeatureRead::kFailed: *reply = Result(sp::kResultFailed); break;
        }
        return true;
    }
    case sp::kOpIoControl: {
        if (size < 7) return false;
        const std::uint32_t code = Le32(frame + 1);
        const std::size_t capacity = Le16(frame + 5);
        const std::size_t inputSize = size - 7;
        if (capacity > sp::kMaxIoBytes || inputSize > sp::kMaxIoBytes) return false;
        std::uint8_t output[sp::kMaxIoBytes];
        std::size_t returned = 0;
        if (sim.IoControl(code, frame + 7, inputSize, output, capacity, &returned) && returned <= capacity) {
            *reply = Result(sp::kResultDone);
            reply->insert(reply->end(), output, output + returned);
        } else {
            *reply = Result(sp::kResultFailed);
        }
        return true;
    }
    default:
        return false;
    }
}

Server::Server(Simulator& sim, std::string socketPath) : sim_(sim), socketPath_(std::move(socketPath)) {}

Server::~Server() {
    CloseAll();
    StopListening();
    if (signalFd_ >= 0) close(signalFd_);
}

bool Server::Start(std::string* error) {
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGTERM);
    sigaddset(&signals, SIGUSR1);
    if (sigprocmask(SIG_BLOCK, &signals, nullptr) != 0) {
        *error = Errno("sigprocmask");
        return false;
    }
    signal(SIGPIPE, SIG_IGN);
    signalFd_ = signalfd(-1, &signals, SFD_CLOEXEC);
    if (signalFd_ < 0) {
        *error = Errno("signalfd");
        return false;
    }
    return Listen(error);
}

bool Server::Listen(std::string* error) {
    struct stat info {};
    if (lstat(socketPath_.c_str(), &info) == 0) {
        if (!S_ISSOCK(info.st_mode)) {
            *error = socketPath_ + ": exists and is not a socket";
            return false;
        }
        if (SocketIsLive(socketPath_)) {
            *error = socketPath_ + ": another simulator serves this dongle";
            return false;
        }
        unlink(socketPath_.c_str()); // stale: nobody listens any more
    }
    sockaddr_un address;
    MakeAddress(socketPath_, &address);
    listenFd_ = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (listenFd_ < 0) {
        *error = Errno("socket");
        return false;
    }
    const mode_t previous = umask(0177);
    const bool bound = bind(listenFd_, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
    umask(previous);
    if (!bound || listen(listenFd_, 16) != 0 || lstat(socketPath_.c_str(), &info) != 0) {
        *error = Errno(socketPath_);
        close(listenFd_);
        listenFd_ = -1;
        return false;
    }
    socketDevice_ = info.st_dev;
    socketInode_ = info.st_ino;
    return true;
}

void Server::StopListening() {
    if (listenFd_ < 0) return;
    close(listenFd_);
    listenFd_ = -1;
    // Remove the socket only while it is still ours.
    struct stat info {};
    if (lstat(socketPath_.c_str(), &info) == 0 && info.st_dev == socketDevice_ && info.st_ino == socketInode_) {
        unlink(socketPath_.c_str());
    }
}

void Server::Accept() {
    for (;;) {
        const int fd = accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
        if (fd < 0) return;
        ucred peer{};
        socklen_t length = sizeof peer;
        if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &length) != 0 || peer.uid != geteuid()) {
            std::fprintf(stderr, "vorn-dongle-sim: refused a connection of uid %u\n", static_cast<unsigned>(peer.uid));
            close(fd);
            continue;
        }
        connections_.push_back(Connection{fd, {}, 0});
    }
}

bool Server::Answer(Connection& connection, const std::uint8_t* frame, std::size_t size) {
    Bytes reply;
    if (!Server_HandleFrame(sim_, frame, size, &reply)) {
        std::fprintf(stderr, "vorn-dongle-sim: closed a connection that sent a malformed frame\n");
        return false;
    }
    const FaultPlan& faults = sim_.Config().faults;
    ++requests_;
    if (faults.drop.Hits(requests_)) return true; // the client waits in vain
    if (faults.delayMs > 0) std::this_thread::sleep_for(std::chrono::milliseconds(faults.delayMs));
    Bytes out(2);
    PutLe16(out.data(), static_cast<std::uint16_t>(reply.size()));
    out.insert(out.end(), reply.begin(), reply.end());
    std::size_t done = 0;
    while (done < out.size()) {
        const ssize_t n = send(connection.fd, out.data() + done, out.size() - done, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false; // a client that does not read its replies is dropped
        done += static_cast<std::size_t>(n);
    }
    ++connection.replies;
    return faults.closeAfter == 0 || connection.replies < faults.closeAfter;
}

bool Server::Serve(Connection& connection) {
    std::uint8_t buffer[4096];
    for (;;) {
        const ssize_t n = recv(connection.fd, buffer, sizeof buffer, 0);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
        if (n <= 0) return false;
        connection.input.insert(connection.input.end(), buffer, buffer + n);
        // Never more than one frame and its length waits in the buffer.
        while (connection.input.size() >= 2) {
            const std::size_t length = Le16(connection.input.data());
            if (length < 1 || length > sp::kMaxFrame) {
                std::fprintf(stderr, "vorn-dongle-sim: closed a connection that sent a frame of %zu bytes\n", length);
                return false;
            }
            if (connection.input.size() < 2 + length) break;
            if (!Answer(connection, connection.input.data() + 2, length)) return false;
            connection.input.erase(connection.input.begin(),
                                   connection.input.begin() + static_cast<std::ptrdiff_t>(2 + length));
        }
    }
    return true;
}

void Server::CloseAll() {
    for (Connection& connection : connections_) close(connection.fd);
    connections_.clear();
}

void Server::Replug() {
    CloseAll();
    StopListening();
    sim_.PowerCycle();
    std::printf("[%s] unplugged\n", sim_.Config().name.c_str());
    std::string error;
    if (!Listen(&error)) {
        std::fprintf(stderr, "vorn-dongle-sim: cannot plug in again: %s\n", error.c_str());
        return;
    }
    std::printf("[%s] plugged in\n", sim_.Config().name.c_str());
    std::fflush(stdout);
}

int Server::Run() {
    for (;;) {
        std::vector<pollfd> waiting;
        waiting.push_back({signalFd_, POLLIN, 0});
        waiting.push_back({listenFd_, POLLIN, 0});
        for (const Connection& connection : connections_) waiting.push_back({connection.fd, POLLIN, 0});
        if (poll(waiting.data(), waiting.size(), -1) < 0) {
            if (errno == EINTR) continue;
            std::perror("vorn-dongle-sim: poll");
            return 1;
        }
        if (waiting[0].revents & POLLIN) {
            signalfd_siginfo info{};
            if (read(signalFd_, &info, sizeof info) == static_cast<ssize_t>(sizeof info)) {
                if (info.ssi_signo == SIGUSR1) {
                    Replug();
                    continue;
                }
                CloseAll();
                StopListening();
                std::printf("[%s] stopped\n", sim_.Config().name.c_str());
                std::fflush(stdout);
                return 0;
            }
        }
        // Connections in the order they came; one request at a time.
        std::vector<Connection> kept;
        for (std::size_t i = 0; i < connections_.size(); ++i) {
            const short events = waiting[2 + i].revents;
            if (events != 0 && !Serve(connections_[i])) {
                close(connections_[i].fd);
                continue;
            }
            kept.push_back(std::move(connections_[i]));
        }
        connections_ = std::move(kept);
        if (listenFd_ >= 0 && (waiting[1].revents & POLLIN)) Accept();
        std::fflush(stdout);
    }
}

} // namespace vorn::sim
