// Per dongle operation: how many device exchanges it makes (what a real USB
// dongle's latency multiplies) and the host time it takes, over the
// in-process simulator and over a simulator process's socket.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "device/device_table.h"
#include "exchange_floor.h"
#include "dongle/vorn_dongle.h"
#include "support/sim_platform.h"
#include "support/sim_process.h"
#include "vorn_settings.h"

namespace {

using namespace vorn;

// A running total that is never reset; RunOperation measures by the difference across each call,
// so exchanges made while preparing keys or warming up stay out of its figures.
std::uint64_t exchanges = 0;
PlatformOps counting;
const PlatformOps* inner = nullptr;

// Counts on the way out only. InstallCounting leaves the hook that reads a report as the base's
// own, so one report and its answer add 1, not 2.
bool CountingSend(DeviceHandle handle, const std::uint8_t* report, std::size_t size) {
    ++exchanges;
    return inner->sendFeature(handle, report, size);
}

bool CountingIoctl(DeviceHandle handle, std::uint32_t code, const std::uint8_t* in, std::size_t inSize,
                   std::uint8_t* out, std::size_t capacity, std::size_t* returned) {
    // A write followed by a read with code 0x220010 therefore adds 1, which keeps the figure
    // comparable with the report path.
    if (code != 0x220010) ++exchanges; // a fallback read belongs to its write
    return inner->ioControl(handle, code, in, inSize, out, capacity, returned);
}

// Copies the whole base table and then replaces two entries, so all other calls go straight to the
// base. The hooks forward through inner, which is why it is set before the table is installed;
// base is kept by address and must outlive its use.
void InstallCounting(const PlatformOps& base) {
    inner = &base;
    counting = base;
    counting.sendFeature = CountingSend;
    counting.ioControl = CountingIoctl;
    Platform_Install(&counting);
}

// A ciphertext for the current dongle's key pair 0, made when its keys are written.
std::uint8_t ciphertext[128];

struct Operation {
    const char* name;
    std::function<bool(DongleDevice&)> run;
};

const std::vector<Operation>& Operations() {
    // Static because main's registered lambdas hold references to the elements until the
    // benchmarks run; a vector built anew per call would leave them dangling.
    static const std::vector<Operation> operations = {
        {"GetSerialNo", [](DongleDevice& d) { std::int32_t s; return Dongle_GetSerialNo(d, &s) == 1; }},
        {"GetGUSN", [](DongleDevice& d) { std::uint8_t g[8]; return Dongle_GetGUSN(d, g) == 1; }},
        {"LedBlink", [](DongleDevice& d) { return Dongle_LedBlink(d, 5) == 1; }},
        {"GetMemSize(2)", [](DongleDevice& d) { std::int16_t s; return Dongle_GetMemSize(d, 1, &s) == 1; }},
        {"ReadMemory(2,128)",
         [](DongleDevice& d) { std::uint8_t b[128]; return Dongle_ReadMemory(d, 1, 0, 128, b) == 1; }},
        {"WriteFields(64)",
         [](DongleDevice& d) { std::uint32_t v[64] = {}; return Dongle_WriteFields(d, 64, v) == 1; }},
        {"Tea encrypt", [](DongleDevice& d) { std::uint8_t b[8] = {}; return Dongle_Tea(d, 1, b) == 1; }},
        {"HmacSha1(64)",
         [](DongleDevice& d) {
             std::uint8_t text[64] = {}, out[21];
             // Goes in as 20, the size of a SHA-1 digest.
             std::int16_t n = 20;
             return Dongle_HmacSha1(d, text, 64, out, &n) == 1;
         }},
        {"Tdes encrypt(64)",
         [](DongleDevice& d) {
             std::uint8_t text[64] = {}, out[244];
             std::int16_t n = 0;
             return Dongle_Tdes(d, 6, reinterpret_cast<const std::uint8_t*>(kTdesIv), text, 64, out, &n) == 1;
         }},
        {"RsaDecrypt",
         [](DongleDevice& d) {
             std::uint8_t plain[246];
             std::int16_t m = sizeof plain;
             return Dongle_RsaDecrypt(d, 0, ciphertext, 128, plain, &m) == 1;
         }},
        {"RefreshList", [](DongleDevice&) { return Dongle_RefreshList() == 1; }},
    };
    return operations;
}

std::map<std::string, std::map<std::string, double>> table; // transport -> operation -> exchanges

// Runs one operation under the benchmark loop and records its mean exchanges, both as a counter
// and in table. The library may call this several times with different iteration counts; the last
// completed run's figure stays in table.
void RunOperation(benchmark::State& state, const std::string& transport, const Operation& op) {
    DongleDevice* device = FirstDevice();
    if (device == nullptr) {
        state.SkipWithError("no dongle");
        return;
    }
    op.run(*device); // warm: the session is open, the code verified
    std::uint64_t counted = 0;
    std::int64_t done = 0;
    for (auto _ : state) {
        // Looked up again each time, since RefreshList is itself one of the operations and an
        // earlier pointer may not outlast it. The lookup is part of the measured time, but the
        // count is sampled after it, so only the operation's own exchanges are counted.
        device = FirstDevice();
        const std::uint64_t before = exchanges;
        if (!op.run(*device)) {
            state.SkipWithError("operation failed");
            return;
        }
        counted += exchanges - before;
        ++done;
    }
    // For example, 3000 exchanges over 1000 iterations give 3.0; with no iteration done the guard
    // avoids dividing by zero.
    const double perOp = done > 0 ? static_cast<double>(counted) / static_cast<double>(done) : 0;
    state.counters["exchanges"] = perOp;
    table[transport][op.name] = perOp;
}

// The key pair has to be generated before the encryption, because RsaDecrypt later feeds this
// ciphertext back to pair 0 of the same dongle.
void PrepareKeys() {
    DongleDevice* d = FirstDevice();
    if (d == nullptr) return;
    std::uint8_t key[25] = {};
    Dongle_WriteHmacKey(*d, key);
    Dongle_WriteTdesKey(*d, key);
    Dongle_GenerateRsaKeyPair(*d, 0);
    const std::uint8_t message[16] = {};
    std::int32_t length = 0;
    Dongle_RsaEncrypt(*d, 0, message, sizeof message, ciphertext, &length);
}

} // namespace

