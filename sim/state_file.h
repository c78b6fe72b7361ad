// The state file of one simulated dongle: a text file of "key value" lines
// ending with "end". It is replaced atomically after every change (temporary
// file, fsync, rename, fsync of the directory) with mode 0600, so a crash
// leaves either the old or the new content, never a torn file.
#pragma once

#include <string>
#include <string_view>

#include "sim/dongle_state.h"

namespace vorn::sim {

std::string StateFile_Serialize(const DongleState& state);
// Strict: every field once, nothing unknown, values in range, "end" last.
bool StateFile_Parse(std::string_view text, DongleState* state, std::string* error);

enum class StateLoad { kLoaded, kMissing, kFailed };
// Refuses anything but a single-linked regular file of this user (a FIFO, a
// device, a symbolic or hard link), without blocking on it. A file others may read or write is
// tightened to 0600 before it is read, and *notice says so.
StateLoad StateFile_Load(const std::string& path, DongleState* state, std::string* error,
                         std::string* notice = nullptr);
bool StateFile_Save(const std::string& path, const DongleState& state, std::string* error);

// Removes temporary files a killed simulator left beside the state file.
void StateFile_RemoveLeftovers(const std::string& path);

// $XDG_STATE_HOME/vorn-dongle-sim/<name>.state, or
// ~/.local/state/vorn-dongle-sim/<name>.state. Missing directories are made
// 0700; none is followed through a symbolic link; each must be this user's
// (HOME and those on the way may be root's) and closed to changes by others,
// vorn-dongle-sim closed to others altogether. Refused with the reason.
bool StateFile_DefaultPath(const std::string& name, std::string* path, std::string* error);

// Holds <state file>.lock (flock) so that two simulators never share a state
// file. Released when destroyed.
class StateFileLock {
public:
    StateFileLock() = default;
    ~StateFileLock();
    StateFileLock(const StateFileLock&) = delete;
    StateFileLock& operator=(const StateFileLock&) = delete;
    bool Acquire(const std::string& statePath, std::string* error);

private:
    int fd_ = -1;
};

} // namespace vorn::sim
