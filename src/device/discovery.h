// Discovery: lists the attached dongles of both kinds and keeps one DeviceSlot
// per dongle in the DeviceTable, reading each one's answer to reset.
#pragma once

#include <cstdint>
#include <vector>

#include "device/device_table.h"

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

// Refreshes the DeviceTable from both listings. Results are not reported.
void Device_Discover();

// Lists the dongles of one kind; with a prefix, only HID entries whose hardware
// ID begins with it. Paths too long for a slot are left out. *count: in the
// limit (at most kMaxDevices), out the number of entries. True when a list was made.
bool Device_ListPaths(std::int32_t kind, const char* hardwareIdPrefix, DevicePathList* list,
                      int* count);

void Device_FreePathList(DevicePathList* list);

// Frees the slots of kind whose path is no longer listed, fills free slots for
// new paths and reads every slot's information. 0; -1 when a new device found
// no free slot; 19 when lock settings cannot be prepared.
int Device_RefreshSlots(const DevicePathList& list, int count, std::int32_t kind);

} // namespace vorn
