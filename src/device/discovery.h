// Discovery: lists the attached dongles of both kinds and keeps one DeviceSlot
// per dongle in the DeviceTable, reading each one's answer to reset.
#pragma once

#include <cstdint>
#include <vector>

#include "device/device_table.h"
#include "device/link_reason.h"

namespace vorn {

// Hardware-ID prefix of the dongle's HID interface, compared without regard to case.
inline constexpr char kHidHardwareId[] = "HID\\Vid_0471&Pid_485e";

struct DevicePathEntry {
    char path[kMaxPathLength + 1];
};

// The result of listing one device class: at most kMaxDevices entries.
struct DevicePathList {
    std::vector<DevicePathEntry> entries;
};

inline constexpr std::size_t kUnusableTextCapacity = 160;

// A dongle that exists but that the last discovery could not use: one the
// platform listed as not openable by this process (no udev rule), or one
// whose information could not be read (dropped from the table).
struct UnusableDevice {
    std::int32_t kind;    // kDeviceHid or kDeviceDriver
    LinkReason reason;    // kPermission, kGone, kNotAnswering, kMalformed, kIo
    int osError;          // errno when known, else 0
    char path[kMaxPathLength + 1];
    char text[kUnusableTextCapacity]; // the system's text, or the reason's
};

// The unusable devices of the last Device_Discover, in the order found.
const std::vector<UnusableDevice>& Device_Unusable();

// Refreshes the DeviceTable from both listings. Results are not reported.
void Device_Discover();

// Lists the dongles of one kind; with a prefix, only HID entries whose hardware
// ID begins with it. Paths too long for a slot are left out, and so are
// devices the platform could not open (noted in Device_Unusable). *count: in the
// limit (at most kMaxDevices), out the number of entries. True when a list was made.
bool Device_ListPaths(std::int32_t kind, const char* hardwareIdPrefix, DevicePathList* list,
                      int* count);

void Device_FreePathList(DevicePathList* list);

// Frees the slots of kind whose path is no longer listed, fills free slots for
// new paths and reads every slot's information. 0; -1 when a new device found
// no free slot; 19 when lock settings cannot be prepared.
int Device_RefreshSlots(const DevicePathList& list, int count, std::int32_t kind);

} // namespace vorn
