/*
 * Connects the platform operations to simulators living in the same process, so several threads
 * can act as clients of the same dongles. Opening a path yields a handle tied to a dongle and its
 * current plug-in. Sends, reads and I/O controls then pass through Serve, which checks that tie
 * and applies the configured faults before the simulator sees them. One mutex in State covers the
 * dongle list, handles and locks during these calls. Clock, calendar and random operations go to
 * the system platform.
 */
#include "support/sim_platform.h"

#include <strings.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "device/device_table.h"

namespace vorn::testing {

namespace {
SimPlatform* current = nullptr;
constexpr char kPathDirectory[] = "sim:/vorn-sim-platform/";
constexpr char kHardwareId[] = "HID\\VID_0471&PID_485E&REV_0100";
} // namespace

// Each entry is held through its own pointer, so references to its simulator stay valid while the
// list of dongles grows.
struct SimPlatform::Entry {
    std::unique_ptr<sim::Simulator> sim;
    std::string path;
    bool plugged = true;
    std::uint64_t generation = 0; // handles of an earlier plug-in no longer work
    std::uint64_t requests = 0;   // counted for the frame faults
};

struct SimPlatform::State {
    struct Handle {
        // An index into dongles_. It stays right because dongles are only appended; unplugging
        // merely clears a flag.
        std::size_t dongle;
        std::uint64_t generation;
        // Calls served on this handle since its last simulated disconnect, compared with
        // closeAfter.
        std::uint64_t replies = 0;
    };
    struct Lock {
        // Holds the device path given to LockCreate, and is the key into named.
        std::string name;
    };
    // The state shared by all lock handles created for one path. The abandoned mark is set when a
    // holder closes without releasing, and the next successful wait reports and clears it.
    struct NamedLock {
        bool held = false;
        bool abandoned = false;
        LockHandle holder = kNoLock;
    };

    mutable std::mutex mutex;      // tables and simulators: one request at a time
    // One condition serves the locks of every path, so each waiter checks its own lock again when
    // woken.
    std::condition_variable lockChanged;
    std::map<DeviceHandle, Handle> handles;
    std::map<LockHandle, Lock> locks;
    std::map<std::string, NamedLock> named;
    DeviceHandle nextHandle = 0x100;
    LockHandle nextLock = 0x10;
};

struct SimPlatformOps {
    static SimPlatform& P() {
        if (current == nullptr) throw std::logic_error("no SimPlatform installed");
        return *current;
    }

    static bool List(std::int32_t kind, PlatformDeviceEntry* entries, std::size_t capacity,
                     std::size_t* count) {
        SimPlatform& p = P();
        std::lock_guard<std::mutex> guard(p.state_->mutex);
        *count = 0;
        for (const auto& entry : p.dongles_) {
            const bool hid = entry->sim->Config().kind == sim::DongleKind::kHid;
            // Asking for the HID kind gives HID dongles, and any other kind gives the rest. Those
            // beyond capacity are left out and the call still succeeds.
            if (!entry->plugged || (kind == kDeviceHid) != hid || *count >= capacity) continue;
            PlatformDeviceEntry& out = entries[(*count)++];
            std::memset(&out, 0, sizeof out);
            out.kind = kind;
            std::snprintf(out.path, sizeof out.path, "%s", entry->path.c_str());
            std::snprintf(out.hardwareId, sizeof out.hardwareId, "%s", hid ? kHardwareId : "");
        }
        return true;
    }

    static bool OpenPath(const char* path, std::int32_t, DeviceHandle* handle) {
        SimPlatform& p = P();
        std::lock_guard<std::mutex> guard(p.state_->mutex);
        for (std::size_t i = 0; i < p.dongles_.size(); ++i) {
            const SimPlatform::Entry& entry = *p.dongles_[i];
            // Paths are compared without regard to case, as in the duplicate check of AddDongle,
            // so at most one dongle can match.
            if (!entry.plugged || strcasecmp(entry.path.c_str(), path) != 0) continue;
            *handle = p.state_->nextHandle++;
            // Keeps the generation of this moment; Serve compares it to spot a dongle unplugged
            // since.
            p.state_->handles[*handle] = SimPlatform::State::Handle{i, entry.generation, 0};
            return true;
        }
        return false;
    }

