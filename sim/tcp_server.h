// The TCP listener of one simulated dongle: 127.0.0.1 on a port the system
// picks, announced with two random tokens (sim/tcp_announce.h). A connection
// must open with the hello of sim_tcp_protocol.h; then it carries the frames
// of the socket server, one request at a time, with the same faults.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/sim_tcp_protocol.h"
#include "sim/frame_answer.h"
#include "sim/simulator.h"
#include "sim/tcp_socket.h"

namespace vorn::sim {

class TcpServer {
public:
    TcpServer(Simulator& sim, std::string announcePath);
    ~TcpServer();
    TcpServer(const TcpServer&) = delete;
    TcpServer& operator=(const TcpServer&) = delete;

    // Listens and writes the announce file.
    bool Start(std::string* error);
    std::uint16_t Port() const { return announce_.port; }
    // Serves until SIGINT, SIGTERM (Ctrl+C or Ctrl+Break on Windows), or
    // Stop(); removes the announce file. The exit status.
    int Run();
    static void Stop();

private:
    struct Connection {
        tcp::Socket socket = tcp::kNoSocket;
        bool greeted = false;
        std::uint8_t input[2 + kMaxRequestFrame];
        std::size_t have = 0;
        std::uint64_t replies = 0;
    };
    static constexpr std::size_t kMaxConnections = 64;

    void Accept();
    // False: close the connection.
    bool Serve(Connection& connection);
    bool Answer(Connection& connection, const std::uint8_t* frame, std::size_t size);
    bool Greet(Connection& connection, const std::uint8_t* frame, std::size_t size);
    bool SendFrame(Connection& connection, std::size_t size);
    void Close(Connection& connection);

    Simulator& sim_;
    std::string announcePath_;
    sim_tcp::Announce announce_;
    tcp::Socket listen_ = tcp::kNoSocket;
    std::uint64_t requests_ = 0;
    std::vector<std::unique_ptr<Connection>> connections_;
    std::uint8_t out_[2 + kMaxReply];
};

} // namespace vorn::sim
