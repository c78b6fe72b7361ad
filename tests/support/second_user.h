// Other local users for the hostile-user process tests: a function run in a
// forked child that has given up root for an unprivileged uid and gid.
#pragma once

#include <sys/types.h>

#include <functional>

namespace vorn::testing {

// Unprivileged ids of two distinct users (65534 is "nobody" on Debian).
inline constexpr uid_t kSecondUser = 65534;
inline constexpr uid_t kThirdUser = 65533;

// The status a child ends with when it could not become the user.
inline constexpr int kCouldNotBecomeUser = 120;

// Starts body in a child running as uid (gid the same number, no
// supplementary groups); the child ends with _exit(body()). Needs root.
pid_t Child_StartAs(uid_t uid, const std::function<int()>& body);

} // namespace vorn::testing
