/*
 * Keeps a pretend operating system in one in-memory state that the functions of a platform table
 * read and change. FakeOs_Install resets that state, fills the table, adds the caller's device
 * entries and installs it; FakeOs_Uninstall puts the earlier table back. In between, calls through
 * the table count handles, move the clock and mark locks held or free, and a breach of the lock
 * rules ends the process at once. The state has no locking of its own, so calls must come one at a
 * time.
 */
#include "fuzz/fake_os.h"

#include "device/device_table.h"

#include <time.h>

#include <cstdio>
#include <cstdlib>
#include <map>

namespace vorn::fuzz {

namespace {

struct FakeOs {
    DeviceHandle nextHandle = 100;
    int openHandles = 0;
    LockHandle nextLock = 1;
    std::map<LockHandle, bool> locks; // created lock -> held
    std::uint64_t milliseconds = 0;
    // Must not be zero: the xorshift in RandomBytes would then give zeros for ever.
    std::uint64_t random = 0x2545F4914F6CDD1Dull;
};

FakeOs& Os() {
    static FakeOs os;
    return os;
}

[[noreturn]] void Breach(const char* what) {
    std::fprintf(stderr, "lock discipline broken: %s\n", what);
    std::abort();
}

bool OpenPath(const char*, std::int32_t, DeviceHandle* handle) {
    *handle = Os().nextHandle++;
    ++Os().openHandles;
    return true;
}

void CloseHandle(DeviceHandle) { --Os().openHandles; }

bool LockPrepare() { return true; }

LockHandle LockCreate(const char*, const char*) {
    const LockHandle lock = Os().nextLock++;
    Os().locks[lock] = false;
    return lock;
}

LockWaitResult LockWait(LockHandle lock) {
    const auto found = Os().locks.find(lock);
    if (found == Os().locks.end()) Breach("wait on a lock that does not exist");
    // A second wait by the same holder would block for ever on a real lock.
    if (found->second) Breach("lock taken twice");
    found->second = true;
    return LockWaitResult::kAcquired;
}

void LockRelease(LockHandle lock) {
    const auto found = Os().locks.find(lock);
    if (found == Os().locks.end() || !found->second) Breach("release of a lock not held");
    found->second = false;
}

void LockClose(LockHandle lock) {
    const auto found = Os().locks.find(lock);
    if (found == Os().locks.end()) Breach("close of a lock that does not exist");
    if (found->second) Breach("close of a held lock");
    // With the entry gone, a later wait, release or close of this handle is a breach, because
    // nextLock does not hand out a number twice between resets.
    Os().locks.erase(found);
}

// Whole seconds of the fake clock on a fixed base: at 2500 ms the result is the base plus 2.
std::int64_t SecondsSinceEpoch() { return 1767225600 + static_cast<std::int64_t>(Os().milliseconds / 1000); }

bool Calendar(std::int64_t seconds, PlatformCalendar* out) {
    const time_t t = static_cast<time_t>(seconds);
    struct tm parts {};
    if (gmtime_r(&t, &parts) == nullptr) return false;
    *out = PlatformCalendar{parts.tm_year + 1900, parts.tm_mon + 1, parts.tm_mday, parts.tm_hour,
                            parts.tm_min,         parts.tm_sec,     parts.tm_wday, parts.tm_yday, 0};
    return true;
}

// Each reading moves the clock 10 ms, so a loop that polls until a deadline ends even if it does
// not sleep.
std::uint64_t MillisecondsSinceStart() { return Os().milliseconds += 10; }

void SleepMilliseconds(std::uint32_t ms) { Os().milliseconds += ms; }

bool RandomBytes(std::uint8_t* buffer, std::size_t size) {
    // A reference, so the state carries over to the next request; each byte is bits 24 to 31 after
    // one xorshift step.
    std::uint64_t& x = Os().random;
    for (std::size_t i = 0; i < size; ++i) {
        x ^= x << 13;
        x ^= x >> 7;
        x ^= x << 17;
        buffer[i] = static_cast<std::uint8_t>(x >> 24);
    }
    return true;
}

} // namespace

void FakeOs_Reset() { Os() = FakeOs{}; }

void FakeOs_FillTable(PlatformOps* ops) {
    ops->openPath = OpenPath;
    ops->closeHandle = CloseHandle;
    ops->lockPrepare = LockPrepare;
    ops->lockCreate = LockCreate;
    ops->lockWait = LockWait;
    ops->lockRelease = LockRelease;
    ops->lockClose = LockClose;
    ops->secondsSinceEpoch = SecondsSinceEpoch;
    ops->utcCalendar = Calendar;
    ops->localCalendar = Calendar;
    ops->millisecondsSinceStart = MillisecondsSinceStart;
    ops->sleepMilliseconds = SleepMilliseconds;
    ops->randomBytes = RandomBytes;
}

void FakeOs_RequireLockHeld(const char* what) {
    // One held lock is enough, whichever it is; with no locks at all the loop is empty and the
    // breach follows.
    for (const auto& [lock, held] : Os().locks) {
        if (held) return;
    }
    Breach(what);
}

void FakeOs_RequireNoLockHeld(const char* when) {
    for (const auto& [lock, held] : Os().locks) {
        if (held) Breach(when);
    }
}

int FakeOs_OpenHandles() { return Os().openHandles; }

const PlatformOps* FakeOs_Install(PlatformOps* ops, const FakeDeviceOps& device) {
    FakeOs_Reset();
    FakeOs_FillTable(ops);
    ops->listDevices = device.listDevices;
    ops->sendFeature = device.sendFeature;
    ops->getFeature = device.getFeature;
    ops->ioControl = device.ioControl;
    DeviceTable_Reset();
    return Platform_Install(ops);
}

void FakeOs_Uninstall(const PlatformOps* previous) {
    Platform_Install(previous);
    DeviceTable_Reset();
}

} // namespace vorn::fuzz
