// The operations the device layer needs from the operating system, behind one
// table of function pointers, and the tables of the systems built for. The
// device layer puts one in force (device/platform.h): the system's table by
// default, a fake in tests. Nothing above that interface knows how a dongle is
// physically reached (hidraw, the simulator socket, or a fake).
#pragma once

#include <cstddef>
#include <cstdint>

namespace vorn {

// An open device. Valid handles are never 0 or -1.
using DeviceHandle = std::int64_t;
inline constexpr DeviceHandle kInvalidHandle = -1;

// The per-device lock every process of the machine shares; 0 means "no lock".
using LockHandle = std::int64_t;
inline constexpr LockHandle kNoLock = 0;

// Kinds of attached dongles (the same values as DeviceSlot::kind).
inline constexpr std::int32_t kDeviceHid = 1;
inline constexpr std::int32_t kDeviceDriver = 2;

inline constexpr std::size_t kPlatformPathCapacity = 1024;
inline constexpr std::size_t kPlatformHardwareIdCapacity = 128;
inline constexpr std::size_t kPlatformErrorTextCapacity = 160;

// One attached dongle as the platform lists it. A device that exists but that
// this process may not open (a hidraw node without the udev rule) is listed
// too, with openError set, so that tools can say why it cannot be used.
struct PlatformDeviceEntry {
    std::int32_t kind;                            // kDeviceHid or kDeviceDriver
    char path[kPlatformPathCapacity];             // what openPath opens
    char hardwareId[kPlatformHardwareIdCapacity]; // HID only: "HID\VID_xxxx&PID_xxxx&REV_xxxx"
    std::int32_t openError;                       // 0: usable; else the errno of the failed open
    char openErrorText[kPlatformErrorTextCapacity]; // the system's text for openError
};

enum class FeatureReadResult { kDone, kNotReady, kFailed };
// kBusy: another holder kept the lock past the wait bound.
enum class LockWaitResult { kAcquired, kAbandoned, kFailed, kBusy };

// Broken-down calendar time.
struct PlatformCalendar {
    int year;    // e.g. 2026
    int month;   // 1..12
    int day;     // 1..31
    int hour;    // 0..23
    int minute;  // 0..59
    int second;  // 0..60
    int weekday; // 0 = Sunday
    int yearDay; // 0..365
    int daylightSaving = 0; // positive while daylight-saving time is in effect
};

struct PlatformOps {
    // Lists the attached dongles of one kind into entries[0..capacity) and
    // stores their count. Returns false when no listing could be made at all.
    bool (*listDevices)(std::int32_t kind, PlatformDeviceEntry* entries, std::size_t capacity,
                        std::size_t* count);

    // Opens a listed path. shareFlags as the device layer passes them.
    bool (*openPath)(const char* path, std::int32_t shareFlags, DeviceHandle* handle);
    void (*closeHandle)(DeviceHandle handle);

    // Feature reports, report ID in byte 0. A read stores in *received the
    // number of bytes the device delivered, report ID included (a USB device
    // may deliver fewer than asked for).
    bool (*sendFeature)(DeviceHandle handle, const std::uint8_t* report, std::size_t size);
    FeatureReadResult (*getFeature)(DeviceHandle handle, std::uint8_t* buffer, std::size_t size,
                                    std::size_t* received);

    // Driver I/O control; *returned is the number of output bytes.
    bool (*ioControl)(DeviceHandle handle, std::uint32_t code, const std::uint8_t* input,
                      std::size_t inputSize, std::uint8_t* output, std::size_t outputCapacity,
                      std::size_t* returned);

    // Per-device locks shared by every process of the machine. The device's
    // path decides what is locked; name is its Lock_MakeName name, for
    // platforms whose locks live in a namespace of names.
    bool (*lockPrepare)();  // security settings for a new lock
    LockHandle (*lockCreate)(const char* path, const char* name); // kNoLock on failure
    // Bounded: kBusy once the platform's bound (about 10 s) has passed. A lock
    // whose holder ended counts as acquired (or kAbandoned).
    LockWaitResult (*lockWait)(LockHandle lock);
    void (*lockRelease)(LockHandle lock);
    void (*lockClose)(LockHandle lock);

    // Clocks and randomness.
    std::int64_t (*secondsSinceEpoch)();
    bool (*utcCalendar)(std::int64_t seconds, PlatformCalendar* out);
    bool (*localCalendar)(std::int64_t seconds, PlatformCalendar* out);
    std::uint64_t (*millisecondsSinceStart)();
    void (*sleepMilliseconds)(std::uint32_t ms);
    bool (*randomBytes)(std::uint8_t* buffer, std::size_t size);
};

// The Linux implementation (src/platform).
const PlatformOps& LinuxPlatform();
// The Windows implementation (src/platform/win_*, Windows build).
const PlatformOps& WindowsPlatform();

} // namespace vorn
