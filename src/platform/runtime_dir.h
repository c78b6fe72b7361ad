// The user's runtime directory: where the simulator's sockets and the
// single-instance guard live. Shared by the client stack and the simulator.
#pragma once

#include <string>

namespace vorn {

// The first private one of: $XDG_RUNTIME_DIR (an absolute path),
// /run/user/<uid>, and /tmp/vorn-<uid> (created with mode 0700 when missing).
// False when none is usable; *error (when given) then names each directory
// that was refused and why, the /tmp one first.
bool RuntimeDir_Resolve(std::string* directory, std::string* error = nullptr);

// Why path is not a real directory (not a symlink) owned by this user with no
// group or other permissions ("owned by uid 1001, not by this user"); empty
// when it is one.
std::string RuntimeDir_Refusal(const std::string& path);

// True when RuntimeDir_Refusal(path) is empty.
bool RuntimeDir_IsPrivate(const std::string& path);

// The simulator's socket directory, <runtime dir>/vorn-sim.
inline constexpr char kSimSocketSubdirectory[] = "vorn-sim";

} // namespace vorn
