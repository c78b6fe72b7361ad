/*
 * Runs a function in a forked child that first drops root.
 */
#include "support/second_user.h"

#include <grp.h>
#include <unistd.h>

#include "support/child_process.h"

namespace vorn::testing {

pid_t Child_StartAs(uid_t uid, const std::function<int()>& body) {
    return Child_Start([&] {
        // Groups and gid change first, since after setuid the child may no longer alter them.
        if (setgroups(0, nullptr) != 0 || setgid(static_cast<gid_t>(uid)) != 0 || setuid(uid) != 0 ||
            geteuid() != uid) {
            return kCouldNotBecomeUser;
        }
        return body();
    });
}

} // namespace vorn::testing
