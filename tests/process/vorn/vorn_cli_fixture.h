// Fixtures of the vorn tests: a private runtime directory per test (so vorn
// finds only the simulators started here) and a work directory for state
// files, inputs and outputs.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "process_runner.h"

namespace vorn::testing {

class VornCliTest : public ::testing::Test {
protected:
    RunResult V(const std::vector<std::string>& args, const std::string& input = "") {
        return Vorn(args, {runtime.path(), input, work.path()});
    }
    std::string WorkFile(const std::string& name) const { return work / name; }

    TempDir runtime;
    TempDir work;
};

// One simulated dongle with areas of 128 and 600 bytes.
class VornOneDongleTest : public VornCliTest {
protected:
    void SetUp() override {
        sim = std::make_unique<SimDongle>(runtime.path(), work.path(), "one",
                                          std::vector<std::string>{"--area1-size", "128", "--area2-size", "600"});
        ASSERT_TRUE(sim->ready()) << sim->Console();
    }
    std::unique_ptr<SimDongle> sim;
};

// Prints what vorn said when it did not exit as expected.
inline ::testing::AssertionResult Exited(const RunResult& result, int expected) {
    if (result.exitCode == expected) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "exit " << result.exitCode << " instead of " << expected
                                         << "\nstdout: " << result.out << "\nstderr: " << result.err;
}

} // namespace vorn::testing
