// The simulator exchange measured against a bare Unix-socket ping-pong.
#pragma once

#include <sys/types.h>

#include <string>

namespace vorn::bench {

// Prints, for 8- and 258-byte reports, the time of one exchange with the
// simulator at socketPath (process simulator), that of the floor, and their
// ratio. False when an exchange failed.
bool ExchangeFloor_Run(const std::string& socketPath, pid_t simulator);

} // namespace vorn::bench
