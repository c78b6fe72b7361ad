// One exchange with the simulator process against the socket's floor: a bare
// AF_UNIX stream ping-pong between two processes moving the same bytes each
// way (blocking send and receive on both sides, nothing else). Both are
// measured in the same run, in alternating batches, and the ratio of the
// medians is printed.
#include "exchange_floor.h"

#include <sched.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

#include "device/platform.h"

namespace vorn::bench {

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kRounds = 15;
constexpr int kTripsPerBatch = 5000;

// What one exchange moves: the request frame and the reply frame, lengths
// included, as the simulator socket carries them.
struct Case {
    const char* name;
    bool setFeature;            // else get feature
    std::vector<std::uint8_t> report; // set feature: the report; get feature: report ID only
    std::size_t readSize;       // get feature: the buffer length
    std::size_t requestBytes;   // on the wire
    std::size_t replyBytes;
};

bool SendAll(int fd, const std::uint8_t* data, std::size_t size) {
    while (size > 0) {
        const ssize_t n = send(fd, data, size, MSG_NOSIGNAL);
        if (n <= 0) return false;
        data += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

bool ReceiveAll(int fd, std::uint8_t* data, std::size_t size) {
    return recv(fd, data, size, MSG_WAITALL) == static_cast<ssize_t>(size);
}

// The floor's far side: reads each request whole and answers with a reply of
// the given size.
[[noreturn]] void Echo(int fd, std::size_t requestBytes, std::size_t replyBytes) {
    std::uint8_t in[2048] = {};
    std::uint8_t out[2048] = {};
    for (;;) {
        if (!ReceiveAll(fd, in, requestBytes) || !SendAll(fd, out, replyBytes)) _exit(0);
    }
}

double FloorBatch(int fd, std::size_t requestBytes, std::size_t replyBytes) {
    std::uint8_t out[2048] = {};
    std::uint8_t in[2048];
    const auto start = Clock::now();
    for (int i = 0; i < kTripsPerBatch; ++i) {
        if (!SendAll(fd, out, requestBytes) || !ReceiveAll(fd, in, replyBytes)) return -1;
    }
    return std::chrono::duration<double, std::micro>(Clock::now() - start).count() / kTripsPerBatch;
}

double SimBatch(DeviceHandle handle, const Case& c) {
    std::uint8_t buffer[258];
    const PlatformOps& os = LinuxPlatform();
    const auto start = Clock::now();
    for (int i = 0; i < kTripsPerBatch; ++i) {
        if (c.setFeature) {
            if (!os.sendFeature(handle, c.report.data(), c.report.size())) return -1;
        } else {
            buffer[0] = c.report[0];
            std::size_t received = 0;
            if (os.getFeature(handle, buffer, c.readSize, &received) != FeatureReadResult::kDone) return -1;
        }
    }
    return std::chrono::duration<double, std::micro>(Clock::now() - start).count() / kTripsPerBatch;
}

double Median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

std::vector<Case> Cases() {
    // An APDU the card answers without touching its state: GET DATA 00.
    const std::uint8_t query[] = {0x80, 0xCA, 0x00, 0x00, 0x01};
    std::vector<std::uint8_t> small(8, 0), large(258, 0);
    small[0] = 20; // the 8-byte APDU report
    large[0] = 1;  // the 258-byte APDU report
    for (auto* report : {&small, &large}) {
        (*report)[1] = sizeof query;
        std::memcpy(report->data() + 2, query, sizeof query);
    }
    // Request frame: length (2), operation, body. Replies: length, result, report.
    return {
        {"set feature, 8-byte report", true, small, 0, 2 + 1 + 8, 2 + 1},
        {"set feature, 258-byte report", true, large, 0, 2 + 1 + 258, 2 + 1},
        {"get feature, 8-byte report", false, {1}, 8, 2 + 4, 2 + 1 + 8},
        {"get feature, 258-byte report", false, {1}, 258, 2 + 4, 2 + 1 + 258},
    };
}

} // namespace

bool ExchangeFloor_Run(const std::string& socketPath, pid_t simulator) {
    // Both sides of both pairs on one CPU: each round trip is then two
    // context switches on that CPU, the same for the floor and the
    // simulator, without the noise of waking another core.
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(sched_getcpu(), &one);
    sched_setaffinity(0, sizeof one, &one);
    sched_setaffinity(simulator, sizeof one, &one);
    DeviceHandle handle = kInvalidHandle;
    if (!LinuxPlatform().openPath(("sim:" + socketPath).c_str(), 1, &handle)) {
        std::fprintf(stderr, "cannot open the simulator at %s\n", socketPath.c_str());
        return false;
    }
    std::printf("\n%-30s %12s %14s %8s\n", "exchange", "floor (us)", "simulator (us)", "ratio");
    bool ok = true;
    for (const Case& c : Cases()) {
        int pair[2];
        if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) return false;
        const pid_t echo = fork();
        if (echo == 0) {
            close(pair[0]);
            Echo(pair[1], c.requestBytes, c.replyBytes);
        }
        close(pair[1]);
        std::vector<double> floor, sim;
        FloorBatch(pair[0], c.requestBytes, c.replyBytes); // warm both
        SimBatch(handle, c);
        for (int round = 0; round < kRounds; ++round) {
            floor.push_back(FloorBatch(pair[0], c.requestBytes, c.replyBytes));
            sim.push_back(SimBatch(handle, c));
        }
        close(pair[0]);
        waitpid(echo, nullptr, 0);
        if (*std::min_element(floor.begin(), floor.end()) < 0 || *std::min_element(sim.begin(), sim.end()) < 0) {
            std::printf("%-30s failed\n", c.name);
            ok = false;
            continue;
        }
        const double f = Median(floor);
        const double s = Median(sim);
        std::printf("%-30s %12.2f %14.2f %7.2fx\n", c.name, f, s, s / f);
    }
    std::printf("(median of %d batches of %d round trips each, alternating, both pairs of processes on\n"
                " one CPU; the floor moves the same bytes each way with nothing but blocking send and recv)\n",
                kRounds, kTripsPerBatch);
    LinuxPlatform().closeHandle(handle);
    return ok;
}

} // namespace vorn::bench
