// The user's runtime directory: where the simulator's sockets and the
// single-instance guard live. Shared by the client stack and the simulator.
#pragma once

#include <string>

namespace vorn {

// $XDG_RUNTIME_DIR when it is an absolute path to a directory owned by this
// user with no group or other permissions; otherwise /tmp/vorn-<uid>, created
// with mode 0700. False (and an explanation in *error when given) when the
// fallback exists but is not a directory of ours closed to everybody else.
bool RuntimeDir_Resolve(std::string* directory, std::string* error = nullptr);

// True when path is a real directory (not a symlink) owned by this user with
// no group or other permissions.
bool RuntimeDir_IsPrivate(const std::string& path);

// The simulator's socket directory, <runtime dir>/vorn-sim.
inline constexpr char kSimSocketSubdirectory[] = "vorn-sim";

} // namespace vorn
