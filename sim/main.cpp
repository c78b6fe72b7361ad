// vorn-dongle-sim: serves one simulated dongle on its socket, or on
// 127.0.0.1 with --tcp (the only transport of the Windows build).
#ifndef _WIN32
#include <sys/prctl.h>
#endif

#include <cstdio>
#include <string>

#include "sim/options.h"
#include "sim/simulator.h"
#include "sim/state_file.h"
#include "sim/tcp_announce.h"
#include "sim/tcp_server.h"
#ifndef _WIN32
#include "sim/server.h"
#endif

using namespace vorn::sim;

namespace {

#ifdef _WIN32
constexpr bool kTcpOnly = true;
#else
constexpr bool kTcpOnly = false;
#endif

int Fail(const std::string& error) {
    std::fprintf(stderr, "vorn-dongle-sim: %s\n", error.c_str());
    return 1;
}

const char* KindText(const SimConfig& config) { return config.kind == DongleKind::kHid ? "HID" : "driver"; }

int ServeTcp(Simulator& sim, const SimConfig& config) {
    std::string announcePath, error;
    if (!TcpAnnounce_Path(config, &announcePath, &error)) return Fail(error);
    TcpServer server(sim, announcePath);
    if (!server.Start(&error)) return Fail(error);
    std::printf("[%s] serving a %s dongle on 127.0.0.1:%u, announced in %s (state %s)\n", config.name.c_str(),
                KindText(config), server.Port(), announcePath.c_str(),
                config.stateFile.empty() ? "in memory" : config.stateFile.c_str());
    std::fflush(stdout);
    return server.Run();
}

} // namespace

int main(int argc, char** argv) {
#ifndef _WIN32
    // The dongle's keys are in this process: no core file gets them, and no
    // other process of the user may attach to read them.
    prctl(PR_SET_DUMPABLE, 0, 0, 0, 0);
#endif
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
        return Fail(error);
    }
    const bool tcp = kTcpOnly || options.tcp;
    std::string socketPath;
#ifndef _WIN32
    if (!tcp && !Server_SocketPath(config, &socketPath, &error)) return Fail(error);
#endif
    std::unique_ptr<Simulator> sim = Simulator::Create(config, &error);
    if (!sim) return Fail(error);
    if (!sim->StartNotice().empty()) std::fprintf(stderr, "vorn-dongle-sim: %s\n", sim->StartNotice().c_str());
    sim->SetConsole([](const std::string& line) {
        std::printf("%s\n", line.c_str());
        std::fflush(stdout);
    });
    if (config.trace) sim->SetTrace([](const std::string& line) { std::fprintf(stderr, "%s\n", line.c_str()); });
    if (tcp) return ServeTcp(*sim, config);
#ifndef _WIN32
    Server server(*sim, socketPath);
    if (!server.Start(&error)) return Fail(error);
    std::printf("[%s] serving a %s dongle on %s (state %s)\n", config.name.c_str(), KindText(config),
                socketPath.c_str(), config.stateFile.c_str());
    std::fflush(stdout);
    return server.Run();
#endif
}
