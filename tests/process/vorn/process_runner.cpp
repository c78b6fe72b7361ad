/*
 * Runs child processes for the tests and hands back their exit code and output. Run puts the
 * child's three standard streams on files in a TempDir and reads them after the wait, so a child
 * can print a lot without blocking on a full pipe. The closed-pipe and terminal runs fork for
 * themselves because they need other descriptors, while SimDongle leaves its child running and
 * rereads its files. Argument and environment arrays are built before each fork; a child that
 * cannot be set up exits with 126, or with 127 when execve fails.
 */
#include "process_runner.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <thread>

extern char** environ;

namespace vorn::testing {

namespace {

std::vector<std::string> ChildEnvironment(const std::string& runtimeDir) {
    std::vector<std::string> env;
    for (char** e = environ; *e != nullptr; ++e) {
        // The 16 characters include the '=', so only this exact variable is dropped. With an empty
        // runtimeDir the child gets none at all rather than the one of the test's own session.
        if (std::strncmp(*e, "XDG_RUNTIME_DIR=", 16) != 0) env.emplace_back(*e);
    }
    if (!runtimeDir.empty()) env.push_back("XDG_RUNTIME_DIR=" + runtimeDir);
    return env;
}

// The pointers lead into strings, which must stay alive and unchanged until execve; the null at
// the end is what execve needs to find the end of the array.
std::vector<char*> Pointers(std::vector<std::string>& strings) {
    std::vector<char*> pointers;
    for (std::string& s : strings) pointers.push_back(s.data());
    pointers.push_back(nullptr);
    return pointers;
}

// Starts program with stdin, stdout and stderr on the given files.
pid_t Spawn(const std::string& program, const std::vector<std::string>& args, const std::string& runtimeDir,
            const std::string& workDir, const std::string& inPath, const std::string& outPath,
            const std::string& errPath) {
    std::vector<std::string> env = ChildEnvironment(runtimeDir);
    std::vector<char*> argv{const_cast<char*>(program.c_str())};
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    std::vector<char*> envp;
    for (std::string& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);

    // Nothing is allocated after this point in the child: between fork and execve it makes only
    // plain system calls, and it leaves with _exit so that stdio buffers copied from the test are
    // not flushed twice.
    const pid_t pid = fork();
    if (pid != 0) return pid;
    const int in = open(inPath.c_str(), O_RDONLY);
    const int out = open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    const int err = open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (in < 0 || out < 0 || err < 0 || dup2(in, 0) < 0 || dup2(out, 1) < 0 || dup2(err, 2) < 0) _exit(126);
    // Comes after the opens, so relative stream paths are resolved against the test's directory,
    // not workDir.
    if (!workDir.empty() && chdir(workDir.c_str()) != 0) _exit(126);
    execve(program.c_str(), argv.data(), envp.data());
    _exit(127);
}

// Waits for the child, at most kChildBoundMs: a vorn that hangs fails its test
// (killed, exit code -1) instead of stalling the suite.
constexpr int kChildBoundMs = 60 * 1000;

bool WaitBounded(pid_t pid, int* status) {
    // A pidfd becomes readable when the process ends, which lets poll put a time limit on the
    // wait; waitpid has none of its own.
    const int pidfd = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
    if (pidfd >= 0) {
        pollfd p{pidfd, POLLIN, 0};
        int ready = 0;
        while ((ready = poll(&p, 1, kChildBoundMs)) < 0 && errno == EINTR) {
        }
        close(pidfd);
        // Only a timeout gives 0. The waitpid below still reaps the killed child, and its status
        // then shows a signal, which callers turn into -1.
        if (ready == 0) kill(pid, SIGKILL);
    }
    return waitpid(pid, status, 0) == pid;
}

} // namespace

TempDir::TempDir() {
    // A writable array, since mkdtemp replaces the X's in place and returns this same buffer.
    char pattern[] = "/tmp/vorn-cli-test-XXXXXX";
    const char* made = mkdtemp(pattern);
    path_ = made != nullptr ? made : "";
}

TempDir::~TempDir() {
    // The overload with an error code keeps a failed removal from throwing out of the destructor.
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
}

// A file that cannot be opened reads as "", which SimDongle relies on while its child has not yet
// created the console file.
std::string ReadFile(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    std::ostringstream content;
    content << file.rdbuf();
    return content.str();
}

void WriteFile(const std::string& path, const std::string& content) {
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    file << content;
}

RunResult Run(const std::string& program, const std::vector<std::string>& args, const RunOptions& options) {
    TempDir io;
    const std::string inPath = io / "in";
    WriteFile(inPath, options.input);
    const pid_t pid = Spawn(program, args, options.runtimeDir, options.workDir, inPath, io / "out", io / "err");
    RunResult result;
    int status = 0;
    // If fork or the wait fails, the caller gets the default result: exitCode -1 and no output.
    if (pid < 0 || !WaitBounded(pid, &status)) return result;
    result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    result.out = ReadFile(io / "out");
    result.err = ReadFile(io / "err");
    return result;
}

RunResult OpenSsl(const std::vector<std::string>& args, const std::string& input, const std::string& workDir) {
    // execve does not search PATH, so /usr/bin/env does it: "openssl" becomes its first argument
    // and args follow.
    std::vector<std::string> all{"openssl"};
    all.insert(all.end(), args.begin(), args.end());
    return Run("/usr/bin/env", all, {"", input, workDir});
}

std::string Hex(const std::string& bytes) {
    std::string text;
    // The unsigned type matters: as a negative char, 0xcd would be widened to ffffffcd and cut to
    // "ff" by the three-byte buffer.
    for (unsigned char c : bytes) {
        char digits[3];
        std::snprintf(digits, sizeof digits, "%02x", c);
        text += digits;
    }
    return text;
}

RunResult Vorn(const std::vector<std::string>& args, const RunOptions& options) {
    return Run(VORN_CLI_PATH, args, options);
}

RunResult VornIntoClosedPipe(const std::vector<std::string>& args, const RunOptions& options) {
    TempDir io;
    int pipeFds[2];
    RunResult result;
    // With O_CLOEXEC both pipe ends vanish from the child at execve; only the copy that dup2 puts
    // on descriptor 1 stays, as dup2 does not pass the flag on.
    if (pipe2(pipeFds, O_CLOEXEC) != 0) return result;
    std::vector<std::string> env = ChildEnvironment(options.runtimeDir);
    std::vector<std::string> argv{VORN_CLI_PATH};
    argv.insert(argv.end(), args.begin(), args.end());
    std::vector<char*> argp = Pointers(argv);
    std::vector<char*> envp = Pointers(env);
    const std::string errPath = io / "err";
    const pid_t pid = fork();
    if (pid == 0) {
        const int err = open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        const int in = open("/dev/null", O_RDONLY);
        if (err < 0 || in < 0 || dup2(in, 0) < 0 || dup2(pipeFds[1], 1) < 0 || dup2(err, 2) < 0) _exit(126);
        if (!options.workDir.empty() && chdir(options.workDir.c_str()) != 0) _exit(126);
        execve(argp[0], argp.data(), envp.data());
        _exit(127);
    }
    // The pipe counts as closed only when no process holds its reading end, so the parent has to
    // drop its copy too. Nobody reads the pipe, and result.out stays empty.
    close(pipeFds[0]);
    close(pipeFds[1]);
    int status = 0;
    if (pid < 0 || !WaitBounded(pid, &status)) return result;
    result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    result.err = ReadFile(errPath);
    return result;
}

namespace {

// Reads what the terminal shows until text appears (or, for an empty text,
// until the other side closes); false when the bound passes first.
bool ReadUntil(int master, const std::string& text, std::string* shown) {
    // One deadline for the whole call, so output that trickles in does not extend it.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    // shown is searched from its start and keeps the output of earlier steps, so a text that has
    // already appeared matches at once; each step should wait for something new.
    while (text.empty() || shown->find(text) == std::string::npos) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) return false;
        pollfd p{master, POLLIN, 0};
        if (poll(&p, 1, static_cast<int>(left.count())) <= 0) return false;
        char buffer[512];
        const ssize_t got = read(master, buffer, sizeof buffer);
        // On Linux, reading the master fails once the other side is closed. That is the awaited
        // end for an empty text, and a failure for a text that never came.
        if (got <= 0) return text.empty();
        shown->append(buffer, static_cast<std::size_t>(got));
    }
    return true;
}

} // namespace

