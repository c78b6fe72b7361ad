// Runs vorn-dongle-sim processes in a private runtime directory, so that a
// test meets only the simulators it started. The test process itself is
// pointed at the same directory (XDG_RUNTIME_DIR) while the object lives.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace vorn::testing {

class SimProcesses {
public:
    SimProcesses();
    ~SimProcesses();
    SimProcesses(const SimProcesses&) = delete;
    SimProcesses& operator=(const SimProcesses&) = delete;

    // Starts a simulator named name with extra options and waits until its
    // socket accepts connections. Its state file lives in the private directory.
    // Returns the index of the process; throws std::runtime_error on failure.
    std::size_t Start(const std::string& name, const std::vector<std::string>& options = {});
    void Stop(std::size_t index);           // SIGTERM, then wait
    void Signal(std::size_t index, int signal);
    pid_t Pid(std::size_t index) const { return processes_.at(index).pid; }
    std::string SocketPath(std::size_t index) const;
    std::string StateFile(std::size_t index) const;
    // What the simulator printed (stdout and stderr), read so far.
    std::string Output(std::size_t index) const;
    const std::string& RuntimeDir() const { return runtime_; }

    static std::string Executable();

private:
    struct Process {
        pid_t pid = -1;
        std::string name;
        std::string kind;
        std::string log;
    };
    std::string runtime_;
    std::string savedXdg_;
    bool hadXdg_ = false;
    std::vector<Process> processes_;
};

} // namespace vorn::testing
