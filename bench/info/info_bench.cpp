// `vorn info` against one simulated dongle, as a whole process, beside the
// peer: an empty program linked with the same libraries. The ratio of the
// two is the figure (a listing should cost one scan and one connection per
// dongle; the goal is at most 1.5). BM_InfoOverEmpty runs the two in turn and
// gives the median of the pairs' ratios, which holds when the machine's speed
// drifts between the two separate benchmarks.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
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

// Seconds one run of the program took, or a negative value when it failed.
double TimedRun(const std::vector<std::string>& arguments) {
    const auto start = std::chrono::steady_clock::now();
    const bool ran = Run(arguments);
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
    return ran ? took.count() : -1.0;
}

void BM_InfoOverEmpty(benchmark::State& state) {
    vorn::testing::SimProcesses sims;
    sims.Start("bench");
    std::vector<double> ratios;
    for (auto _ : state) {
        const double empty = TimedRun({VORN_EMPTY_PROGRAM});
        const double info = TimedRun({VORN_TOOL, "info"});
        if (empty <= 0 || info < 0) {
            state.SkipWithError("the program failed");
            break;
        }
        ratios.push_back(info / empty);
    }
    if (ratios.empty()) return;
    std::sort(ratios.begin(), ratios.end());
    state.counters["ratio_median"] = ratios[ratios.size() / 2];
}

BENCHMARK(BM_EmptyProgram)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_VornInfo)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_InfoOverEmpty)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);

} // namespace

BENCHMARK_MAIN();
