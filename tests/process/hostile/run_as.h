// Programs run as other local users for the hostile-user tests: vorn,
// vorn-dongle-sim and the demo, each started by root in a child that gave up
// root for an unprivileged uid (gid the same number, no supplementary
// groups), with a given environment and working directory.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace vorn::testing {

// A user of the tests: its uid, a home of its own (0700) and a private
// runtime directory inside it (0700), below a directory everybody may enter.
struct LocalUser {
    uid_t uid;
    std::string home;
    std::string runtimeDir;
};

// base/<name> made for uid, with run/ inside. The test fails when it cannot.
LocalUser LocalUser_Make(const std::string& base, const std::string& name, uid_t uid);

struct AsRun {
    int exitCode = -1; // -1: did not exit normally (or did not end within a minute)
    std::string out;
    std::string err;
};

// The environment of a run: PATH, HOME=home and, when not empty,
// XDG_RUNTIME_DIR; extra entries ("NAME=value") after these.
std::vector<std::string> Environment_For(const LocalUser& user, bool withRuntimeDir = true,
                                         const std::vector<std::string>& extra = {});

// Runs program with args as uid in workDir (empty: /), standard input empty.
AsRun Run_As(uid_t uid, const std::string& program, const std::vector<std::string>& args,
             const std::vector<std::string>& environment, const std::string& workDir = "");

// Starts program as uid with standard input on in (its output is dropped);
// Wait_As waits for it (at most a minute) and gives its exit status.
pid_t Spawn_As(uid_t uid, const std::string& program, const std::vector<std::string>& args,
               const std::vector<std::string>& environment, int in);
int Wait_As(pid_t pid);

// A simulator running as a user until destroyed (SIGTERM). Its output goes
// to a file; ready() once it said it serves.
class SimAs {
public:
    SimAs(uid_t uid, const std::vector<std::string>& args, const std::vector<std::string>& environment,
          const std::string& logPath);
    ~SimAs();
    SimAs(const SimAs&) = delete;
    SimAs& operator=(const SimAs&) = delete;
    bool ready() const { return ready_; }
    pid_t pid() const { return pid_; }
    std::string Log() const;
    // Stops it and returns its exit status (-1 when killed by a signal).
    int Stop();

private:
    pid_t pid_ = -1;
    std::string logPath_;
    bool ready_ = false;
};

std::string File_Read(const std::string& path);
// Hexadecimal of bytes as both traces print them ("54 4F 50").
std::string Hex_Upper(const std::string& bytes);

} // namespace vorn::testing
