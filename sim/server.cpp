#include "sim/server.h"

#include <fcntl.h>
#include <sys/epoll.h>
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
#include <memory>
#include <thread>

#include "platform/runtime_dir.h"
#include "platform/sim_protocol.h"

namespace vorn::sim {

namespace sp = vorn::sim_protocol;

static_assert(kMaxRequestFrame == sp::kMaxFrame && kMaxReply == 1 + sp::kMaxIoBytes && kMaxReply <= sp::kMaxFrame);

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
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) return false;
    // Without waiting: a full backlog (EAGAIN) is a simulator that listens.
    const bool live = connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0 ||
                      errno == EAGAIN;
    close(fd);
    return live;
}

// A descriptor kept in reserve: at the descriptor limit it is given up for
// a moment to accept a waiting connection and close it at once.
int OpenSpare() { return open("/dev/null", O_RDONLY | O_CLOEXEC); }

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

Server::Server(Simulator& sim, std::string socketPath) : sim_(sim), socketPath_(std::move(socketPath)) {}

Server::~Server() {
    CloseAll();
    StopListening();
    if (signalFd_ >= 0) close(signalFd_);
    if (spareFd_ >= 0) close(spareFd_);
    if (epollFd_ >= 0) close(epollFd_);
}

// Interest in a descriptor; a connection's events carry the connection.
bool Server::Watch(int fd, void* tag) {
    epoll_event event{};
    event.events = EPOLLIN;
    event.data.ptr = tag;
    return epoll_ctl(epollFd_, EPOLL_CTL_ADD, fd, &event) == 0;
}

void Server::PauseListening(bool pause) {
    if (listenFd_ < 0 || pause == listenPaused_) return;
    if (pause) {
        epoll_ctl(epollFd_, EPOLL_CTL_DEL, listenFd_, nullptr);
    } else if (!Watch(listenFd_, &listenFd_)) {
        return; // stays paused; tried again when the next connection closes
    }
    listenPaused_ = pause;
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
    spareFd_ = OpenSpare();
    if (spareFd_ < 0) {
        *error = Errno("/dev/null");
        return false;
    }
    // epoll: the set of descriptors is kept by the kernel, so a wait costs
    // the same whatever changed, with nothing to rebuild per pass.
    epollFd_ = epoll_create1(EPOLL_CLOEXEC);
    if (epollFd_ < 0 || !Watch(signalFd_, &signalFd_)) {
        *error = Errno("epoll");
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
    listenPaused_ = false;
    if (!Watch(listenFd_, &listenFd_)) {
        *error = Errno("epoll");
        StopListening();
        return false;
    }
    return true;
}

void Server::StopListening() {
    if (listenFd_ < 0) return;
    close(listenFd_); // leaves the epoll set with it
    listenFd_ = -1;
    // Remove the socket only while it is still ours.
    struct stat info {};
    if (lstat(socketPath_.c_str(), &info) == 0 && info.st_dev == socketDevice_ && info.st_ino == socketInode_) {
        unlink(socketPath_.c_str());
    }
}

void Server::Accept() {
    for (;;) {
        // Blocking, for the follow-up wait in recv; every other read and
        // every send on it is non-blocking (MSG_DONTWAIT).
        const int fd = accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) {
            if (errno == EINTR || errno == ECONNABORTED) continue;
            if (errno == EMFILE || errno == ENFILE) RefuseAtLimit();
            return;
        }
        atLimit_ = false;
        ucred peer{};
        socklen_t length = sizeof peer;
        if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &length) != 0 || peer.uid != geteuid()) {
            std::fprintf(stderr, "vorn-dongle-sim: refused a connection of uid %u\n", static_cast<unsigned>(peer.uid));
            close(fd);
            continue;
        }
        auto connection = std::make_unique<Connection>();
        connection->fd = fd;
        const timeval followUp{0, kFollowUpMs * 1000};
        if (setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &followUp, sizeof followUp) != 0 ||
            !Watch(fd, connection.get())) {
            close(fd);
            continue;
        }
        connections_.push_back(std::move(connection));
    }
}

// Out of descriptors: the waiting connection would stay in the backlog and
// wake every poll at once. It is taken with the spare descriptor and closed
// (its client fails at once instead of waiting); the open connections go on.
void Server::RefuseAtLimit() {
    if (!atLimit_) {
        std::fprintf(stderr, "vorn-dongle-sim: out of file descriptors; new connections are closed\n");
        atLimit_ = true;
    }
    if (spareFd_ >= 0) {
        close(spareFd_);
        spareFd_ = -1;
    }
    for (;;) {
        const int fd = accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
        if (fd < 0 && errno == EINTR) continue;
        if (fd < 0) break; // drained, or no descriptor at all (no spare)
        close(fd);
    }
    spareFd_ = OpenSpare();
    // Still no room even for the spare: stop watching the socket until a
    // connection closes, rather than spin on it.
    PauseListening(spareFd_ < 0);
}

