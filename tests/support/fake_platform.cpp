/*
 * Implements the platform operations over scripted devices held in memory. Each device or lock
 * call except lockPrepare is logged in calls first, then answered from the target device's queued
 * replies or, when none is queued, from its responder. A responder runs when the message is sent,
 * and for split exchanges its answer waits in pending_ under the handle until a later read
 * collects it. Time is a counter moved by sleeps and blocking reads. The static operations reach
 * their state through the single current instance, which must exist before they are called.
 */
#include "support/fake_platform.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>

#include "device/device_table.h"

namespace vorn::testing {

namespace {
FakePlatform* current = nullptr;

std::uint16_t Le16(const std::uint8_t* p) { return static_cast<std::uint16_t>(p[0] | p[1] << 8); }

// A HID output report as the device sees it.
FakeMessage DecodeReport(const std::uint8_t* report, std::size_t size) {
    FakeMessage message;
    // Without both leading bytes there is nothing to decode, and the result is an empty APDU
    // message.
    if (size < 2) return message;
    if (report[0] == 0x80) {
        message.deviceRequest = true;
        message.requestValue = size > 2 ? report[2] : 0;
        // The length byte also counts the request value, so the data is one byte shorter: a length
        // of 5 gives 4 data bytes, starting at report[3]. The test for zero keeps the subtraction
        // from wrapping, which would take in the whole rest of the report.
        const std::size_t m = report[1] > 0 ? report[1] - 1u : 0u;
        const std::size_t available = size > 3 ? size - 3 : 0;
        message.data.assign(report + 3, report + 3 + std::min(m, available));
    } else {
        // The length byte is capped by what was really passed in, so a report that claims 60 bytes
        // but carries 10 yields 10.
        const std::size_t n = std::min<std::size_t>(report[1], size - 2);
        message.data.assign(report + 2, report + 2 + n);
    }
    return message;
}

// A driver message: the 8-byte header, then wLength data bytes.
FakeMessage DecodeDriverMessage(const std::uint8_t* input, std::size_t size) {
    FakeMessage message;
    if (size < 8) return message;
    message.deviceRequest = input[1] == 1;
    message.requestValue = Le16(input + 2);
    // wLength is little-endian at bytes 6 and 7. It is capped by the bytes after the header, so a
    // claim of 100 in a 20-byte input yields 12.
    const std::size_t n = std::min<std::size_t>(Le16(input + 6), size - 8);
    message.data.assign(input + 8, input + 8 + n);
    return message;
}
} // namespace

void FakeDevice::QueueHidNotReady(int times) {
    for (int i = 0; i < times; ++i) hidReplies.push_back({FeatureReadResult::kNotReady, {}, {}, {}, 1, 0});
}

void FakeDevice::QueueHidNotReadyAfter(std::uint32_t ms, int times) {
    for (int i = 0; i < times; ++i) {
        FakeHidReply reply;
        reply.result = FeatureReadResult::kNotReady;
        reply.blockMs = ms;
        hidReplies.push_back(reply);
    }
}

// The operations are static because the platform table holds plain function pointers. FakePlatform
// names this struct a friend so that they can use its private maps.
struct FakeOps {
    static FakePlatform& P() { return FakePlatform::Current(); }

    static bool List(std::int32_t kind, PlatformDeviceEntry* entries, std::size_t capacity,
                     std::size_t* count) {
        FakePlatform& p = P();
        p.calls.push_back({FakeCall::kList, 0, static_cast<std::uint32_t>(kind), {}, {}});
        // Runs before the devices are walked, so a device added by the hook already shows up in
        // this listing.
        if (p.beforeListing) p.beforeListing(kind);
        *count = 0;
        if (p.listingFails) return false;
        for (const FakeDevice& d : p.devices_) {
            // Devices beyond capacity are left out without an error; the listing still returns
            // true with count equal to capacity.
            if (!d.listed || d.kind != kind || *count >= capacity) continue;
            PlatformDeviceEntry& e = entries[(*count)++];
            std::memset(&e, 0, sizeof e);
            e.kind = d.kind;
            std::snprintf(e.path, sizeof e.path, "%s", d.path.c_str());
            std::snprintf(e.hardwareId, sizeof e.hardwareId, "%s", d.hardwareId.c_str());
            e.openError = d.listedOpenError;
            std::snprintf(e.openErrorText, sizeof e.openErrorText, "%s", d.listedOpenErrorText.c_str());
        }
        return true;
    }