// Both transports stay up for the whole run; a benchmark switches to its own.
std::string currentTransport;

// Called at the start of every benchmark run, so the early return matters: keys are generated once
// per switch, not once per run. The device list and table are emptied before the other platform
// goes in, so that no device found through the old one is used through the new.
void UseTransport(const std::string& transport) {
    if (transport == currentTransport) return;
    Dongle_ClearList();
    DeviceTable_Reset();
    InstallCounting(transport == "socket" ? LinuxPlatform() : vorn::testing::SimPlatform::kOps);
    currentTransport = transport;
    PrepareKeys(); // each transport's dongle has keys of its own
}

int main(int argc, char** argv) {
    // --exchange-only: just the socket exchange against its floor.
    bool exchangeOnly = false;
    for (int i = 1; i < argc; ++i) exchangeOnly = exchangeOnly || std::string(argv[i]) == "--exchange-only";
    benchmark::Initialize(&argc, argv);
    vorn::testing::SimPlatform sim;
    sim.AddDongle();
    vorn::testing::SimProcesses processes;
    processes.Start("bench");
    if (exchangeOnly) return vorn::bench::ExchangeFloor_Run(processes.SocketPath(0), processes.Pid(0)) ? 0 : 1;

    for (const char* transport : {"in-process", "socket"}) {
        for (const Operation& op : Operations()) {
            const std::string name = std::string(transport) + "/" + op.name;
            // The transport pointer is copied, as the loop variable is gone by the time this runs;
            // op is safe to hold by reference because Operations returns the same static vector.
            benchmark::RegisterBenchmark(name.c_str(), [transport, &op](benchmark::State& s) {
                UseTransport(transport);
                RunOperation(s, transport, op);
            });
        }
    }
    benchmark::RunSpecifiedBenchmarks();
    Dongle_ClearList();
    Platform_Install(&vorn::testing::SimPlatform::kOps);

    std::printf("\n%-20s %12s %12s\n", "operation", "in-process", "socket");
    for (const Operation& op : Operations()) {
        // Indexing creates missing entries as zero, so an operation that never completed a run,
        // such as one left out by a benchmark filter, prints 0.0.
        std::printf("%-20s %12.1f %12.1f\n", op.name, table["in-process"][op.name], table["socket"][op.name]);
    }
    std::printf("(device exchanges per operation: one report out and its answer in)\n");
    const bool exchanged = vorn::bench::ExchangeFloor_Run(processes.SocketPath(0), processes.Pid(0));
    benchmark::Shutdown();
    // The exit code reflects the floor measurement alone; a skipped benchmark does not change it.
    return exchanged ? 0 : 1;
}
