// `vorn info` against one simulated dongle, as a whole process, beside the
// peer: an empty program linked with the same libraries. The ratio of the
// two is the figure (a listing should cost one scan and one connection per
// dongle; the goal is at most 1.5).
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "support/sim_process.h"

extern char** environ;

namespace {

// Runs a program to its end with its output thrown away; false when it failed.
bool Run(const std::vector<std::string>& arguments) {
    std::vector<char*> argv;
    for (const std::string& a : arguments) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    pid_t pid = -1;
    const int spawned = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    int status = 0;
    return spawned == 0 && waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

void Program(benchmark::State& state, const std::vector<std::string>& arguments) {
    vorn::testing::SimProcesses sims;
    sims.Start("bench");
    for (auto _ : state) {
        if (!Run(arguments)) state.SkipWithError("the program failed");
    }
}

void BM_VornInfo(benchmark::State& state) { Program(state, {VORN_TOOL, "info"}); }
void BM_EmptyProgram(benchmark::State& state) { Program(state, {VORN_EMPTY_PROGRAM}); }

BENCHMARK(BM_EmptyProgram)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_VornInfo)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

BENCHMARK_MAIN();
