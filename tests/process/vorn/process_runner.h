// Child processes for the vorn tests: a vorn-dongle-sim serving one dongle in
// a private runtime directory, and runs of vorn (or openssl) with a given
// standard input, their output and exit status captured.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace vorn::testing {

// A private directory (mode 0700) removed with its content.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::string& path() const { return path_; }
    std::string operator/(const std::string& name) const { return path_ + "/" + name; }

private:
    std::string path_;
};

struct RunResult {
    int exitCode = -1; // -1 when the program did not exit normally
    std::string out;
    std::string err;
};

struct RunOptions {
    std::string runtimeDir;  // XDG_RUNTIME_DIR of the child
    std::string input;       // its standard input
    std::string workDir;     // its working directory; empty: the test's
};

// Runs program with args and waits for it, at most a minute: a child still
// running then is killed (exitCode -1).
RunResult Run(const std::string& program, const std::vector<std::string>& args, const RunOptions& options);

// Runs openssl (found on PATH) with the given standard input, in workDir
// (empty: the test's).
RunResult OpenSsl(const std::vector<std::string>& args, const std::string& input = "", const std::string& workDir = "");

// Lower-case hexadecimal of bytes.
std::string Hex(const std::string& bytes);

// Runs vorn.
RunResult Vorn(const std::vector<std::string>& args, const RunOptions& options);

// Runs vorn with its standard output on a pipe whose reading end is closed
// (as in `vorn info | head -0`).
RunResult VornIntoClosedPipe(const std::vector<std::string>& args, const RunOptions& options);

// One step of a terminal session: wait until the output shows expect, then
// type send.
struct TerminalStep {
    std::string expect;
    std::string send;
};

// Runs vorn on a new pseudo-terminal (standard input, output and error),
// following the steps; out is everything the terminal showed (echo
// included). A step whose text does not appear within 10 s ends the run.
RunResult VornOnTerminal(const std::vector<std::string>& args, const RunOptions& options,
                         const std::vector<TerminalStep>& steps);


std::string ReadFile(const std::string& path);
void WriteFile(const std::string& path, const std::string& content);

// One simulated dongle: vorn-dongle-sim --name NAME --state FILE --trace,
// started in runtimeDir and stopped by the destructor.
class SimDongle {
public:
    SimDongle(const std::string& runtimeDir, const std::string& stateDir, const std::string& name,
              const std::vector<std::string>& extraArgs = {});
    ~SimDongle();
    SimDongle(const SimDongle&) = delete;
    SimDongle& operator=(const SimDongle&) = delete;

    bool ready() const { return ready_; }
    // What the simulator printed: its console (stdout) and its trace (stderr).
    std::string Console() const { return ReadFile(consolePath_); }
    std::string Trace() const { return ReadFile(tracePath_); }

private:
    pid_t pid_ = -1;
    bool ready_ = false;
    std::string consolePath_;
    std::string tracePath_;
};

// The first group of pattern in text, or "" when it does not match.
std::string Capture(const std::string& text, const std::string& pattern);

} // namespace vorn::testing