    static bool OpenPath(const char* path, std::int32_t shareFlags, DeviceHandle* handle) {
        FakePlatform& p = P();
        p.calls.push_back({FakeCall::kOpen, 0, static_cast<std::uint32_t>(shareFlags), {}, path});
        FakeDevice* d = p.Find(path);
        // An unlisted device cannot be opened even by its exact path. The attempt is in calls all
        // the same.
        if (d == nullptr || !d->listed || d->openFails) return false;
        *handle = p.nextHandle_++;
        // The handle remembers the path, and later calls look the device up again by it. Numbers
        // only go up, so a closed handle is not mistaken for a newer one.
        p.handles_[*handle] = {d->path};
        ++d->openHandles;
        return true;
    }

    static void Close(DeviceHandle handle) {
        FakePlatform& p = P();
        p.calls.push_back({FakeCall::kClose, handle, 0, {}, {}});
        auto found = p.handles_.find(handle);
        // Throws so that a double close stops the test instead of passing unnoticed.
        if (found == p.handles_.end()) throw std::logic_error("closing an unknown handle");
        if (FakeDevice* d = p.Find(found->second.path)) --d->openHandles;
        p.handles_.erase(found);
        // An answer not yet read is lost with its handle.
        p.pending_.erase(handle);
    }

    static bool Send(DeviceHandle handle, const std::uint8_t* report, std::size_t size) {
        FakePlatform& p = P();
        p.calls.push_back({FakeCall::kSend, handle, 0, Bytes(report, report + size), {}});
        FakeDevice* d = p.DeviceOf(handle);
        // A failed send stays in calls but does not reach received, which lists what the device
        // got.
        if (d == nullptr || d->sendFails) return false;
        FakeMessage message = DecodeReport(report, size);
        d->received.push_back(message);
        if (d->responder) {
            std::optional<Bytes> answer = d->responder(message);
            if (answer) {
                // The answer is stored per handle for the next Get. Sending again before reading
                // replaces it.
                p.pending_[handle] = FakeHidReply{FeatureReadResult::kDone, *answer, {}, {}, 1, 0};
            } else {
                // The send itself still succeeds; the failed exchange only shows when the reply is
                // read.
                p.pending_[handle] = FakeHidReply{FeatureReadResult::kFailed, {}, {}, {}, 1, 0};
            }
        }
        return true;
    }

    static FeatureReadResult Get(DeviceHandle handle, std::uint8_t* buffer, std::size_t size,
                                 std::size_t* received) {
        FakePlatform& p = P();
        p.calls.push_back({FakeCall::kGet, handle, 0, Bytes(buffer, buffer + size), {}});
        FakeDevice* d = p.DeviceOf(handle);
        if (d == nullptr) return FeatureReadResult::kFailed;
        FakeHidReply reply;
        // Scripted replies go before a stored answer, which stays in place meanwhile. With two
        // "not ready" replies queued, the first two reads get those and the third gets the
        // responder's answer.
        if (!d->hidReplies.empty()) {
            reply = d->hidReplies.front();
            d->hidReplies.pop_front();
        } else if (auto pending = p.pending_.find(handle);
                   pending != p.pending_.end() && pending->second) {
            reply = *pending->second;
            p.pending_.erase(pending);
        } else {
            return FeatureReadResult::kFailed;
        }
        // The clock moves before the result is looked at, so "not ready" and failed reads use up
        // time as well.
        p.milliseconds += reply.blockMs;
        if (reply.result != FeatureReadResult::kDone) return reply.result;
        if (size < 2) return FeatureReadResult::kFailed;
        buffer[0] = reply.reportId;
        // Without an override the length is the payload size cut to eight bits, so a payload of
        // 300 bytes would announce 44.
        buffer[1] = reply.lengthByte ? *reply.lengthByte : static_cast<std::uint8_t>(reply.payload.size());
        if (!reply.payload.empty()) { // an empty vector may have no storage at all
            std::memcpy(buffer + 2, reply.payload.data(), std::min(reply.payload.size(), size - 2));
        }
        // A real report arrives whole unless the device cuts it.
        *received = std::min(reply.delivered.value_or(size), size);
        // Clears what the read did not deliver, including payload copied above. With delivered set
        // to 10 and a 65-byte buffer, bytes 0 to 9 remain and the other 55 become zero.
        if (*received < size) std::memset(buffer + *received, 0, size - *received);
        return FeatureReadResult::kDone;
    }

