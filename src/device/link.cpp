#include "device/link.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string.h>
#include <thread>

#include "device/link_reason.h"

namespace vorn {

namespace {

constexpr std::size_t kFillerLength = 8;
constexpr std::uint8_t kFiller[kFillerLength] = {};

// Keep why an exchange failed for tools that explain it. The first gives the
// result of a failed send or read (0), the second that of a failed exchange (-1).
// A platform that finds the device gone (unplugged, its handle dead for good)
// says so with ENODEV, one whose device did not answer within its bound with
// ETIMEDOUT.
LinkReason ReasonOf(LinkReason reason) {
    if (errno == ENODEV) return LinkReason::kGone;
    if (errno == ETIMEDOUT) return LinkReason::kNotAnswering;
    return reason;
}

int LinkFailed(LinkReason reason) {
    LinkReason_Set(ReasonOf(reason));
    return 0;
}

// The in-process lock of a dongle, beside the machine-wide one: threads of
// one process share the lock handle of a device, and a lock the process
// holds does not keep its own other threads out. Keyed by path; entries stay
// for the process's life (one per dongle path ever used).
std::mutex& DongleMutex(const char* path) {
    static std::mutex registryMutex;
    static auto* registry = new std::map<std::string, std::unique_ptr<std::mutex>>;
    std::lock_guard guard(registryMutex);
    std::unique_ptr<std::mutex>& entry = (*registry)[path];
    if (!entry) entry = std::make_unique<std::mutex>();
    return *entry;
}

// The wait for another thread's exchange on the same dongle has the bound of
// the machine-wide lock. Tried in short, growing pauses, as that lock is.
constexpr auto kInProcessWaitBound = std::chrono::seconds(10);

bool LockWithin(std::unique_lock<std::mutex>& lock) {
    using Clock = std::chrono::steady_clock;
    const Clock::time_point deadline = Clock::now() + kInProcessWaitBound;
    auto pause = std::chrono::microseconds(20);
    while (!lock.try_lock()) {
        if (Clock::now() >= deadline) return false;
        std::this_thread::sleep_for(pause);
        pause = std::min<std::chrono::microseconds>(pause * 2, std::chrono::microseconds(1000));
    }
    return true;
}

int ExchangeFailed(LinkReason reason) {
    LinkReason_Set(ReasonOf(reason));
    return -1;
}

MessageHeader MakeHeader(std::uint8_t request, std::uint16_t value, std::uint16_t length) {
    return MessageHeader{kRequestTypeOut, request, value, 0, length};
}

MessageHeader MakeReadRequest(std::uint8_t request) {
    return MessageHeader{kRequestTypeIn, request, 0, 0, 255};
}

// Header followed by wLength data bytes, as the driver takes them.
std::size_t BuildDriverMessage(const MessageHeader& header, const std::uint8_t* data,
                               std::uint8_t (&out)[kDriverMessageCapacity]) {
    MessageHeader_Encode(header, out);
    if (header.wLength > 0) std::memcpy(out + 8, data, header.wLength);
    return 8 + header.wLength;
}

// Driver path of both message kinds: one transfer call, else write then read.
int DriverExchange(const DeviceSlot& slot, const MessageHeader& header, const std::uint8_t* data,
                   std::uint8_t* response, std::size_t* responseLength) {
    std::uint8_t message[kDriverMessageCapacity];
    const std::size_t messageLength = BuildDriverMessage(header, data, message);
    const std::size_t capacity = *responseLength;
    std::size_t returned = 0;
    const bool transferred = Platform().ioControl(slot.handle, kIoctlTransfer, message, messageLength,
                                                  response, capacity, &returned);
    explicit_bzero(message, sizeof message); // messages carry access codes and keys
    if (transferred) {
        // The driver claims more than it was given room for.
        if (returned > capacity) return ExchangeFailed(LinkReason::kMalformed);
        *responseLength = returned;
        return 0;
    }
    // The fallback resends the message; the card may already have executed it.
    if (Driver_Write(slot.handle, header, data) == 0) return ExchangeFailed(LinkReason::kIo);
    if (Driver_Read(slot.handle, MakeReadRequest(header.bRequest), response, responseLength) == 0) {
        return ExchangeFailed(LinkReason::kNotAnswering);
    }
    return 0;
}

// HID path: one report out, report 1 back, under the device's lock.
int HidExchange(const DeviceSlot& slot, const MessageHeader& header, const std::uint8_t* data,
                std::uint8_t* response, std::size_t* responseLength) {
    if (slot.lock == kNoLock) return -1;
    const PlatformOps& os = Platform();
    const LockWaitResult wait = os.lockWait(slot.lock);
    if (wait == LockWaitResult::kBusy) LinkReason_Set(LinkReason::kBusy);
    if (wait != LockWaitResult::kAcquired && wait != LockWaitResult::kAbandoned) return -1;
    int result = -1;
    if (Hid_SendMessage(slot.handle, header, data) != 0 &&
        Hid_ReadResponse(slot.handle, response, responseLength) != 0) {
        result = 0;
    }
    os.lockRelease(slot.lock);
    return result;
}

int Exchange(const DeviceSlot& slot, const MessageHeader& header, const std::uint8_t* data,
             std::uint8_t* response, std::size_t* responseLength) {
    if (response == nullptr || responseLength == nullptr) return -1;
    std::unique_lock dongle(DongleMutex(slot.path), std::defer_lock);
    if (!LockWithin(dongle)) return ExchangeFailed(LinkReason::kBusy);
    errno = 0;
    const int result = slot.kind == kDeviceDriver ? DriverExchange(slot, header, data, response, responseLength)
                                                  : HidExchange(slot, header, data, response, responseLength);
    if (result == 0) LinkReason_Clear();
    return result;
}

} // namespace

HidReportShape Hid_ReportShape(std::size_t apduLength) {
    const std::size_t n = apduLength & 0xFF;
    if (n + 2 <= 64) {
        return {static_cast<std::uint8_t>(20 - (n + 1) / 8), 8 * ((n + 9) / 8)};
    }
    int id = 12 - static_cast<int>((n - 63) / 16);
    std::size_t size = 16 * ((n + 17) / 16);
    if (size == 256) size = 258;
    if (id == 0) {
        id = 1;
        size = 258;
    }
    return {static_cast<std::uint8_t>(id), size};
}

std::uint16_t Link_RequestValue(std::int32_t code, bool hasData) {
    switch (code) {
    case 2: return 2;
    case 4: return hasData ? 6 : 4;
    case 8: return 5;
    default: return static_cast<std::uint16_t>(code);
    }
}

void MessageHeader_Encode(const MessageHeader& header, std::uint8_t out[8]) {
    out[0] = header.bmRequestType;
    out[1] = header.bRequest;
    out[2] = static_cast<std::uint8_t>(header.wValue & 0xFF);
    out[3] = static_cast<std::uint8_t>(header.wValue >> 8);
    out[4] = static_cast<std::uint8_t>(header.wIndex & 0xFF);
    out[5] = static_cast<std::uint8_t>(header.wIndex >> 8);
    out[6] = static_cast<std::uint8_t>(header.wLength & 0xFF);
    out[7] = static_cast<std::uint8_t>(header.wLength >> 8);
}

int Link_Apdu(const DeviceSlot& slot, const std::uint8_t* apdu, std::size_t length,
              std::uint8_t* response, std::size_t* responseLength) {
    if (apdu == nullptr) return -1;
    const MessageHeader header = MakeHeader(kRequestApdu, 0, static_cast<std::uint16_t>(length & 0xFF));
    return Exchange(slot, header, apdu, response, responseLength);
}

int Link_Request(const DeviceSlot& slot, std::int32_t code, const std::uint8_t* data,
                 std::size_t dataLength, std::uint8_t* response, std::size_t* responseLength) {
    const bool hasData = data != nullptr && dataLength != 0;
    const std::uint16_t length = hasData ? static_cast<std::uint16_t>(dataLength & 0xFF)
                                         : static_cast<std::uint16_t>(kFillerLength);
    const MessageHeader header = MakeHeader(kRequestDevice, Link_RequestValue(code, hasData), length);
    return Exchange(slot, header, hasData ? data : kFiller, response, responseLength);
}

int Hid_SendMessage(DeviceHandle handle, const MessageHeader& header, const std::uint8_t* data) {
    std::uint8_t report[kHidReportCapacity] = {};
    std::size_t size = 0;
    const std::size_t n = header.wLength & 0xFF;
    if (header.bRequest == kRequestDevice) {
        report[0] = kReportDeviceRequest;
        report[1] = static_cast<std::uint8_t>(n + 1);
        report[2] = static_cast<std::uint8_t>(header.wValue & 0xFF);
        if (n > 0) std::memcpy(report + 3, data, n);
        size = kHidReportCapacity;
    } else {
        const HidReportShape shape = Hid_ReportShape(n);
        report[0] = shape.id;
        report[1] = static_cast<std::uint8_t>(n);
        if (n > 0) std::memcpy(report + 2, data, n);
        size = shape.size;
    }
    const bool sent = Platform().sendFeature(handle, report, size);
    explicit_bzero(report, sizeof report); // messages carry access codes and keys
    return sent ? 1 : LinkFailed(LinkReason::kIo);
}

int Hid_ReadResponse(DeviceHandle handle, std::uint8_t* response, std::size_t* responseLength) {
    const PlatformOps& os = Platform();
    std::uint8_t report[kHidReportCapacity];
    std::size_t received = 0;
    std::uint64_t firstNotReady = 0;
    for (unsigned attempt = 1;; ++attempt) {
        std::memset(report, 0, sizeof report);
        report[0] = kReportResponse;
        received = 0;
        const FeatureReadResult read = os.getFeature(handle, report, sizeof report, &received);
        if (read == FeatureReadResult::kDone) break;
        if (read != FeatureReadResult::kNotReady) return LinkFailed(LinkReason::kIo);
        // A device that stays "not ready" must not hold the lock for ever. On
        // hidraw one "not ready" may itself have blocked a whole kernel
        // time-out, longer than the bound: such a read still gets a second try,
        // and a device that never answers fails after about two time-outs.
        const std::uint64_t now = os.millisecondsSinceStart();
        if (attempt == 1) firstNotReady = now;
        if (attempt >= 2 && now - firstNotReady >= kHidNotReadyBoundMs) {
            return LinkFailed(LinkReason::kNotAnswering);
        }
        if (attempt > 3) os.sleepMilliseconds(1);
    }
    // A report cut short would read its missing tail as zeros (a status word
    // 00 00 among them), and another report is not the answer asked for.
    if (received < 2 || received > sizeof report || report[0] != kReportResponse ||
        received < 2 + static_cast<std::size_t>(report[1])) {
        explicit_bzero(report, sizeof report);
        return LinkFailed(LinkReason::kMalformed);
    }
    const std::size_t length = std::min<std::size_t>(*responseLength, report[1]);
    std::memcpy(response, report + 2, length);
    *responseLength = length;
    explicit_bzero(report, sizeof report); // responses may carry decrypted data
    return 1;
}

int Driver_Write(DeviceHandle handle, const MessageHeader& header, const std::uint8_t* data) {
    if (8u + header.wLength > kDriverMessageCapacity) return 0;
    std::uint8_t message[kDriverMessageCapacity];
    const std::size_t length = BuildDriverMessage(header, data, message);
    std::size_t returned = 0;
    const bool written = Platform().ioControl(handle, kIoctlWrite, message, length, nullptr, 0, &returned);
    explicit_bzero(message, sizeof message);
    return written ? 1 : 0;
}

int Driver_Read(DeviceHandle handle, const MessageHeader& readRequest, std::uint8_t* response,
                std::size_t* responseLength) {
    std::uint8_t request[8];
    MessageHeader_Encode(readRequest, request);
    std::uint8_t buffer[kDriverMessageCapacity];
    const std::size_t wanted = std::min<std::size_t>(readRequest.wLength, sizeof buffer);
    for (int attempt = 0; attempt < kDriverReadAttempts; ++attempt) {
        std::size_t returned = 0;
        if (!Platform().ioControl(handle, kIoctlRead, request, sizeof request, buffer, wanted,
                                  &returned)) {
            continue;
        }
        // Bounded by what was asked for, what arrived and what the caller has room for.
        const std::size_t length = std::min({returned, wanted, *responseLength});
        std::memcpy(response, buffer, length);
        *responseLength = length;
        return 1;
    }
    return 0;
}

} // namespace vorn
