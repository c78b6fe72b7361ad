/*
 * Runs a program in a forked child and hands its exit code and output back to the caller. The
 * child writes to run.log in the work directory, which the parent reads once the child has ended,
 * so a large output cannot block on a full pipe. Each run overwrites that log, so concurrent runs
 * need separate directories.
 */
#include "run_program.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>

namespace vorn::testing {

void PrepareClientEnvironment() {
#ifdef VORN_CLIENT_PRELOAD
    // The clients' own leaks are theirs; the module's are found in-process.
    setenv("LD_PRELOAD", VORN_CLIENT_PRELOAD, 1);
    setenv("ASAN_OPTIONS", "detect_leaks=0", 1);
#endif
}

ProgramResult RunProgram(const std::vector<std::string>& args, const std::string& workDir, int seconds) {
    ProgramResult result;
    const std::string log = workDir + "/run.log";
    const pid_t pid = fork();
    if (pid < 0) return result;
    if (pid == 0) {
        const int out = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        const int in = open("/dev/null", O_RDONLY);
        // Both streams share one open file and its offset, which keeps their output in order.
        // Codes 126 (setup failed) and 127 (exec failed) can also come from the program itself.
        if (out < 0 || in < 0 || dup2(in, 0) < 0 || dup2(out, 1) < 0 || dup2(out, 2) < 0) _exit(126);
        if (chdir(workDir.c_str()) != 0) _exit(126);
        // Called after the fork, so the caller's own environment stays unchanged.
        PrepareClientEnvironment();
        std::vector<char*> argv;
        for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        execvp(argv[0], argv.data());
        _exit(127);
    }
    int status = 0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (waitpid(pid, &status, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() > deadline) {
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
            // Marks a timed-out run, so exitCode keeps its initial -1.
            status = -1;
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    if (status != -1 && WIFEXITED(status)) result.exitCode = WEXITSTATUS(status);
    std::ifstream in(log, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    result.out = text.str();
    return result;
}

} // namespace vorn::testing
