// The simulator's state file under SIGKILL at random moments during a stream
// of writes, hundreds of times over: after every kill the file must load, and
// each written block must hold the bytes of the last write the client saw
// acknowledged or of the one after it (which may have been stored without
// being acknowledged), never a mix of two writes and never a torn file.
#include <gtest/gtest.h>

#include <signal.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "dongle/vorn_dongle.h"
#include "sim/state_file.h"
#include "support/sim_process.h"

namespace vorn {
namespace {

using Bytes = std::vector<std::uint8_t>;
using testing::SimProcesses;

constexpr int kKills = 220;
constexpr std::int16_t kBlock = 32;
// Two blocks of area 2, written in turn with the same counter.
constexpr std::int16_t kOffsets[2] = {0, 512};

// The bytes of write number k: every byte depends on k, so bytes of two
// writes cannot pass for one.
Bytes Written(std::uint32_t k) {
    Bytes bytes(kBlock);
    for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<std::uint8_t>((k * 131 + i * 7) ^ (k >> 8));
    return bytes;
}

// The write number whose bytes a block holds: 0 for the zero bytes of a new
// dongle, -1 when the block holds bytes of no single write up to newest.
long long WhichWrite(const Bytes& block, std::uint32_t newest) {
    if (block == Bytes(kBlock, 0)) return 0;
    for (std::uint32_t k = newest + 1; k > 0; --k) {
        if (block == Written(k)) return k;
    }
    return -1;
}

TEST(Durability, TheStateFileAlwaysLoadsWithTheOldOrTheNewValueOfEachWrite) {
    SimProcesses sims;
    std::mt19937 random(20261218u); // fixed: a failure can be replayed
    std::uniform_int_distribution<int> killAfterUs(0, 30000);
    std::uint32_t acknowledged[2] = {0, 0}; // the last write of each block the client saw succeed
    std::uint32_t counter = 0;
    int kills = 0, loads = 0, inFlightStored = 0;
    std::uint64_t writes = 0;

    for (int round = 0; round < kKills; ++round) {
        const std::size_t index = sims.Start("durable");
        const std::string stateFile = sims.StateFile(index);
        const pid_t pid = sims.Pid(index);
        ASSERT_EQ(Dongle_RefreshList(), 1);
        DongleDevice* device = FirstDevice();
        ASSERT_NE(device, nullptr) << sims.Output(index);

        // The kill comes from another thread while this one writes.
        std::atomic<bool> killed{false};
        std::thread killer([&, delay = killAfterUs(random)] {
            std::this_thread::sleep_for(std::chrono::microseconds(delay));
            kill(pid, SIGKILL);
            killed = true;
        });
        std::uint32_t inFlight[2] = {acknowledged[0], acknowledged[1]};
        for (int n = 0; n < 1000; ++n) {
            const int block = static_cast<int>(counter % 2);
            const std::uint32_t k = ++counter;
            inFlight[block] = k;
            const Bytes bytes = Written(k);
            if (Dongle_WriteMemory(*device, kAreaTwo, kOffsets[block], kBlock, bytes.data()) != 1) break;
            acknowledged[block] = k;
            ++writes;
        }
        killer.join();
        ASSERT_TRUE(killed);
        ++kills;
        Dongle_ClearList();
        sims.Stop(index); // reaps the killed process

        // The file loads, and each block holds its acknowledged write or the one in flight.
        sim::DongleState state;
        std::string error;
        ASSERT_EQ(sim::StateFile_Load(stateFile, &state, &error), sim::StateLoad::kLoaded)
            << "after kill " << kills << ": " << error;
        ++loads;
        for (int block = 0; block < 2; ++block) {
            const auto at = state.area2.bytes.begin() + kOffsets[block];
            const Bytes stored(at, at + kBlock);
            const long long which = WhichWrite(stored, counter);
            ASSERT_TRUE(which == acknowledged[block] || which == inFlight[block])
                << "kill " << kills << " block " << block << ": holds write " << which << ", acknowledged "
                << acknowledged[block] << ", in flight " << inFlight[block];
            if (which != acknowledged[block]) {
                acknowledged[block] = static_cast<std::uint32_t>(which); // stored, not acknowledged
                ++inFlightStored;
            }
        }
    }
    std::printf("[durability] %d kills survived, %d loads, %llu acknowledged writes, %d unacknowledged writes "
                "found stored\n",
                kills, loads, static_cast<unsigned long long>(writes), inFlightStored);
    EXPECT_EQ(kills, kKills);
}

} // namespace
} // namespace vorn
