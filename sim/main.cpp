// vorn-dongle-sim: serves one simulated dongle on its socket.
#include <sys/prctl.h>

#include <cstdio>
#include <string>

#include "sim/options.h"
#include "sim/server.h"
#include "sim/simulator.h"
#include "sim/state_file.h"

using namespace vorn::sim;

int main(int argc, char** argv) {
    // The dongle's keys are in this process: no core file gets them, and no
    // other process of the user may attach to read them.
    prctl(PR_SET_DUMPABLE, 0, 0, 0, 0);
    ServerOptions options;
    std::string error;
    if (!Options_Parse(argc, argv, &options, &error)) {
        std::fprintf(stderr, "vorn-dongle-sim: %s\n", error.c_str());
        return 2;
    }
    if (options.version) {
        std::printf("%s\n", Options_Version().c_str());
        return 0;
    }
    if (options.help) {
        std::fputs(Options_Help().c_str(), stdout);
        return 0;
    }
    SimConfig& config = options.config;
    if (config.stateFile.empty() && !StateFile_DefaultPath(config.name, &config.stateFile, &error)) {
        std::fprintf(stderr, "vorn-dongle-sim: %s\n", error.c_str());
        return 1;
    }
    std::string socketPath;
    if (!Server_SocketPath(config, &socketPath, &error)) {
        std::fprintf(stderr, "vorn-dongle-sim: %s\n", error.c_str());
        return 1;
    }
    std::unique_ptr<Simulator> sim = Simulator::Create(config, &error);
    if (!sim) {
        std::fprintf(stderr, "vorn-dongle-sim: %s\n", error.c_str());
        return 1;
    }
    if (!sim->StartNotice().empty()) std::fprintf(stderr, "vorn-dongle-sim: %s\n", sim->StartNotice().c_str());
    sim->SetConsole([](const std::string& line) {
        std::printf("%s\n", line.c_str());
        std::fflush(stdout);
    });
    if (config.trace) sim->SetTrace([](const std::string& line) { std::fprintf(stderr, "%s\n", line.c_str()); });
    Server server(*sim, socketPath);
    if (!server.Start(&error)) {
        std::fprintf(stderr, "vorn-dongle-sim: %s\n", error.c_str());
        return 1;
    }
    std::printf("[%s] serving a %s dongle on %s (state %s)\n", config.name.c_str(),
                config.kind == DongleKind::kHid ? "HID" : "driver", socketPath.c_str(), config.stateFile.c_str());
    std::fflush(stdout);
    return server.Run();
}
