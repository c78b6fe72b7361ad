#include "sim/tcp_server.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <signal.h>
#endif

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <thread>

#include "platform/sim_protocol.h"
#include "sim/bytes.h"
#include "sim/tcp_announce.h"

namespace vorn::sim {

namespace sp = vorn::sim_protocol;
namespace st = vorn::sim_tcp;

namespace {

std::atomic<bool> stopRequested{false};
// How often the loop looks at the stop request while idle.
constexpr int kStopCheckMs = 100;

#ifdef _WIN32
BOOL WINAPI OnConsoleEvent(DWORD) {
    stopRequested = true;
    return TRUE;
}
void CatchStopSignals() { SetConsoleCtrlHandler(OnConsoleEvent, TRUE); }
#else
void OnSignal(int) { stopRequested = true; }
void CatchStopSignals() {
    struct sigaction action {};
    action.sa_handler = OnSignal;
    sigemptyset(&action.sa_mask);
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
    signal(SIGPIPE, SIG_IGN);
}
#endif

} // namespace

TcpServer::TcpServer(Simulator& sim, std::string announcePath) : sim_(sim), announcePath_(std::move(announcePath)) {}

TcpServer::~TcpServer() {
    for (auto& connection : connections_) Close(*connection);
    if (listen_ != tcp::kNoSocket) tcp::CloseSocket(listen_);
    explicit_bzero(&announce_, sizeof announce_);
}

void TcpServer::Stop() { stopRequested = true; }

bool TcpServer::Start(std::string* error) {
    CatchStopSignals();
    if (!tcp::StartSockets()) {
        *error = "sockets unavailable";
        return false;
    }
    if (!TcpAnnounce_NewTokens(&announce_, error)) return false;
    listen_ = tcp::NewStreamSocket();
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = 0; // the system picks a free port
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (listen_ == tcp::kNoSocket || bind(listen_, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
        listen(listen_, 16) != 0 || getsockname(listen_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        *error = "cannot listen on 127.0.0.1";
        return false;
    }
    announce_.port = ntohs(address.sin_port);
    return TcpAnnounce_Write(announcePath_, announce_, error);
}

void TcpServer::Close(Connection& connection) {
    if (connection.socket != tcp::kNoSocket) tcp::CloseSocket(connection.socket);
    connection.socket = tcp::kNoSocket;
    explicit_bzero(connection.input, sizeof connection.input); // requests carry codes and keys
    connection.have = 0;
}

void TcpServer::Accept() {
    const tcp::Socket s = accept(listen_, nullptr, nullptr);
    if (s == tcp::kNoSocket) return;
    if (connections_.size() >= kMaxConnections) {
        tcp::CloseSocket(s);
        return;
    }
    const int noDelay = 1;
    setsockopt(s, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&noDelay), sizeof noDelay);
    auto connection = std::make_unique<Connection>();
    connection->socket = s;
    connections_.push_back(std::move(connection));
}

bool TcpServer::SendFrame(Connection& connection, std::size_t size) {
    PutLe16(out_, static_cast<std::uint16_t>(size));
    std::size_t done = 0;
    while (done < 2 + size) {
        const int n = tcp::Send(connection.socket, out_ + done, 2 + size - done);
        if (n <= 0) return false;
        done += static_cast<std::size_t>(n);
    }
    return true;
}

// The first frame must be the hello with the client token; anything else
// closes the connection before the simulator sees a byte of it.
bool TcpServer::Greet(Connection& connection, const std::uint8_t* frame, std::size_t size) {
    if (size != 1 + st::kTokenBytes || frame[0] != st::kOpHello ||
        !st::Token_Equal(frame + 1, announce_.clientToken)) {
        std::fprintf(stderr, "vorn-dongle-sim: closed a TCP connection without the token\n");
        return false;
    }
    connection.greeted = true;
    out_[2] = sp::kResultDone;
    std::memcpy(out_ + 3, announce_.serverToken, st::kTokenBytes);
    const bool sent = SendFrame(connection, 1 + st::kTokenBytes);
    explicit_bzero(out_ + 3, st::kTokenBytes);
    return sent;
}

bool TcpServer::Answer(Connection& connection, const std::uint8_t* frame, std::size_t size) {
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
    const bool sent = SendFrame(connection, replySize);
    explicit_bzero(reply, replySize); // replies may carry decrypted data
    if (!sent) return false;
    ++connection.replies;
    return faults.closeAfter == 0 || connection.replies < faults.closeAfter;
}

bool TcpServer::Serve(Connection& connection) {
    const int n = tcp::Receive(connection.socket, connection.input + connection.have,
                               sizeof connection.input - connection.have);
    if (n <= 0) return false;
    connection.have += static_cast<std::size_t>(n);
    // Every complete frame, in order; one request is answered before the next.
    for (;;) {
        if (connection.have < 2) return true;
        const std::size_t length = Le16(connection.input);
        if (length < 1 || length > sp::kMaxFrame) {
            std::fprintf(stderr, "vorn-dongle-sim: closed a connection that sent a malformed frame\n");
            return false;
        }
        if (connection.have < 2 + length) return true;
        const std::uint8_t* frame = connection.input + 2;
        const bool keep = connection.greeted ? Answer(connection, frame, length) : Greet(connection, frame, length);
        if (!keep) return false;
        const std::size_t rest = connection.have - 2 - length;
        std::memmove(connection.input, connection.input + 2 + length, rest);
        explicit_bzero(connection.input + rest, connection.have - rest);
        connection.have = rest;
    }
}

int TcpServer::Run() {
    std::vector<tcp::PollEntry> entries;
    while (!stopRequested) {
        entries.clear();
        entries.push_back(tcp::PollEntry{});
        entries.back().fd = listen_;
        entries.back().events = POLLIN;
        for (const auto& connection : connections_) {
            entries.push_back(tcp::PollEntry{});
            entries.back().fd = connection->socket;
            entries.back().events = POLLIN;
        }
        const int ready = tcp::Poll(entries.data(), entries.size(), kStopCheckMs);
        if (ready <= 0) continue;
        // Connections first, by their entries; then new ones.
        for (std::size_t i = connections_.size(); i-- > 0;) {
            if ((entries[i + 1].revents & (POLLIN | POLLHUP | POLLERR)) == 0) continue;
            if (!Serve(*connections_[i])) {
                Close(*connections_[i]);
                connections_.erase(connections_.begin() + static_cast<std::ptrdiff_t>(i));
            }
        }
        if (entries[0].revents & POLLIN) Accept();
    }
    TcpAnnounce_Remove(announcePath_);
    return 0;
}

} // namespace vorn::sim
