// The simulator's TCP listener (Windows, where there is no AF_UNIX, and on
// Linux as an option): 127.0.0.1 and a port announced in a file of the
// simulator directory, "<name>.hid.tcp" or "<name>.drv.tcp", that only its
// user can read. The file also holds two random tokens. A client first sends
// a hello frame with the client token; the simulator closes a connection
// whose first frame is anything else, and answers a good hello with the
// server token, which the client checks, so that a process that took the
// port of a simulator that ended learns nothing and is not believed. After
// the hello the frames are those of sim_protocol.h.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace vorn::sim_tcp {

inline constexpr char kAnnounceSuffix[] = ".tcp";
inline constexpr std::size_t kTokenBytes = 32;
// Request: this byte and the client token. Reply: kResultDone and the server token.
inline constexpr std::uint8_t kOpHello = 0x10;
// A hello frame is bounded like any other; the announce file is small.
inline constexpr std::size_t kMaxAnnounceBytes = 512;

struct Announce {
    std::uint16_t port = 0;
    std::uint8_t clientToken[kTokenBytes]{};
    std::uint8_t serverToken[kTokenBytes]{};
};

// "vorn-sim-tcp 1\nport N\nclient HEX\nserver HEX\n".
std::string Announce_Format(const Announce& announce);
// Strict: exactly that form, port 1..65535, 64 hex digits per token.
bool Announce_Parse(const std::string& text, Announce* announce);

// Equal without a shortcut on the first difference.
bool Token_Equal(const std::uint8_t* a, const std::uint8_t* b);

} // namespace vorn::sim_tcp