RunResult VornOnTerminal(const std::vector<std::string>& args, const RunOptions& options,
                         const std::vector<TerminalStep>& steps) {
    std::vector<std::string> env = ChildEnvironment(options.runtimeDir);
    std::vector<std::string> argv{VORN_CLI_PATH};
    argv.insert(argv.end(), args.begin(), args.end());
    std::vector<char*> argp = Pointers(argv);
    std::vector<char*> envp = Pointers(env);
    RunResult result;
    int master = -1;
    const pid_t pid = forkpty(&master, nullptr, nullptr, nullptr);
    if (pid == 0) {
        if (!options.workDir.empty() && chdir(options.workDir.c_str()) != 0) _exit(126);
        execve(argp[0], argp.data(), envp.data());
        _exit(127);
    }
    if (pid < 0) return result;
    bool ok = true;
    for (const TerminalStep& step : steps) {
        ok = ok && ReadUntil(master, step.expect, &result.out);
        if (!ok) break;
        if (write(master, step.send.data(), step.send.size()) != static_cast<ssize_t>(step.send.size())) ok = false;
    }
    // Drains the rest before waitpid, as a child blocked on a full terminal buffer would not exit.
    if (ok) ReadUntil(master, "", &result.out);
    // A child whose step failed may still be waiting for input, so it is killed before the wait
    // below.
    if (!ok) kill(pid, SIGKILL);
    int status = 0;
    waitpid(pid, &status, 0);
    close(master);
    result.exitCode = ok && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return result;
}