    static bool Ioctl(DeviceHandle handle, std::uint32_t code, const std::uint8_t* input,
                      std::size_t inputSize, std::uint8_t* output, std::size_t capacity,
                      std::size_t* returned) {
        FakePlatform& p = P();
        p.calls.push_back({FakeCall::kIoctl, handle, code,
                           input != nullptr ? Bytes(input, input + inputSize) : Bytes{}, {}});
        FakeDevice* d = p.DeviceOf(handle);
        if (d == nullptr) return false;
        // These two codes carry a message for the device and differ in how the answer returns:
        // 0x220028 gives it in the same call, while 0x22000C stores it for a later 0x220010 to
        // fetch.
        const bool carriesMessage = code == 0x220028 || code == 0x22000C;
        if (carriesMessage) d->received.push_back(DecodeDriverMessage(input, inputSize));

        FakeIoctlReply reply;
        // A queued reply is used up by whichever code comes next, 0x220010 included, and the
        // responder is not asked.
        if (!d->ioctlReplies.empty()) {
            reply = d->ioctlReplies.front();
            d->ioctlReplies.pop_front();
        } else if (d->responder && code != 0x220010) {
            // A code that carries no message reaches the responder as a device request with value
            // 2 and no data.
            const FakeMessage message = carriesMessage ? d->received.back() : FakeMessage{true, 2, {}};
            std::optional<Bytes> answer = d->responder(message);
            if (!answer) return false;
            if (code == 0x22000C) {
                // Shares pending_ with the HID path, under the same rule of one unread answer per
                // handle.
                p.pending_[handle] = FakeHidReply{FeatureReadResult::kDone, *answer, {}, {}, 1, 0};
                *returned = 0;
                return true;
            }
            reply.output = *answer;
        } else if (code == 0x220010) {
            auto pending = p.pending_.find(handle);
            // Fetching fails when nothing is stored, and the erase below means that an answer can
            // be fetched once.
            if (pending == p.pending_.end() || !pending->second) return false;
            reply.output = pending->second->payload;
            p.pending_.erase(pending);
        } else {
            return false;
        }
        // The failed reply has already left the queue, so the next call sees the one after it. The
        // returned count is not written.
        if (!reply.ok) return false;
        // A lying driver may claim more than the capacity; copy only what fits.
        if (output != nullptr && !reply.output.empty()) {
            std::memcpy(output, reply.output.data(), std::min(reply.output.size(), capacity));
        }
        *returned = reply.output.size();
        return true;
    }

    static bool LockPrepare() { return !P().lockPrepareFails; }

    static LockHandle LockCreate(const char* path, const char* name) {
        FakePlatform& p = P();
        p.calls.push_back({FakeCall::kLockCreate, 0, 0, {}, name});
        // The path is noted before the failure check, so lockPaths also holds attempts that
        // failed.
        p.lockPaths.push_back(path);
        if (p.lockCreateFails) return kNoLock;
        const LockHandle lock = p.nextLock_++;
        p.openLocks[lock] = name;
        p.held_[lock] = false;
        return lock;
    }

    static LockWaitResult LockWait(LockHandle lock) {
        FakePlatform& p = P();
        p.calls.push_back({FakeCall::kLockWait, lock, 0, {}, {}});
        if (p.openLocks.count(lock) == 0) throw std::logic_error("waiting on an unknown lock");
        if (p.lockWaitResult == LockWaitResult::kFailed || p.lockWaitResult == LockWaitResult::kBusy) {
            return p.lockWaitResult; // not held afterwards
        }
        // A second wait on a held lock is counted rather than blocked, so the test can go on and
        // check doubleAcquisitions.
        if (p.held_[lock]) ++p.doubleAcquisitions;
        p.held_[lock] = true;
        // Results other than kFailed and kBusy, kAbandoned among them, count as holding the lock.
        // The peak is taken after the increment.
        p.maxLocksHeld = std::max(p.maxLocksHeld, ++p.locksHeld);
        return p.lockWaitResult;
    }

