// The whole stack against vorn-dongle-sim processes that misbehave on
// purpose (--fault) or are signalled: dropped, late, "not ready", garbage and
// cut replies, closed connections, a simulator or a client killed while the
// device lock is held, and a dongle unplugged during a session. Every case
// must end with a clear result code, within the bounds of the socket client,
// and without losing what the dongle stored.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "card/card_session.h"
#include "counting_platform.h"
#include "device/card_result.h"
#include "device/device_open.h"
#include "dongle/vorn_dongle.h"
#include "platform/sim_protocol.h"
#include "support/child_process.h"
#include "support/sim_process.h"

namespace vorn {
namespace {

using Bytes = std::vector<std::uint8_t>;
using testing::Child_NowMs;
using testing::Child_Start;
using testing::Child_Wait;
using testing::CountingPlatform;
using testing::SimProcesses;
using testing::TrafficCount;

constexpr long long kReplyBoundMs = sim_protocol::kReplyTimeoutMs;
// What a failed call may take beyond the bound it waits for: the waiting
// must be bounded, not fast.
constexpr long long kSlackMs = 5000;
constexpr std::int16_t kLinkFailed = -1;  // card-layer result 3, the link failed
constexpr std::int16_t kNoSession = -51;  // card-layer result 2, the device is gone
constexpr std::int16_t kBlock = 16;       // bytes of the area written and read

Bytes Pattern(std::uint8_t seed) {
    Bytes bytes(kBlock);
    for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<std::uint8_t>(seed + 7 * i);
    return bytes;
}

const Bytes kZeros(kBlock, 0);

int WriteBlock(DongleDevice& device, const Bytes& bytes) {
    return Dongle_WriteMemory(device, kAreaTwo, 0, kBlock, bytes.data());
}

// Reads the block; the bytes are left as they were when the read fails.
int ReadBlock(DongleDevice& device, Bytes* bytes) {
    bytes->assign(kBlock, 0xEE);
    return Dongle_ReadMemory(device, kAreaTwo, 0, kBlock, bytes->data());
}

struct OpTraffic {
    TrafficCount before; // the refresh that finds the dongle
    TrafficCount during; // the operation itself
};

// The traffic of a refresh followed by op, against a faultless simulator of
// the kind: which frame or message of op a fault must hit.
OpTraffic DryRun(const std::string& kind, const std::function<void(DongleDevice&)>& op) {
    SimProcesses sims;
    sims.Start("dry", {"--kind", kind});
    CountingPlatform counting;
    EXPECT_EQ(Dongle_RefreshList(), 1);
    DongleDevice* device = FirstDevice();
    EXPECT_NE(device, nullptr);
    OpTraffic traffic;
    traffic.before = CountingPlatform::Count();
    if (device != nullptr) op(*device);
    const TrafficCount after = CountingPlatform::Count();
    traffic.during = {after.frames - traffic.before.frames, after.messages - traffic.before.messages};
    Dongle_ClearList();
    return traffic;
}

std::string Fault(const char* name, std::uint64_t value) { return std::string(name) + "=" + std::to_string(value); }

// Polls the simulator's output for a text, up to seconds.
bool WaitForOutput(const SimProcesses& sims, std::size_t index, const std::string& text, int seconds) {
    const long long deadline = Child_NowMs() + 1000LL * seconds;
    while (Child_NowMs() < deadline) {
        if (sims.Output(index).find(text) != std::string::npos) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

void Report(const char* what, long long ms) { std::printf("[fault] %s: %lld ms\n", what, ms); }

class DroppedReply : public ::testing::TestWithParam<const char*> {};

// The request that writes the block reaches the dongle, which never answers.
// HID: the call fails with the link's code once the bound has passed, and the
// block holds the old or the new bytes. Driver: the link falls back to a
// write and a read after the failed transfer, so the call succeeds late.
TEST_P(DroppedReply, TheCallEndsAfterTheBoundAndTheBlockIsWhole) {
    const std::string kind = GetParam();
    const Bytes written = Pattern(0x31);
    const OpTraffic traffic = DryRun(kind, [&](DongleDevice& d) { WriteBlock(d, written); });
    ASSERT_GT(traffic.during.frames, 1u);
    SimProcesses sims;
    // The last request out is the program request itself (HID: its report; driver: its transfer).
    const std::uint64_t dropped = traffic.before.frames + traffic.during.frames - (kind == "hid" ? 1 : 0);
    sims.Start("drop", {"--kind", kind, "--fault", Fault("drop", dropped)});
    ASSERT_EQ(Dongle_RefreshList(), 1);
    DongleDevice* device = FirstDevice();
    ASSERT_NE(device, nullptr);

    const long long start = Child_NowMs();
    const int result = WriteBlock(*device, written);
    const long long took = Child_NowMs() - start;
    Report(("dropped reply, " + kind).c_str(), took);
    EXPECT_LT(took, kReplyBoundMs + kSlackMs);
    if (kind == "hid") {
        EXPECT_EQ(result, 0);
        EXPECT_EQ(device->lastError, kLinkFailed);
    } else {
        EXPECT_EQ(result, 1) << device->lastError;
    }

    Bytes back;
    ASSERT_EQ(ReadBlock(*device, &back), 1) << device->lastError;
    EXPECT_TRUE(back == written || back == kZeros);
    ASSERT_EQ(WriteBlock(*device, written), 1);
    ASSERT_EQ(ReadBlock(*device, &back), 1);
    EXPECT_EQ(back, written);
    Dongle_ClearList();
}

INSTANTIATE_TEST_SUITE_P(Kinds, DroppedReply, ::testing::Values("hid", "driver"));

// Every reply comes after the bound: the refresh cannot read the device's
// information and lists nothing, after one bound and not more.
TEST(DelayedReply, PastTheBoundTheRefreshFindsNothingInBoundedTime) {
    SimProcesses sims;
    sims.Start("late", {"--fault", "delay=6000"});
    const long long start = Child_NowMs();
    EXPECT_EQ(Dongle_RefreshList(), 1);
    const long long took = Child_NowMs() - start;
    Report("reply delayed past the bound", took);
    EXPECT_EQ(TheDongleList().count, 0);
    EXPECT_LT(took, kReplyBoundMs + kSlackMs);
    Dongle_ClearList();
}

TEST(DelayedReply, WithinTheBoundEverythingWorks) {
    SimProcesses sims;
    sims.Start("patient", {"--fault", "delay=50"});
    ASSERT_EQ(Dongle_RefreshList(), 1);
    DongleDevice* device = FirstDevice();
    ASSERT_NE(device, nullptr);
    std::int32_t serial = 0;
    EXPECT_EQ(Dongle_GetSerialNo(*device, &serial), 1);
    EXPECT_GT(serial, 0);
    const Bytes written = Pattern(0x44);
    Bytes back;
    EXPECT_EQ(WriteBlock(*device, written), 1);
    EXPECT_EQ(ReadBlock(*device, &back), 1);
    EXPECT_EQ(back, written);
    Dongle_ClearList();
}

struct NotReadyCase {
    const char* kind;
    const char* fault;
    bool works; // false: the reads give up
};

class NotReady : public ::testing::TestWithParam<NotReadyCase> {};

// HID repeats a "not ready" read for a bounded time; the driver path tries
// ten reads. Below those bounds the stack does not notice; above them the
// exchange fails: over HID the refresh can then read no device information
// and lists nothing, over the driver (whose information comes by its own
// control) every program request fails with the link's code.
TEST_P(NotReady, BelowTheBoundNothingShowsAboveItTheCallsFail) {
    const NotReadyCase c = GetParam();
    SimProcesses sims;
    sims.Start("busy", {"--kind", c.kind, "--fault", c.fault});
    const long long start = Child_NowMs();
    ASSERT_EQ(Dongle_RefreshList(), 1);
    const long long took = Child_NowMs() - start;
    Report((std::string("not ready, ") + c.kind + " " + c.fault).c_str(), took);
    EXPECT_LT(took, kReplyBoundMs + kSlackMs);
    if (!c.works && std::string(c.kind) == "hid") {
        EXPECT_EQ(TheDongleList().count, 0);
        return;
    }
    DongleDevice* device = FirstDevice();
    ASSERT_NE(device, nullptr);
    std::int32_t serial = 0;
    if (c.works) {
        EXPECT_EQ(Dongle_GetSerialNo(*device, &serial), 1) << device->lastError;
        EXPECT_GT(serial, 0);
    } else {
        EXPECT_EQ(Dongle_GetSerialNo(*device, &serial), 0);
        EXPECT_EQ(device->lastError, kLinkFailed);
        EXPECT_EQ(serial, 0);
    }
    Dongle_ClearList();
}

INSTANTIATE_TEST_SUITE_P(Bounds, NotReady,
                         ::testing::Values(NotReadyCase{"hid", "notready=50", true},
                                           NotReadyCase{"hid", "notready=100000000", false},
                                           NotReadyCase{"driver", "notready=9", true},
                                           NotReadyCase{"driver", "notready=10", false}));

// Behind hidraw a busy device's "not ready" comes only after the kernel's
// control-transfer time-out, which is longer than the bound on repeating it:
// a read that blocked that long is still repeated, so the dongle is found.
// (The block here is just past the bound, not the kernel's 5 s.)
TEST(NotReadyAfterBlocking, AReadThatBlockedPastTheBoundIsRepeatedOnce) {
    SimProcesses sims;
    sims.Start("slow", {"--fault", "not-ready-block=2050,1"});
    std::uint32_t size = 0;
    EXPECT_EQ(Card_Enumerate(nullptr, &size), kCardErrBufferTooSmall);
    EXPECT_EQ(size, sizeof(CardInfo)) << "the dongle is listed, not dropped at discovery";
}

struct CorruptCase {
    const char* kind;
    const char* fault;
    bool exactCode; // a cut response has no status word: the link's code
};

class CorruptResponse : public ::testing::TestWithParam<CorruptCase> {};

// The response to the program request of a read is replaced by random bytes,
// or cut to its first byte. The read fails with a code and leaves the
// caller's buffer alone; the next read gives the stored bytes.
TEST_P(CorruptResponse, TheReadFailsAndTheNextOneGivesTheStoredBytes) {
    const CorruptCase c = GetParam();
    const OpTraffic traffic = DryRun(c.kind, [](DongleDevice& d) {
        Bytes back;
        ReadBlock(d, &back);
    });
    SimProcesses sims;
    const std::uint64_t message = traffic.before.messages + traffic.during.messages;
    sims.Start("corrupt", {"--kind", c.kind, "--fault", Fault(c.fault, message)});
    ASSERT_EQ(Dongle_RefreshList(), 1);
    DongleDevice* device = FirstDevice();
    ASSERT_NE(device, nullptr);

    Bytes back;
    EXPECT_EQ(ReadBlock(*device, &back), 0);
    EXPECT_LT(device->lastError, 0);
    if (c.exactCode) {
        EXPECT_EQ(device->lastError, kLinkFailed);
    }
    EXPECT_EQ(back, Bytes(kBlock, 0xEE)) << "nothing of a refused response reaches the caller";

    ASSERT_EQ(ReadBlock(*device, &back), 1) << device->lastError;
    EXPECT_EQ(back, kZeros);
    const Bytes written = Pattern(0x52);
    ASSERT_EQ(WriteBlock(*device, written), 1);
    ASSERT_EQ(ReadBlock(*device, &back), 1);
    EXPECT_EQ(back, written);
    Dongle_ClearList();
}

INSTANTIATE_TEST_SUITE_P(Faults, CorruptResponse,
                         ::testing::Values(CorruptCase{"hid", "garbage", false}, CorruptCase{"hid", "truncate", true},
                                           CorruptCase{"driver", "garbage", false},
                                           CorruptCase{"driver", "truncate", true}));

struct ClosingCase {
    const char* kind;
    const char* fault;
};

class ClosedConnection : public ::testing::TestWithParam<ClosingCase> {};

// Runs a call until it succeeds, at most three times. A failure may only be
// the link's: a request that went out just as the simulator closed the
// connection gets no reply (the link never repeats an exchange itself).
int WithRetries(DongleDevice& device, int* failures, const std::function<int()>& call) {
    for (int attempt = 0; attempt < 3; ++attempt) {
        if (call() == 1) return 1;
        EXPECT_EQ(device.lastError, kLinkFailed);
        ++*failures;
    }
    return 0;
}

// The simulator closes each connection after a few replies, for HID after
// one also between the report out and the report read back. The client
// connects anew for the next request; what the calls return is right, and a
// call cut off by the close fails with the link's code and loses nothing.
TEST_P(ClosedConnection, TheClientConnectsAnewAndEveryResultIsRight) {
    const ClosingCase c = GetParam();
    SimProcesses sims;
    sims.Start("closing", {"--kind", c.kind, "--fault", c.fault});
    ASSERT_EQ(Dongle_RefreshList(), 1);
    DongleDevice* device = FirstDevice();
    ASSERT_NE(device, nullptr);
    int failures = 0;
    std::int32_t serial = 0;
    std::uint8_t gusn[kGusnLength] = {};
    EXPECT_EQ(WithRetries(*device, &failures, [&] { return Dongle_GetSerialNo(*device, &serial); }), 1);
    EXPECT_GT(serial, 0);
    EXPECT_EQ(WithRetries(*device, &failures, [&] { return Dongle_GetGUSN(*device, gusn); }), 1);
    Bytes stored = kZeros;
    for (std::uint8_t round = 0; round < 8; ++round) {
        const Bytes written = Pattern(static_cast<std::uint8_t>(0x60 + round));
        Bytes back;
        if (WriteBlock(*device, written) != 1) {
            EXPECT_EQ(device->lastError, kLinkFailed);
            ++failures;
            ASSERT_EQ(WithRetries(*device, &failures, [&] { return ReadBlock(*device, &back); }), 1);
            EXPECT_TRUE(back == written || back == stored) << "a cut-off write leaves the old or the new bytes";
            stored = back;
            continue;
        }
        stored = written;
        ASSERT_EQ(WithRetries(*device, &failures, [&] { return ReadBlock(*device, &back); }), 1);
        EXPECT_EQ(back, written);
    }
    std::printf("[fault] %s %s: %d calls cut off by a closed connection\n", c.kind, c.fault, failures);
    Dongle_ClearList();
}

INSTANTIATE_TEST_SUITE_P(Faults, ClosedConnection,
                         ::testing::Values(ClosingCase{"hid", "close-after=1"}, ClosingCase{"hid", "close-after=3"},
                                           ClosingCase{"driver", "close-after=1"}));

// A client waits in vain for a reply (holding the device lock) while a second
// client waits for the lock; the simulator is killed. The first call fails at
// once with the link's code, the second client proceeds (and finds no
// dongle); once the simulator runs again on its state file, the block holds
// the old or the new bytes.
TEST(KilledSimulator, TheWaitingClientsProceedAndTheStateSurvives) {
    const Bytes written = Pattern(0x71);
    const OpTraffic traffic = DryRun("hid", [&](DongleDevice& d) { WriteBlock(d, written); });
    SimProcesses sims;
    const std::uint64_t dropped = traffic.before.frames + traffic.during.frames - 1;
    const std::uint64_t message = traffic.before.messages + traffic.during.messages;
    sims.Start("victim", {"--trace", "--fault", Fault("drop", dropped)});

    const pid_t first = Child_Start([&] {
        if (Dongle_RefreshList() != 1 || FirstDevice() == nullptr) return 2;
        const long long start = Child_NowMs();
        const int result = WriteBlock(*FirstDevice(), written);
        const long long took = Child_NowMs() - start;
        if (result != 0 || FirstDevice()->lastError != kLinkFailed) return 3;
        return took < kReplyBoundMs ? 0 : 4; // the kill ended the wait, not the bound
    });
    ASSERT_TRUE(WaitForOutput(sims, 0, "#" + std::to_string(message) + " ", 20)) << sims.Output(0);

    int go[2];
    ASSERT_EQ(pipe(go), 0);
    const pid_t second = Child_Start([&] {
        close(go[1]);
        if (Dongle_RefreshList() != 1 || TheDongleList().count != 0) return 2; // the dongle is gone
        char signal = 0;
        if (read(go[0], &signal, 1) != 1) return 3;
        if (Dongle_RefreshList() != 1 || FirstDevice() == nullptr) return 4;
        Bytes back;
        if (ReadBlock(*FirstDevice(), &back) != 1) return 5;
        if (back != written && back != kZeros) return 6;
        Dongle_ClearList();
        return 0;
    });
    close(go[0]);
    std::this_thread::sleep_for(std::chrono::milliseconds(300)); // the second client reaches the lock
    sims.Signal(0, SIGKILL);
    const long long killed = Child_NowMs();
    EXPECT_EQ(Child_Wait(first, 30), 0);
    Report("first client after the kill", Child_NowMs() - killed);

    sims.Start("victim");
    ASSERT_EQ(write(go[1], "g", 1), 1);
    close(go[1]);
    EXPECT_EQ(Child_Wait(second, 30), 0) << sims.Output(1);
}

// A client holds the device lock and is killed: the lock is released with
// its holder and the client waiting for it proceeds.
TEST(KilledClient, TheLockDiesWithItsHolderAndTheOtherClientProceeds) {
    SimProcesses sims;
    const std::size_t index = sims.Start("held");
    DeviceSlot slot{};
    const std::string path = std::string(sim_protocol::kPathPrefix) + sims.SocketPath(index);
    std::snprintf(slot.path, sizeof slot.path, "%s", path.c_str());
    char name[kLockNameCapacity];
    Lock_MakeName(slot, name);

    int held[2];
    ASSERT_EQ(pipe(held), 0);
    const pid_t holder = Child_Start([&] {
        const LockHandle lock = Platform().lockCreate(slot.path, name);
        if (lock == kNoLock || Platform().lockWait(lock) == LockWaitResult::kFailed) return 2;
        if (write(held[1], "h", 1) != 1) return 3;
        pause();
        return 0;
    });
    char signal = 0;
    ASSERT_EQ(read(held[0], &signal, 1), 1);

    const pid_t waiter = Child_Start([] {
        if (Dongle_RefreshList() != 1 || FirstDevice() == nullptr) return 2;
        std::int32_t serial = 0;
        if (Dongle_GetSerialNo(*FirstDevice(), &serial) != 1 || serial <= 0) return 3;
        Dongle_ClearList();
        return 0;
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    int status = 0;
    EXPECT_EQ(waitpid(waiter, &status, WNOHANG), 0) << "the waiter must wait while the lock is held";
    kill(holder, SIGKILL);
    EXPECT_EQ(Child_Wait(holder, 10), -1);
    EXPECT_EQ(Child_Wait(waiter, 30), 0);
}

// SIGUSR1 unplugs the dongle and plugs it in again during an open session:
// the session's handle stays with the plugging-in it was opened on, so every
// further call on it fails with the link's code (none hangs, none reports
// success); a new refresh finds the same dongle with what it stored.
TEST(Unplugged, BrieflyTheSessionFailsAndARefreshFindsTheDongleAgain) {
    SimProcesses sims;
    sims.Start("plug");
    ASSERT_EQ(Dongle_RefreshList(), 1);
    DongleDevice* device = FirstDevice();
    ASSERT_NE(device, nullptr);
    const Bytes written = Pattern(0x13);
    ASSERT_EQ(WriteBlock(*device, written), 1);
    std::int32_t serial = 0;
    ASSERT_EQ(Dongle_GetSerialNo(*device, &serial), 1);

    sims.Signal(0, SIGUSR1);
    ASSERT_TRUE(WaitForOutput(sims, 0, "plugged in", 10)) << sims.Output(0);
    for (int call = 0; call < 3; ++call) {
        std::int32_t again = 0;
        EXPECT_EQ(Dongle_GetSerialNo(*device, &again), 0);
        EXPECT_EQ(device->lastError, kLinkFailed);
        EXPECT_EQ(again, 0);
        Bytes back;
        EXPECT_EQ(ReadBlock(*device, &back), 0);
        EXPECT_EQ(device->lastError, kLinkFailed);
        EXPECT_EQ(back, Bytes(kBlock, 0xEE));
    }

    ASSERT_EQ(Dongle_RefreshList(), 1);
    ASSERT_EQ(TheDongleList().count, 1);
    std::int32_t again = 0;
    ASSERT_EQ(Dongle_GetSerialNo(*FirstDevice(), &again), 1);
    EXPECT_EQ(again, serial);
    Bytes back;
    ASSERT_EQ(ReadBlock(*FirstDevice(), &back), 1);
    EXPECT_EQ(back, written);
    Dongle_ClearList();
}

// Unplugged for longer (the simulator stops, its socket goes): the next
// enumeration frees the device's slot, calls on the session fail with the
// code of a device that is gone, and once it is back a refresh finds it with
// everything it stored.
TEST(Unplugged, LongerCallsFailAsForAGoneDeviceAndARefreshFindsItAgain) {
    SimProcesses sims;
    sims.Start("away");
    std::uint32_t size = 0;
    ASSERT_EQ(Card_Enumerate(nullptr, &size), kCardErrBufferTooSmall);
    ASSERT_EQ(size, sizeof(CardInfo));
    CardInfo card{};
    ASSERT_EQ(Card_Enumerate(&card, &size), kCardOk);
    std::unique_ptr<DongleDevice> device = DongleDevice_Create(card);
    ASSERT_EQ(device->areaSize, 256);
    const Bytes written = Pattern(0x27);
    ASSERT_EQ(WriteBlock(*device, written), 1);
    std::int32_t serial = 0;
    ASSERT_EQ(Dongle_GetSerialNo(*device, &serial), 1);

    sims.Stop(0);
    size = 0;
    EXPECT_EQ(Card_Enumerate(nullptr, &size), kCardOk);
    EXPECT_EQ(size, 0u);
    std::int32_t again = 0;
    EXPECT_EQ(Dongle_GetSerialNo(*device, &again), 0);
    EXPECT_EQ(device->lastError, kNoSession);
    Bytes back;
    EXPECT_EQ(ReadBlock(*device, &back), 0);
    EXPECT_EQ(device->lastError, kNoSession);

    sims.Start("away");
    ASSERT_EQ(Dongle_RefreshList(), 1);
    ASSERT_EQ(TheDongleList().count, 1);
    ASSERT_EQ(Dongle_GetSerialNo(*FirstDevice(), &again), 1);
    EXPECT_EQ(again, serial);
    ASSERT_EQ(ReadBlock(*FirstDevice(), &back), 1);
    EXPECT_EQ(back, written);
    Dongle_ClearList();
    device.reset(); // its session went with the slot; nothing is left to close
}

} // namespace
} // namespace vorn
