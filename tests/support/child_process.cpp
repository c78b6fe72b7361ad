/*
 * Runs a function in a forked child and polls for its exit against a steady-clock deadline, so a
 * hung child cannot block the parent for good.
 */
#include "support/child_process.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <thread>

namespace vorn::testing {

pid_t Child_Start(const std::function<int()>& body) {
    const pid_t pid = fork();
    // _exit skips the atexit handlers and stdio buffers copied from the parent, which would
    // otherwise run or be flushed twice.
    if (pid == 0) _exit(body());
    return pid;
}

int Child_Wait(pid_t pid, int seconds) {
    const long long deadline = Child_NowMs() + 1000LL * seconds;
    for (;;) {
        int status = 0;
        const pid_t done = waitpid(pid, &status, WNOHANG);
        if (done == pid) return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        if (done < 0) return -1;
        if (Child_NowMs() > deadline) {
            kill(pid, SIGKILL);
            // Reaps the killed child so no zombie remains.
            waitpid(pid, &status, 0);
            return -1;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

long long Child_NowMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

} // namespace vorn::testing