    static void Close(DeviceHandle handle) {
        SimPlatform& p = P();
        std::lock_guard<std::mutex> guard(p.state_->mutex);
        // Handles of an unplugged dongle stay in the table, so closing them is still valid and
        // still required.
        if (p.state_->handles.erase(handle) == 0) throw std::logic_error("closing an unknown handle");
    }

    // The dongle behind a live handle, after the frame faults of its request;
    // nullptr when the request fails as it would over the socket.
    static sim::Simulator* Serve(SimPlatform& p, DeviceHandle handle) {
        auto found = p.state_->handles.find(handle);
        if (found == p.state_->handles.end()) return nullptr;
        SimPlatform::Entry& entry = *p.dongles_[found->second.dongle];
        // A handle opened at generation 0 fails once Unplug has raised it to 1, and goes on
        // failing after Plug. Only a new open, which records 1, works again.
        if (!entry.plugged || entry.generation != found->second.generation) return nullptr;
        const sim::FaultPlan& faults = entry.sim->Config().faults;
        // With closeAfter at 3, a handle gets three calls served, the fourth fails and resets the
        // count, and the fifth is served again.
        if (faults.closeAfter != 0 && found->second.replies >= faults.closeAfter) {
            found->second.replies = 0; // the connection was closed; the next call makes a new one
            return nullptr;
        }
        // Counted per dongle over all its handles. A call refused by closeAfter does not count,
        // while a dropped one does, though it adds nothing to replies.
        ++entry.requests;
        if (faults.drop.Hits(entry.requests)) return nullptr;
        // Sleeps with the mutex held, so calls from other threads wait as well, even those for
        // other dongles.
        if (faults.delayMs > 0) std::this_thread::sleep_for(std::chrono::milliseconds(faults.delayMs));
        ++found->second.replies;
        return entry.sim.get();
    }

    static bool Send(DeviceHandle handle, const std::uint8_t* report, std::size_t size) {
        SimPlatform& p = P();
        std::lock_guard<std::mutex> guard(p.state_->mutex);
        sim::Simulator* sim = Serve(p, handle);
        // Serve runs for the send and again for the read, so one exchange counts as at least two
        // requests for the faults.
        return sim != nullptr && sim->SetFeature(report, size);
    }

    static FeatureReadResult Get(DeviceHandle handle, std::uint8_t* buffer, std::size_t size,
                                 std::size_t* received) {
        SimPlatform& p = P();
        std::lock_guard<std::mutex> guard(p.state_->mutex);
        sim::Simulator* sim = Serve(p, handle);
        // At least one byte is needed because buffer[0] is passed to GetFeature as input before
        // the same buffer receives the report.
        if (sim == nullptr || size < 1) return FeatureReadResult::kFailed;
        std::size_t length = 0;
        switch (sim->GetFeature(buffer[0], buffer, size, &length)) {
        case sim::FeatureRead::kDone: *received = length; return FeatureReadResult::kDone;
        case sim::FeatureRead::kNotReady: return FeatureReadResult::kNotReady;
        case sim::FeatureRead::kFailed: break;
        }
        return FeatureReadResult::kFailed;
    }

    static bool Ioctl(DeviceHandle handle, std::uint32_t code, const std::uint8_t* input,
                      std::size_t inputSize, std::uint8_t* output, std::size_t capacity,
                      std::size_t* returned) {
        SimPlatform& p = P();
        std::lock_guard<std::mutex> guard(p.state_->mutex);
        sim::Simulator* sim = Serve(p, handle);
        // Gives the simulator a valid pointer when the caller has no output buffer; the capacity
        // passed with it is 0.
        std::uint8_t scratch[1];
        return sim != nullptr &&
               sim->IoControl(code, input, inputSize, output != nullptr ? output : scratch,
                              output != nullptr ? capacity : 0, returned);
    }

    static bool LockPrepare() { return true; }

