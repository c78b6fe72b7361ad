// The answer of a simulated dongle to one request frame, whatever transport
// carried it (the Unix socket server, the TCP listener, the tests' platform).
#pragma once

#include <cstddef>
#include <cstdint>

#include "sim/bytes.h"
#include "sim/simulator.h"

namespace vorn::sim {

// The largest request frame body, and the largest reply body: the result
// byte and an I/O control's whole output.
inline constexpr std::size_t kMaxRequestFrame = 1100;
inline constexpr std::size_t kMaxReply = 1 + 1024;

// Answers one request frame (operation byte first) into reply (kMaxReply
// bytes). False when the frame is malformed: the connection that sent it is
// then closed.
bool Server_AnswerFrame(Simulator& sim, const std::uint8_t* frame, std::size_t size, std::uint8_t* reply,
                       std::size_t* replySize);
// The same into a byte vector.
bool Server_HandleFrame(Simulator& sim, const std::uint8_t* frame, std::size_t size, Bytes* reply);

} // namespace vorn::sim