SimDongle::SimDongle(const std::string& runtimeDir, const std::string& stateDir, const std::string& name,
                     const std::vector<std::string>& extraArgs) {
    // The files are told apart by name only, so simulators that share a stateDir need different
    // names.
    consolePath_ = stateDir + "/" + name + ".console";
    tracePath_ = stateDir + "/" + name + ".trace";
    std::vector<std::string> args{"--name", name, "--state", stateDir + "/" + name + ".state", "--trace"};
    args.insert(args.end(), extraArgs.begin(), extraArgs.end());
    pid_ = Spawn(VORN_SIM_PATH, args, runtimeDir, "", "/dev/null", consolePath_, tracePath_);
    // Ready once it says it serves (it listens before it says so); a
    // simulator that never gets there fails the test that needs it.
    for (int i = 0; i < 1000 && pid_ > 0 && !ready_; ++i) {
        // Up to 1000 tries 10 ms apart, about ten seconds. If the fork failed, the loop does not
        // run and ready_ stays false.
        ready_ = Console().find("serving") != std::string::npos;
        if (!ready_) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

SimDongle::~SimDongle() {
    // The guard is essential: kill with -1 would signal every process the user may signal, and
    // with 0 the test's own group.
    if (pid_ <= 0) return;
    kill(pid_, SIGTERM);
    int status = 0;
    waitpid(pid_, &status, 0);
}

std::string Capture(const std::string& text, const std::string& pattern) {
    std::smatch match;
    // match[0] is the whole match, so a size below 2 means that the pattern has no group.
    if (!std::regex_search(text, match, std::regex(pattern)) || match.size() < 2) return "";
    return match[1].str();
}

} // namespace vorn::testing
