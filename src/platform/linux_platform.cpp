// The default platform table: hidraw dongles and simulated dongles, flock
// locks on the device node or in the simulator's private directory, the
// system clocks and getrandom.
#include <sys/random.h>

#include <cerrno>
#include <chrono>
#include <ctime>
#include <thread>

#include "platform/platform_ops.h"
#include "platform/handles.h"
#include "platform/hid_backend.h"
#include "platform/named_lock.h"
#include "platform/sim_client.h"

namespace vorn {

namespace {

using namespace linux_platform;

// Both calls append at *count, so it starts at 0 and they share one capacity: with room for 4 and
// 3 real dongles listed, one simulated dongle still fits. The result is true even when hidapi
// cannot start; the list then just lacks real dongles.
bool ListDevices(std::int32_t kind, PlatformDeviceEntry* entries, std::size_t capacity,
                 std::size_t* count) {
    *count = 0;
    if (kind == kDeviceHid) HidBackend_List(entries, capacity, count);
    SimClient_List(kind, entries, capacity, count);
    return true;
}

// The path's prefix alone picks the backend, and the share flags are ignored. *handle is written
// only on success.
bool OpenPath(const char* path, std::int32_t, DeviceHandle* handle) {
    std::unique_ptr<OpenDevice> device =
        SimClient_IsSimPath(path) ? SimClient_Open(path) : HidBackend_Open(path);
    if (!device) return false;
    *handle = Handles_Add(std::move(device));
    return true;
}

void CloseHandle(DeviceHandle handle) { Handles_Remove(handle); }

bool SendFeature(DeviceHandle handle, const std::uint8_t* report, std::size_t size) {
    OpenDevice* device = Handles_Find(handle);
    return device != nullptr && device->SendFeature(report, size);
}

FeatureReadResult GetFeature(DeviceHandle handle, std::uint8_t* buffer, std::size_t size,
                             std::size_t* received) {
    *received = 0;
    OpenDevice* device = Handles_Find(handle);
    return device != nullptr ? device->GetFeature(buffer, size, received) : FeatureReadResult::kFailed;
}

bool IoControl(DeviceHandle handle, std::uint32_t code, const std::uint8_t* input,
               std::size_t inputSize, std::uint8_t* output, std::size_t outputCapacity,
               std::size_t* returned) {
    OpenDevice* device = Handles_Find(handle);
    return device != nullptr &&
           device->IoControl(code, input, inputSize, output, outputCapacity, returned);
}

bool LockPrepare() { return true; } // the file's mode is the whole access setting

std::int64_t SecondsSinceEpoch() { return static_cast<std::int64_t>(std::time(nullptr)); }

// struct tm counts years from 1900 and months from 0, so tm_year 126 and tm_mon 0 become 2026 and
// 1. The values are positional and must keep the field order of PlatformCalendar.
bool ToCalendar(const std::tm& tm, PlatformCalendar* out) {
    *out = PlatformCalendar{tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour,
                            tm.tm_min,         tm.tm_sec,     tm.tm_wday, tm.tm_yday};
    out->daylightSaving = tm.tm_isdst;
    return true;
}

// gmtime_r fills the caller's tm, so threads do not share a buffer. It returns null when the year
// does not fit an int, and *out is then left alone.
bool UtcCalendar(std::int64_t seconds, PlatformCalendar* out) {
    const std::time_t t = static_cast<std::time_t>(seconds);
    std::tm tm{};
    return gmtime_r(&t, &tm) != nullptr && ToCalendar(tm, out);
}

bool LocalCalendar(std::int64_t seconds, PlatformCalendar* out) {
    const std::time_t t = static_cast<std::time_t>(seconds);
    std::tm tm{};
    return localtime_r(&t, &tm) != nullptr && ToCalendar(tm, out);
}

// Set during static initialisation, so the count begins shortly before main.
const std::chrono::steady_clock::time_point processStart = std::chrono::steady_clock::now();

std::uint64_t MillisecondsSinceStart() {
    return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                          std::chrono::steady_clock::now() - processStart)
                                          .count());
}

void SleepMilliseconds(std::uint32_t ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

// getrandom may deliver less than asked for when a large request is interrupted, so the loop goes
// on from done: 300 wanted and 256 received leaves 44 for the next call. After false the buffer
// may be partly filled and must not be used.
bool RandomBytes(std::uint8_t* buffer, std::size_t size) {
    std::size_t done = 0;
    while (done < size) {
        const ssize_t got = getrandom(buffer + done, size - done, 0);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) return false;
        done += static_cast<std::size_t>(got);
    }
    return true;
}

// The entries are positional and must follow the member order of PlatformOps. NamedLock_Release
// and NamedLock_Close have the same type, as do the two calendar functions, so the compiler would
// accept them swapped.
const PlatformOps linuxOps = {
    ListDevices,      OpenPath,         CloseHandle,       SendFeature,         GetFeature,
    IoControl,        LockPrepare,      NamedLock_Create,  NamedLock_Wait,      NamedLock_Release,
    NamedLock_Close,  SecondsSinceEpoch, UtcCalendar,      LocalCalendar,       MillisecondsSinceStart,
    SleepMilliseconds, RandomBytes,
};

} // namespace

const PlatformOps& LinuxPlatform() { return linuxOps; }

} // namespace vorn
