// Client processes for the process tests: a function run in a forked child
// (its return value is the exit status), waited for with a bound. The parent
// must hold no open device session when it forks: the child would share it.
#pragma once

#include <sys/types.h>

#include <functional>

namespace vorn::testing {

// Starts body in a child process; the child ends with _exit(body()).
pid_t Child_Start(const std::function<int()>& body);

// The child's exit status, or -1 when it did not end within seconds (it is
// then killed) or ended by a signal.
int Child_Wait(pid_t pid, int seconds);

// Milliseconds of a steady clock, for reporting how long calls took.
long long Child_NowMs();

} // namespace vorn::testing