bool Server::Answer(Connection& connection, const std::uint8_t* frame, std::size_t size) {
    std::uint8_t* reply = out_ + 2;
    std::size_t replySize = 0;
    if (!Server_AnswerFrame(sim_, frame, size, reply, &replySize)) {
        std::fprintf(stderr, "vorn-dongle-sim: closed a connection that sent a malformed frame\n");
        return false;
    }
    const FaultPlan& faults = sim_.Config().faults;
    ++requests_;
    if (faults.drop.Hits(requests_)) return true; // the client waits in vain
    if (faults.delayMs > 0) std::this_thread::sleep_for(std::chrono::milliseconds(faults.delayMs));
    PutLe16(out_, static_cast<std::uint16_t>(replySize));
    const std::size_t total = 2 + replySize;
    std::size_t done = 0;
    while (done < total) {
        const ssize_t n = send(connection.fd, out_ + done, total - done, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false; // a client that does not read its replies is dropped
        done += static_cast<std::size_t>(n);
    }
    ++connection.replies;
    return faults.closeAfter == 0 || connection.replies < faults.closeAfter;
}

Server::Served Server::Serve(Connection& connection, bool wait) {
    // One read per wake-up: the client sends one frame and waits for its
    // answer, so a second read would only meet EAGAIN. Whatever else waits
    // wakes the next epoll_wait.
    const ssize_t n = recv(connection.fd, connection.input + connection.have,
                           sizeof connection.input - connection.have, wait ? 0 : MSG_DONTWAIT);
    if (n < 0 && errno == EINTR) return Served::kKeep;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return wait ? Served::kIdle : Served::kKeep;
    if (n <= 0) return Served::kClose;
    connection.have += static_cast<std::size_t>(n);
    std::size_t at = 0;
    while (connection.have - at >= 2) {
        const std::size_t length = Le16(connection.input + at);
        if (length < 1 || length > sp::kMaxFrame) {
            std::fprintf(stderr, "vorn-dongle-sim: closed a connection that sent a frame of %zu bytes\n", length);
            return Served::kClose;
        }
        if (connection.have - at < 2 + length) break;
        if (!Answer(connection, connection.input + at + 2, length)) return Served::kClose;
        at += 2 + length;
    }
    // The buffer holds one whole frame and its length, so a frame that is
    // not complete yet always fits once the answered ones are moved out.
    if (at > 0) {
        std::memmove(connection.input, connection.input + at, connection.have - at);
        connection.have -= at;
    }
    return Served::kKeep;
}

// While one client alone talks to the dongle, its next request is awaited in
// recv itself for a moment: a task asleep in recv is woken directly by the
// client's send, which costs less than a wake-up through epoll, and a round
// trip then takes one receive and one send, as a bare socket's does. Whether
// anything else became ready (a signal, a new connection) is looked at every
// kFollowUpCheckMs, and ends it; so does kFollowUpMs without a request, and
// the server sleeps in epoll_wait again: an idle simulator never wakes.
void Server::FollowUp() {
    using Clock = std::chrono::steady_clock;
    Clock::time_point checked{};
    while (connections_.size() == 1) {
        Connection* only = connections_[0].get();
        const Clock::time_point now = Clock::now();
        if (now - checked >= std::chrono::milliseconds(kFollowUpCheckMs)) {
            checked = now;
            epoll_event events[2];
            const int ready = epoll_wait(epollFd_, events, 2, 0);
            if (ready < 0 || ready > 1 || (ready == 1 && events[0].data.ptr != only)) return;
        }
        switch (Serve(*only, true)) {
        case Served::kKeep: break;
        case Served::kIdle: return;
        case Served::kClose: Close(only); return;
        }
    }
}

void Server::CloseAll() {
    for (const std::unique_ptr<Connection>& connection : connections_) {
        explicit_bzero(connection->input, sizeof connection->input); // requests carry codes and keys
        close(connection->fd);
    }
    connections_.clear();
    PauseListening(false);
}

void Server::Close(Connection* connection) {
    explicit_bzero(connection->input, sizeof connection->input);
    close(connection->fd); // leaves the epoll set with it
    for (std::size_t i = 0; i < connections_.size(); ++i) {
        if (connections_[i].get() != connection) continue;
        connections_[i] = std::move(connections_.back());
        connections_.pop_back();
        break;
    }
    PauseListening(false); // a descriptor came free
}

void Server::Replug() {
    // As a real device's node goes before its open handles fail: a client
    // that finds its connection closed finds the socket gone too.
    StopListening();
    CloseAll();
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
    epoll_event events[16];
    for (;;) {
        const int ready = epoll_wait(epollFd_, events, 16, -1);
        if (ready < 0) {
            if (errno == EINTR) continue;
            std::perror("vorn-dongle-sim: epoll_wait");
            return 1;
        }
        bool accept = false;
        for (int i = 0; i < ready; ++i) {
            void* tag = events[i].data.ptr;
            if (tag == &signalFd_) {
                signalfd_siginfo info{};
                if (read(signalFd_, &info, sizeof info) != static_cast<ssize_t>(sizeof info)) continue;
                if (info.ssi_signo == SIGUSR1) {
                    Replug();
                    break; // the other events were of connections closed now
                }
                CloseAll();
                StopListening();
                std::printf("[%s] stopped\n", sim_.Config().name.c_str());
                std::fflush(stdout);
                return 0;
            }
            if (tag == &listenFd_) {
                accept = true; // after the requests that are waiting
                continue;
            }
            // One request at a time; each connection appears once per wait.
            Connection* connection = static_cast<Connection*>(tag);
            if (Serve(*connection, false) == Served::kClose) Close(connection);
        }
        if (accept && listenFd_ >= 0 && !listenPaused_) Accept();
        if (spareFd_ < 0) spareFd_ = OpenSpare(); // a descriptor may have come free
        if (!accept) FollowUp();
    }
}

} // namespace vorn::sim
