// The single-instance guard: an exclusive flock on <runtime dir>/<name>.lock,
// held as long as the guard lives (for the program, its whole life). A copy
// that dies releases it, so a crash never locks the program out.
#pragma once

#include <string>

#include "pages/shell_text.h"

namespace vorn::app {

enum class InstanceGuardResult {
    kAcquired,       // this is the only copy
    kAlreadyRunning, // another process holds the guard
    kUnavailable,    // no runtime directory or lock file: the guard cannot be taken
};

class SingleInstanceGuard {
public:
    SingleInstanceGuard() = default;
    ~SingleInstanceGuard();
    SingleInstanceGuard(const SingleInstanceGuard&) = delete;
    SingleInstanceGuard& operator=(const SingleInstanceGuard&) = delete;

    // Takes the guard without waiting. *error explains kUnavailable.
    InstanceGuardResult Acquire(const std::string& name = kInstanceGuardName,
                                std::string* error = nullptr);

    bool Held() const { return fd_ >= 0; }

private:
    int fd_ = -1;
};

} // namespace vorn::app