    // Keyed by the device path, as the Linux table locks what the path names.
    static LockHandle LockCreate(const char* path, const char* /*name*/) {
        SimPlatform& p = P();
        std::lock_guard<std::mutex> guard(p.state_->mutex);
        // Each call makes a new handle, even for a path that has one, so two clients of one device
        // compete through separate handles.
        const LockHandle lock = p.state_->nextLock++;
        p.state_->locks[lock] = SimPlatform::State::Lock{path};
        // Indexing adds a free lock for a new path and leaves an existing one as it is, whether
        // held or abandoned.
        p.state_->named[path]; // the lock exists while anybody knows it
        return lock;
    }

    static LockWaitResult LockWait(LockHandle lock) {
        SimPlatform& p = P();
        std::unique_lock<std::mutex> guard(p.state_->mutex);
        auto found = p.state_->locks.find(lock);
        if (found == p.state_->locks.end()) return LockWaitResult::kFailed;
        // This reference stays valid during the wait below, although the mutex is released there,
        // because inserting into a std::map does not move its elements.
        SimPlatform::State::NamedLock& named = p.state_->named[found->second.name];
        // Checked before waiting, since a handle that waited for itself could only run into the
        // time-out. A second handle on the same path does wait.
        if (named.held && named.holder == lock) return LockWaitResult::kFailed; // not recursive
        // The same bound as the Linux table's wait.
        if (!p.state_->lockChanged.wait_for(guard, std::chrono::seconds(10), [&] { return !named.held; })) {
            // Nothing has been changed at this point, and the lock still belongs to its holder.
            return LockWaitResult::kBusy;
        }
        named.held = true;
        named.holder = lock;
        // Read and cleared together, so a single holder is told of the abandonment.
        const bool abandoned = named.abandoned;
        named.abandoned = false;
        return abandoned ? LockWaitResult::kAbandoned : LockWaitResult::kAcquired;
    }

    // Gives the named lock up if this handle holds it; caller holds the mutex.
    static void GiveUp(SimPlatform& p, LockHandle lock, bool abandoned) {
        auto found = p.state_->locks.find(lock);
        if (found == p.state_->locks.end()) return;
        SimPlatform::State::NamedLock& named = p.state_->named[found->second.name];
        // A handle that is not the holder changes nothing, so a waiter that timed out can be
        // closed without freeing somebody else's lock.
        if (named.held && named.holder == lock) {
            named.held = false;
            named.abandoned = abandoned;
            named.holder = kNoLock;
            // Wakes all waiters because they may be waiting for different paths; waking just one
            // could pick a thread whose lock is still held.
            p.state_->lockChanged.notify_all();
        }
    }

    static void LockRelease(LockHandle lock) {
        SimPlatform& p = P();
        std::lock_guard<std::mutex> guard(p.state_->mutex);
        GiveUp(p, lock, false);
    }

    // Closing a held lock abandons it: the next holder learns so.
    static void LockClose(LockHandle lock) {
        SimPlatform& p = P();
        std::lock_guard<std::mutex> guard(p.state_->mutex);
        GiveUp(p, lock, true);
        // Must follow GiveUp, which finds the path through this entry.
        p.state_->locks.erase(lock);
    }

