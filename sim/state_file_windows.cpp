// The Windows build's simulator keeps a dongle's state in memory for the
// life of the process: the state file's format and its atomic replacement
// are the Linux code's (sim/state_file.cpp, POSIX files throughout). Asking
// for a state file is refused with a clear message, never ignored.
#include "sim/state_file.h"

namespace vorn::sim {

namespace {
constexpr char kNoStateFiles[] = "state files are not supported by the Windows simulator; its state lives in memory";
} // namespace

StateLoad StateFile_Load(const std::string&, DongleState*, std::string* error, std::string*) {
    *error = kNoStateFiles;
    return StateLoad::kFailed;
}

bool StateFile_Save(const std::string&, const DongleState&, std::string* error) {
    *error = kNoStateFiles;
    return false;
}

void StateFile_RemoveLeftovers(const std::string&) {}

bool StateFile_DefaultPath(const std::string&, std::string* path, std::string*) {
    path->clear(); // in memory
    return true;
}

StateFileLock::~StateFileLock() = default;

bool StateFileLock::Acquire(const std::string&, std::string* error) {
    *error = kNoStateFiles;
    return false;
}

} // namespace vorn::sim
