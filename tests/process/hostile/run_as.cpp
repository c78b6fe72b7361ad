/*
 * Forks children that give up root for a uid and then execute a program; the caller must be root,
 * since dropping the groups needs that right. The children go through ExecAs, and WaitBounded
 * reaps them, killing one that outlasts its bound. Run_As does the whole round and reads the
 * output back afterwards, Spawn_As leaves the wait to Wait_As, and SimAs holds its child from the
 * constructor until Stop, watching the log file to learn when it is ready.
 */
#include "run_as.h"

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <thread>

namespace vorn::testing {

namespace {

constexpr int kRunBoundMs = 60 * 1000;

// The result points into the strings' own buffers, so they must stay alive and unchanged until
// execve. The closing null is the end mark execve looks for: two strings give three pointers.
std::vector<char*> Pointers(std::vector<std::string>& strings) {
    std::vector<char*> pointers;
    for (std::string& s : strings) pointers.push_back(s.data());
    pointers.push_back(nullptr);
    return pointers;
}

// In the child: standard streams on the given descriptors, then the user,
// then the program. Exit 126 when the child could not become the user.
[[noreturn]] void ExecAs(uid_t uid, const std::string& program, const std::vector<std::string>& args,
                         std::vector<std::string> environment, const std::string& workDir, int out, int err,
                         int in = -1) {
    std::vector<std::string> argv{program};
    argv.insert(argv.end(), args.begin(), args.end());
    if (in < 0) in = open("/dev/null", O_RDONLY);
    // dup2 leaves the copies on 0, 1 and 2 without close-on-exec, so they survive execve while
    // originals opened with O_CLOEXEC do not.
    if (in < 0 || dup2(in, 0) < 0 || dup2(out, 1) < 0 || dup2(err, 2) < 0) _exit(126);
    // The user comes last: after setuid to an unprivileged uid the process may no longer change
    // its groups. Called by root, setuid also sets the saved uid, so there is no way back.
    if (setgroups(0, nullptr) != 0 || setgid(static_cast<gid_t>(uid)) != 0 || setuid(uid) != 0) _exit(126);
    // Entered as the user, so a directory closed to that user ends in 126.
    if (chdir(workDir.empty() ? "/" : workDir.c_str()) != 0) _exit(126);
    execve(program.c_str(), Pointers(argv).data(), Pointers(environment).data());
    // Reached only when execve failed. _exit skips the exit handlers and the stdio buffers copied
    // from the parent, which would otherwise be written twice.
    _exit(127);
}

// A pidfd becomes readable when its process ends, which gives the wait a time limit. True means
// reaped, not successful: after the kill the status tells of a signal, so callers must still ask
// WIFEXITED.
bool WaitBounded(pid_t pid, int* status, int boundMs) {
    const int pidfd = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
    if (pidfd >= 0) {
        pollfd p{pidfd, POLLIN, 0};
        int ready = 0;
        while ((ready = poll(&p, 1, boundMs)) < 0 && errno == EINTR) {
        }
        close(pidfd);
        if (ready == 0) kill(pid, SIGKILL);
    }
    return waitpid(pid, status, 0) == pid;
}

// A file for a child's output, made by root and handed to nobody: the child
// writes through the descriptor it inherits.
int OutputFile(FILE** file) {
    *file = std::tmpfile();
    return *file != nullptr ? fileno(*file) : -1;
}

// Parent and child share one file offset, left at the end by the child's writes, hence the rewind
// before reading. Closes the file, so it is called once for each.
std::string Rewind(FILE* file) {
    std::string text;
    if (file == nullptr) return text;
    std::rewind(file);
    char buffer[4096];
    std::size_t n = 0;
    while ((n = std::fread(buffer, 1, sizeof buffer, file)) > 0) text.append(buffer, n);
    std::fclose(file);
    return text;
}

} // namespace

LocalUser LocalUser_Make(const std::string& base, const std::string& name, uid_t uid) {
    LocalUser user{uid, base + "/" + name, base + "/" + name + "/run"};
    for (const std::string& dir : {user.home, user.runtimeDir}) {
        EXPECT_EQ(mkdir(dir.c_str(), 0700), 0) << dir;
        EXPECT_EQ(chown(dir.c_str(), uid, static_cast<gid_t>(uid)), 0) << dir;
    }
    return user;
}

std::vector<std::string> Environment_For(const LocalUser& user, bool withRuntimeDir,
                                         const std::vector<std::string>& extra) {
    std::vector<std::string> environment{"PATH=/usr/bin:/bin", "HOME=" + user.home};
    if (withRuntimeDir) environment.push_back("XDG_RUNTIME_DIR=" + user.runtimeDir);
    environment.insert(environment.end(), extra.begin(), extra.end());
    return environment;
}

AsRun Run_As(uid_t uid, const std::string& program, const std::vector<std::string>& args,
             const std::vector<std::string>& environment, const std::string& workDir) {
    FILE* outFile = nullptr;
    FILE* errFile = nullptr;
    const int out = OutputFile(&outFile);
    const int err = OutputFile(&errFile);
    AsRun result;
    if (out < 0 || err < 0) return result;
    const pid_t pid = fork();
    if (pid == 0) ExecAs(uid, program, args, environment, workDir, out, err);
    int status = 0;
    if (pid > 0 && WaitBounded(pid, &status, kRunBoundMs) && WIFEXITED(status)) result.exitCode = WEXITSTATUS(status);
    // Read after the wait, when the child has written its last.
    result.out = Rewind(outFile);
    result.err = Rewind(errFile);
    return result;
}

pid_t Spawn_As(uid_t uid, const std::string& program, const std::vector<std::string>& args,
               const std::vector<std::string>& environment, int in) {
    const int null = open("/dev/null", O_WRONLY | O_CLOEXEC);
    const pid_t pid = fork();
    if (pid == 0) ExecAs(uid, program, args, environment, "", null, null, in);
    if (null >= 0) close(null);
    return pid;
}

int Wait_As(pid_t pid) {
    int status = 0;
    return WaitBounded(pid, &status, kRunBoundMs) && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

SimAs::SimAs(uid_t uid, const std::vector<std::string>& args, const std::vector<std::string>& environment,
             const std::string& logPath)
    : logPath_(logPath) {
    // Root owns the log and the child writes through the inherited descriptor. Truncating drops
    // the text of an earlier run, whose "serving" would count as ready.
    const int log = open(logPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (log < 0) return;
    pid_ = fork();
    if (pid_ == 0) ExecAs(uid, VORN_SIM_PATH, args, environment, "", log, log);
    close(log);
    // It listens before it says so.
    for (int i = 0; i < 1000 && pid_ > 0 && !ready_; ++i) {
        ready_ = Log().find("serving") != std::string::npos;
        // A child that ended early is reaped here, and pid_ goes to -1 so that Stop cannot signal
        // a number the system may have given to another process. Otherwise the loop gives up after
        // 1000 rounds of 10 ms, about ten seconds, with ready_ still false.
        if (!ready_ && waitpid(pid_, nullptr, WNOHANG) == pid_) {
            pid_ = -1;
            break;
        }
        if (!ready_) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

SimAs::~SimAs() { Stop(); }

int SimAs::Stop() {
    // A second call finds -1 and sends nothing, so the destructor may follow an explicit Stop.
    if (pid_ <= 0) return -1;
    kill(pid_, SIGTERM);
    int status = 0;
    const bool ended = WaitBounded(pid_, &status, 10 * 1000);
    pid_ = -1;
    return ended && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::string SimAs::Log() const { return File_Read(logPath_); }

// A file that cannot be opened reads as empty text.
std::string File_Read(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    std::ostringstream content;
    content << file.rdbuf();
    return content.str();
}

std::string Hex_Upper(const std::string& bytes) {
    std::string text;
    char digits[4];
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        // Without the cast a byte such as 0xA1 could be sign-extended and print as FFFFFFA1, cut
        // to fit the buffer.
        std::snprintf(digits, sizeof digits, i == 0 ? "%02X" : " %02X", static_cast<unsigned char>(bytes[i]));
        text += digits;
    }
    return text;
}

} // namespace vorn::testing
