#include "process_runner.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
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
        if (std::strncmp(*e, "XDG_RUNTIME_DIR=", 16) != 0) env.emplace_back(*e);
    }
    if (!runtimeDir.empty()) env.push_back("XDG_RUNTIME_DIR=" + runtimeDir);
    return env;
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

    const pid_t pid = fork();
    if (pid != 0) return pid;
    const int in = open(inPath.c_str(), O_RDONLY);
    const int out = open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    const int err = open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (in < 0 || out < 0 || err < 0 || dup2(in, 0) < 0 || dup2(out, 1) < 0 || dup2(err, 2) < 0) _exit(126);
    if (!workDir.empty() && chdir(workDir.c_str()) != 0) _exit(126);
    execve(program.c_str(), argv.data(), envp.data());
    _exit(127);
}

} // namespace

TempDir::TempDir() {
    char pattern[] = "/tmp/vorn-cli-test-XXXXXX";
    const char* made = mkdtemp(pattern);
    path_ = made != nullptr ? made : "";
}

TempDir::~TempDir() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
}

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
    if (pid < 0 || waitpid(pid, &status, 0) != pid) return result;
    result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    result.out = ReadFile(io / "out");
    result.err = ReadFile(io / "err");
    return result;
}

RunResult Vorn(const std::vector<std::string>& args, const RunOptions& options) {
    return Run(VORN_CLI_PATH, args, options);
}

SimDongle::SimDongle(const std::string& runtimeDir, const std::string& stateDir, const std::string& name,
                     const std::vector<std::string>& extraArgs) {
    consolePath_ = stateDir + "/" + name + ".console";
    tracePath_ = stateDir + "/" + name + ".trace";
    std::vector<std::string> args{"--name", name, "--state", stateDir + "/" + name + ".state", "--trace"};
    args.insert(args.end(), extraArgs.begin(), extraArgs.end());
    pid_ = Spawn(VORN_SIM_PATH, args, runtimeDir, "", "/dev/null", consolePath_, tracePath_);
    // Ready once it says it serves (it listens before it says so); a
    // simulator that never gets there fails the test that needs it.
    for (int i = 0; i < 1000 && pid_ > 0 && !ready_; ++i) {
        ready_ = Console().find("serving") != std::string::npos;
        if (!ready_) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

SimDongle::~SimDongle() {
    if (pid_ <= 0) return;
    kill(pid_, SIGTERM);
    int status = 0;
    waitpid(pid_, &status, 0);
}

std::string Capture(const std::string& text, const std::string& pattern) {
    std::smatch match;
    if (!std::regex_search(text, match, std::regex(pattern)) || match.size() < 2) return "";
    return match[1].str();
}

} // namespace vorn::testing
