// The announce file of the TCP listener: <runtime dir>/vorn-sim/<name>.hid.tcp
// (or .drv.tcp), readable by this user alone, replaced atomically.
#pragma once

#include <string>

#include "platform/sim_tcp_protocol.h"
#include "sim/config.h"

namespace vorn::sim {

// The file's path; makes the simulator directory private to this user and
// refuses one that is not.
bool TcpAnnounce_Path(const SimConfig& config, std::string* path, std::string* error);

// Fresh random tokens.
bool TcpAnnounce_NewTokens(sim_tcp::Announce* announce, std::string* error);

// Writes a new file beside path, readable by this user only, and renames it
// over path.
bool TcpAnnounce_Write(const std::string& path, const sim_tcp::Announce& announce, std::string* error);

void TcpAnnounce_Remove(const std::string& path);

} // namespace vorn::sim