    // Time is real here, so sleeps and time-outs in the code under test take their full length.
    static std::int64_t Seconds() { return SystemPlatform().secondsSinceEpoch(); }
    static bool Utc(std::int64_t s, PlatformCalendar* out) { return SystemPlatform().utcCalendar(s, out); }
    static bool Local(std::int64_t s, PlatformCalendar* out) { return SystemPlatform().localCalendar(s, out); }
    static std::uint64_t Millis() { return SystemPlatform().millisecondsSinceStart(); }
    static void Sleep(std::uint32_t ms) { SystemPlatform().sleepMilliseconds(ms); }
    static bool Random(std::uint8_t* buffer, std::size_t size) { return SystemPlatform().randomBytes(buffer, size); }
};

const PlatformOps SimPlatform::kOps = {
    .listDevices = SimPlatformOps::List,
    .openPath = SimPlatformOps::OpenPath,
    .closeHandle = SimPlatformOps::Close,
    .sendFeature = SimPlatformOps::Send,
    .getFeature = SimPlatformOps::Get,
    .ioControl = SimPlatformOps::Ioctl,
    .lockPrepare = SimPlatformOps::LockPrepare,
    .lockCreate = SimPlatformOps::LockCreate,
    .lockWait = SimPlatformOps::LockWait,
    .lockRelease = SimPlatformOps::LockRelease,
    .lockClose = SimPlatformOps::LockClose,
    .secondsSinceEpoch = SimPlatformOps::Seconds,
    .utcCalendar = SimPlatformOps::Utc,
    .localCalendar = SimPlatformOps::Local,
    .millisecondsSinceStart = SimPlatformOps::Millis,
    .sleepMilliseconds = SimPlatformOps::Sleep,
    .randomBytes = SimPlatformOps::Random,
};

SimPlatform::SimPlatform() : state_(std::make_unique<State>()) {
    if (current != nullptr) throw std::logic_error("one SimPlatform at a time");
    current = this;
    // The table in place before is kept so that the destructor can put it back.
    previous_ = Platform_Install(&kOps);
    DeviceTable_Reset();
}

SimPlatform::~SimPlatform() {
    // Comes first, while this table and current are still in place, so handles closed by the reset
    // would be found here.
    DeviceTable_Reset();
    Platform_Install(previous_);
    current = nullptr;
}

sim::Simulator& SimPlatform::AddDongle(const sim::SimConfig& config) {
    std::string error;
    std::unique_ptr<sim::Simulator> made = sim::Simulator::Create(config, &error);
    // Thrown before anything is added, so a refused configuration leaves the list unchanged.
    if (!made) throw std::runtime_error("simulated dongle refused: " + error);
    auto entry = std::make_unique<Entry>();
    entry->sim = std::move(made);
    // A HID dongle named "a" gets "sim:/vorn-sim-platform/a.hid". A driver dongle may share that
    // name, since its path ends in ".drv".
    entry->path = std::string(kPathDirectory) + config.name +
                  (config.kind == sim::DongleKind::kHid ? ".hid" : ".drv");
    std::lock_guard<std::mutex> guard(state_->mutex);
    for (const auto& other : dongles_) {
        // Names that differ only in case clash too, because OpenPath would always stop at the
        // first of them.
        if (strcasecmp(other->path.c_str(), entry->path.c_str()) == 0) {
            throw std::logic_error("two simulated dongles named " + config.name);
        }
    }
    dongles_.push_back(std::move(entry));
    return *dongles_.back()->sim;
}

sim::Simulator& SimPlatform::Dongle(std::size_t index) { return *dongles_.at(index)->sim; }

std::string SimPlatform::PathOf(std::size_t index) const { return dongles_.at(index)->path; }

void SimPlatform::Unplug(std::size_t index) {
    std::lock_guard<std::mutex> guard(state_->mutex);
    Entry& entry = *dongles_.at(index);
    entry.plugged = false;
    // Raised on unplugging rather than on plugging in, so existing handles are already outdated
    // when the dongle returns.
    ++entry.generation;
}

void SimPlatform::Plug(std::size_t index) {
    std::lock_guard<std::mutex> guard(state_->mutex);
    Entry& entry = *dongles_.at(index);
    // Plugging in a dongle that is already attached must not restart it, so its state is kept.
    if (entry.plugged) return;
    // The simulator object survives the unplugging, and the power cycle stands for the loss of
    // supply in between.
    entry.sim->PowerCycle();
    entry.plugged = true;
}

int SimPlatform::OpenHandleCount() const {
    std::lock_guard<std::mutex> guard(state_->mutex);
    // Includes handles of unplugged dongles until they are closed, which lets a test find leaked
    // ones.
    return static_cast<int>(state_->handles.size());
}

int SimPlatform::HeldLockCount() const {
    std::lock_guard<std::mutex> guard(state_->mutex);
    int held = 0;
    // Counts device paths whose lock is held, not lock handles; three handles on one path add at
    // most 1.
    for (const auto& [name, lock] : state_->named) held += lock.held ? 1 : 0;
    return held;
}

} // namespace vorn::testing
