// The command line of vorn-dongle-sim.
#pragma once

#include <string>

#include "sim/config.h"

namespace vorn::sim {

struct ServerOptions {
    SimConfig config;
    bool tcp = false; // the TCP listener instead of the Unix socket (always on Windows)
    bool help = false;
    bool version = false;
};

// False with *error on an unknown option or a bad value.
bool Options_Parse(int argc, const char* const* argv, ServerOptions* options, std::string* error);

std::string Options_Help();

// "vorn-dongle-sim <project version>".
std::string Options_Version();

} // namespace vorn::sim
