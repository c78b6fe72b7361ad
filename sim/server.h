// The socket server of one simulated dongle: <runtime dir>/vorn-sim/<name>.hid
// (or .drv), frames of a 2-byte little-endian length and 1 to 1100 bytes, one
// request at a time, peers of other users refused.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "sim/bytes.h"
#include "sim/frame_answer.h"
#include "sim/simulator.h"

namespace vorn::sim {

// The socket path for a configuration; makes the socket directory (0700) and
// refuses one that is not private to this user.
bool Server_SocketPath(const SimConfig& config, std::string* path, std::string* error);


class Server {
public:
    Server(Simulator& sim, std::string socketPath);
    ~Server();
    Server(const Server&) = delete;
    Server& operator=(const Server&) = delete;

    // Blocks the signals it serves and opens the socket, replacing a stale one.
    bool Start(std::string* error);
    // Serves until SIGINT or SIGTERM; removes the socket. The exit status.
    int Run();

private:
    // Fixed storage: never more than one frame and its length waits.
    struct Connection {
        int fd = -1;
        std::uint8_t input[2 + kMaxRequestFrame];
        std::size_t have = 0;
        std::uint64_t replies = 0;
    };

    bool Listen(std::string* error);
    void StopListening();
    bool Watch(int fd, void* tag);
    void PauseListening(bool pause);
    void Accept();
    void RefuseAtLimit();
    void Close(Connection* connection);
    enum class Served { kKeep, kClose, kIdle };
    // Reads what arrived and answers every complete frame. wait: blocks up
    // to kFollowUpMs for it (kIdle when nothing came).
    Served Serve(Connection& connection, bool wait);
    void FollowUp();
    static constexpr int kFollowUpMs = 20;
    static constexpr int kFollowUpCheckMs = 1;
    bool Answer(Connection& connection, const std::uint8_t* frame, std::size_t size);
    void CloseAll();
    void Replug();

    Simulator& sim_;
    std::string socketPath_;
    int listenFd_ = -1;
    int signalFd_ = -1;
    dev_t socketDevice_ = 0;
    ino_t socketInode_ = 0;
    int epollFd_ = -1;
    int spareFd_ = -1;        // reserved for refusing connections at the descriptor limit
    bool atLimit_ = false;    // said once per spell at the limit
    bool listenPaused_ = false;
    std::uint64_t requests_ = 0;
    std::vector<std::unique_ptr<Connection>> connections_;
    std::uint8_t out_[2 + kMaxReply];
};

} // namespace vorn::sim
