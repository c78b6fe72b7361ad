/*
 * Launches simulator programs as child processes and follows each through its Unix socket and its
 * log file. The constructor creates the runtime directory and points XDG_RUNTIME_DIR at it before
 * a child can be forked, because children inherit the variable and the socket, state and log paths
 * are built under that directory. Start appends an entry to processes_, and the entry's index is
 * what the other methods take. The destructor stops the children first, then restores the variable
 * and deletes the directory.
 */
#include "support/sim_process.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

namespace vorn::testing {

namespace {

bool Connects(const std::string& path) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // sun_path must also hold the terminating NUL, so a path as long as the array is refused; the
    // copy below takes size() + 1 bytes to bring the NUL along.
    if (path.size() >= sizeof address.sun_path) return false;
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const bool ok = connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    close(fd);
    return ok;
}

} // namespace

std::string SimProcesses::Executable() { return VORN_SIM_EXECUTABLE; }

SimProcesses::SimProcesses() {
    char pattern[] = "/tmp/vorn-simrun-XXXXXX";
    const char* made = mkdtemp(pattern);
    if (made == nullptr) throw std::runtime_error("cannot make a runtime directory");
    runtime_ = made;
    chmod(runtime_.c_str(), 0700);
    const char* old = std::getenv("XDG_RUNTIME_DIR");
    hadXdg_ = old != nullptr;
    // Copied into a string before the setenv below, which may invalidate the pointer that getenv
    // returned.
    if (hadXdg_) savedXdg_ = old;
    setenv("XDG_RUNTIME_DIR", runtime_.c_str(), 1);
}

SimProcesses::~SimProcesses() {
    for (std::size_t i = 0; i < processes_.size(); ++i) Stop(i);
    if (hadXdg_) setenv("XDG_RUNTIME_DIR", savedXdg_.c_str(), 1);
    else unsetenv("XDG_RUNTIME_DIR");
    std::error_code ignored;
    std::filesystem::remove_all(runtime_, ignored); // sockets, state files and the device locks beside the sockets
}

std::string SimProcesses::SocketPath(std::size_t index) const {
    const Process& p = processes_.at(index);
    return runtime_ + "/vorn-sim/" + p.name + (p.kind == "driver" ? ".drv" : ".hid");
}

std::string SimProcesses::StateFile(std::size_t index) const {
    return runtime_ + "/" + processes_.at(index).name + ".state";
}

std::size_t SimProcesses::Start(const std::string& name, const std::vector<std::string>& options) {
    Process process;
    process.name = name;
    process.kind = "hid";
    // Looks at neighbouring pairs, so options[i + 1] stays in range and a trailing "--kind" is
    // ignored; of several kinds the last one counts.
    for (std::size_t i = 0; i + 1 < options.size(); ++i) {
        if (options[i] == "--kind") process.kind = options[i + 1];
    }
    process.log = runtime_ + "/" + name + ".log";
    std::vector<std::string> args = {Executable(), "--name", name, "--state", runtime_ + "/" + name + ".state"};
    args.insert(args.end(), options.begin(), options.end());

    const pid_t pid = fork();
    if (pid < 0) throw std::runtime_error("fork failed");
    if (pid == 0) {
        const int log = open(process.log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
        dup2(log, 1);
        dup2(log, 2);
        std::vector<char*> argv;
        for (std::string& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        execv(argv[0], argv.data());
        _exit(127);
    }
    process.pid = pid;
    // Recorded before the wait, so that a child whose socket does not appear in time is still
    // stopped by the destructor.
    processes_.push_back(process);
    const std::size_t index = processes_.size() - 1;
    // 500 tries with 10 ms between them give the simulator about five seconds to listen.
    for (int i = 0; i < 500; ++i) {
        if (Connects(SocketPath(index))) return index;
        int status = 0;
        if (waitpid(pid, &status, WNOHANG) == pid) {
            // waitpid has reaped the child and the system may reuse its pid; -1 keeps Stop and
            // Signal from reaching another process.
            processes_[index].pid = -1;
            throw std::runtime_error("simulator exited: " + Output(index));
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    throw std::runtime_error("simulator socket did not appear: " + Output(index));
}

void SimProcesses::Signal(std::size_t index, int signal) {
    if (processes_.at(index).pid > 0) kill(processes_[index].pid, signal);
}

void SimProcesses::Stop(std::size_t index) {
    Process& p = processes_.at(index);
    if (p.pid <= 0) return;
    kill(p.pid, SIGTERM);
    int status = 0;
    waitpid(p.pid, &status, 0);
    p.pid = -1;
}

std::string SimProcesses::Output(std::size_t index) const {
    std::ifstream in(processes_.at(index).log);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

} // namespace vorn::testing
