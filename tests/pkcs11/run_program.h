// Runs a client program (pkcs11-tool, p11tool, openssl) with the test's
// environment and a bound on its run time; captures its output.
#pragma once

#include <string>
#include <vector>

namespace vorn::testing {

struct ProgramResult {
    int exitCode = -1;  // -1: killed at the bound or by a signal
    std::string out;    // standard output and standard error, in order
};

// In a child about to run a client: the environment a client needs to load
// the module (in the sanitizer build, the sanitizers' runtimes first).
void PrepareClientEnvironment();

ProgramResult RunProgram(const std::vector<std::string>& args, const std::string& workDir, int seconds = 60);

} // namespace vorn::testing