    static void LockRelease(LockHandle lock) {
        FakePlatform& p = P();
        p.calls.push_back({FakeCall::kLockRelease, lock, 0, {}, {}});
        // Looking up an unknown lock creates a false entry, so releasing one that was never
        // created throws here too.
        if (!p.held_[lock]) throw std::logic_error("releasing a lock that is not held");
        p.held_[lock] = false;
        --p.locksHeld;
    }

    static void LockClose(LockHandle lock) {
        FakePlatform& p = P();
        p.calls.push_back({FakeCall::kLockClose, lock, 0, {}, {}});
        if (p.openLocks.erase(lock) == 0) throw std::logic_error("closing an unknown lock");
        p.held_.erase(lock);
    }

    static std::int64_t Seconds() { return P().seconds; }

    static bool Utc(std::int64_t seconds, PlatformCalendar* out) {
        return SystemPlatform().utcCalendar(seconds, out);
    }
    static bool Local(std::int64_t seconds, PlatformCalendar* out) {
        return SystemPlatform().utcCalendar(seconds, out); // tests see local time as UTC
    }
    static std::uint64_t Millis() { return P().milliseconds; }
    // Returns at once and only moves the counter, so code that waits for a time-out finishes
    // without real delay.
    static void Sleep(std::uint32_t ms) { P().milliseconds += ms; }

    static bool Random(std::uint8_t* buffer, std::size_t size) {
        FakePlatform& p = P();
        if (p.randomFails) return false;
        // The bytes count up from randomByte and wrap at 256: a start of 0xFE gives FE, FF, 00.
        for (std::size_t i = 0; i < size; ++i) buffer[i] = static_cast<std::uint8_t>(p.randomByte + i);
        return true;
    }
};

// The entries are matched by position and must follow the field order of PlatformOps. Swapping two
// with the same signature, such as Utc and Local, would still compile.
const PlatformOps FakePlatform::kOps = {
    FakeOps::List,        FakeOps::OpenPath,  FakeOps::Close,     FakeOps::Send,
    FakeOps::Get,         FakeOps::Ioctl,     FakeOps::LockPrepare, FakeOps::LockCreate,
    FakeOps::LockWait,    FakeOps::LockRelease, FakeOps::LockClose, FakeOps::Seconds,
    FakeOps::Utc,         FakeOps::Local,     FakeOps::Millis,    FakeOps::Sleep,
    FakeOps::Random,
};

FakePlatform::FakePlatform() {
    if (current != nullptr) throw std::logic_error("one FakePlatform at a time");
    current = this;
    previous_ = Platform_Install(&kOps);
    DeviceTable_Reset();
}

FakePlatform::~FakePlatform() {
    // Runs while the fake is still installed and current is set, so platform calls made during the
    // reset reach this instance.
    DeviceTable_Reset();
    Platform_Install(previous_);
    current = nullptr;
}

FakePlatform& FakePlatform::Current() {
    if (current == nullptr) throw std::logic_error("no FakePlatform installed");
    return *current;
}

FakeDevice& FakePlatform::AddDevice(std::int32_t kind, const std::string& path,
                                    const std::string& hardwareId) {
    // A deque keeps references to its elements valid when it grows at the end, so a test can hold
    // on to a device while adding others.
    FakeDevice& d = devices_.emplace_back();
    d.kind = kind;
    d.path = path;
    // Other kinds get an empty id, whatever the caller passed or the default argument supplied.
    d.hardwareId = kind == kDeviceHid ? hardwareId : "";
    return d;
}

FakeDevice* FakePlatform::Find(const std::string& path) {
    for (FakeDevice& d : devices_) {
        if (d.path == path) return &d; // Linux paths are case-sensitive
    }
    return nullptr;
}

FakeDevice* FakePlatform::DeviceOf(DeviceHandle handle) {
    auto found = handles_.find(handle);
    // A closed or unknown handle gives nullptr, which the operations turn into a failed call.
    return found == handles_.end() ? nullptr : Find(found->second.path);
}

std::vector<FakeCall> FakePlatform::CallsOf(FakeCall::Kind kind) const {
    std::vector<FakeCall> out;
    for (const FakeCall& c : calls) {
        if (c.kind == kind) out.push_back(c);
    }
    return out;
}

int FakePlatform::OpenHandleCount() const { return static_cast<int>(handles_.size()); }

} // namespace vorn::testing
