// A fake platform for tests: scripted devices, a record of every report, I/O
// control and lock call, and a clock that only moves when the code sleeps.
// Constructing a FakePlatform installs it and clears the DeviceTable; its
// destructor restores the previous table.
#pragma once

#include <deque>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "device/platform.h"

namespace vorn::testing {

using Bytes = std::vector<std::uint8_t>;

// A message as the device received it, decoded from a report or an I/O control.
struct FakeMessage {
    bool deviceRequest = false;  // device request (true) or APDU (false)
    std::uint16_t requestValue = 0; // wValue of a device request
    Bytes data;                  // the APDU, or the request's data stage
};

struct FakeHidReply {
    FeatureReadResult result = FeatureReadResult::kDone;
    Bytes payload;                          // response bytes (after the length byte)
    std::optional<std::uint8_t> lengthByte; // a length byte that lies about the payload
    std::optional<std::size_t> delivered;   // bytes the read delivers (default: the whole buffer)
    std::uint8_t reportId = 1;              // byte 0 of the report delivered
    std::uint32_t blockMs = 0;              // the read blocks this long on the fake clock first
};

struct FakeIoctlReply {
    bool ok = true;
    Bytes output;
};

struct FakeDevice {
    std::int32_t kind = kDeviceHid;
    std::string path;
    std::string hardwareId;
    bool listed = true;
    bool openFails = false;
    // Listed as existing but not openable by this process (errno and its text).
    int listedOpenError = 0;
    std::string listedOpenErrorText;
    bool sendFails = false;
    std::deque<FakeHidReply> hidReplies;     // consumed by feature reads
    std::deque<FakeIoctlReply> ioctlReplies; // consumed by I/O controls
    // Answers a message when no scripted reply is queued: the response bytes,
    // or nothing for a failed exchange.
    std::function<std::optional<Bytes>(const FakeMessage&)> responder;
    std::vector<FakeMessage> received; // every message decoded, in order
    int openHandles = 0;

    void QueueHid(Bytes payload) { hidReplies.push_back({FeatureReadResult::kDone, std::move(payload), {}, {}, 1, 0}); }
    void QueueHidNotReady(int times);
    // "Not ready" after blocking for ms on the fake clock, as a kernel time-out does.
    void QueueHidNotReadyAfter(std::uint32_t ms, int times);
    void QueueHidReply(FakeHidReply reply) { hidReplies.push_back(std::move(reply)); }
    void QueueHidFailure() { hidReplies.push_back({FeatureReadResult::kFailed, {}, {}, {}, 1, 0}); }
    void QueueIoctl(bool ok, Bytes output = {}) { ioctlReplies.push_back({ok, std::move(output)}); }
};

struct FakeCall {
    enum Kind { kList, kOpen, kClose, kSend, kGet, kIoctl, kLockCreate, kLockWait, kLockRelease, kLockClose };
    Kind kind;
    DeviceHandle handle = 0;
    std::uint32_t code = 0; // I/O control code
    Bytes bytes;            // report or I/O control input
    std::string name;       // lock name or path
};

class FakePlatform {
public:
    FakePlatform();
    ~FakePlatform();
    FakePlatform(const FakePlatform&) = delete;
    FakePlatform& operator=(const FakePlatform&) = delete;

    FakeDevice& AddDevice(std::int32_t kind, const std::string& path,
                          const std::string& hardwareId = "HID\\VID_0471&PID_485E&REV_0100");
    FakeDevice* Find(const std::string& path);
    FakeDevice* DeviceOf(DeviceHandle handle);

    std::vector<FakeCall> calls;
    std::vector<FakeCall> CallsOf(FakeCall::Kind kind) const;
    void ClearCalls() { calls.clear(); }

    bool listingFails = false;
    // Runs before every listing (of the kind given): lets a test plug in a
    // device between two enumerations.
    std::function<void(std::int32_t)> beforeListing;
    bool lockPrepareFails = false;
    bool lockCreateFails = false;
    LockWaitResult lockWaitResult = LockWaitResult::kAcquired;

    // Locks: name per handle, and how many are held or open right now.
    std::map<LockHandle, std::string> openLocks;
    std::vector<std::string> lockPaths; // the device path of every lockCreate, in order
    int locksHeld = 0;
    int maxLocksHeld = 0;
    int doubleAcquisitions = 0;

    // Clock.
    std::int64_t seconds = 1'700'000'000;
    std::uint64_t milliseconds = 0;
    bool randomFails = false;
    std::uint8_t randomByte = 0xA5; // randomBytes fills with randomByte, randomByte+1, ...

    int OpenHandleCount() const;

    static FakePlatform& Current();

    // The table the fake installs; exposed so a test can wrap single operations.
    static const PlatformOps kOps;

private:
    struct Open {
        std::string path;
    };
    std::deque<FakeDevice> devices_;
    std::map<DeviceHandle, Open> handles_;
    std::map<LockHandle, bool> held_;
    std::map<DeviceHandle, std::optional<FakeHidReply>> pending_;
    DeviceHandle nextHandle_ = 0x40;
    LockHandle nextLock_ = 0x10;
    const PlatformOps* previous_;

    friend struct FakeOps;
};

} // namespace vorn::testing
