// The process-wide table of attached dongles. A slot index (0..126) is a
// device's identity for the layers above; CardInfo names its device by it.
#pragma once

#include <cstdint>
#include <shared_mutex>

#include "device/platform.h"

namespace vorn {

inline constexpr int kMaxDevices = 127;
inline constexpr std::int32_t kSlotFree = -1;
inline constexpr int kMaxPathLength = 259; // characters, without the terminating zero
inline constexpr int kAtrCapacity = 64;

// Fields parsed from the historical bytes h[0..K-1] of the answer to reset.
struct AtrInfo {
    std::uint8_t byte0;        // h[0]
    std::uint8_t byte3;        // h[3]
    std::uint16_t versionWord; // h[1] * 256 + h[2]
    std::uint16_t word45;      // h[4] * 256 + h[5]
    std::uint8_t byte6;        // h[6]
    std::uint8_t tailLength;   // K - 7
    std::uint8_t tail[8];      // h[7..K-1]; bytes past K-7 keep their previous content
};

struct DeviceSlot {
    std::int32_t kind;     // kDeviceHid, kDeviceDriver or kSlotFree
    DeviceHandle handle;   // open while a card session is open, else -1
    char path[kMaxPathLength + 1];
    AtrInfo atrInfo;
    std::uint8_t atr[kAtrCapacity];
    std::uint8_t atrLength;
    std::int32_t shareFlags;
    std::int32_t openCount;
    LockHandle lock;       // kNoLock when absent
    // Which use of the slot this is: a new number (never 0) each time the slot
    // is filled, so a record made for an earlier device in this slot is told
    // apart from one for the device that holds it now.
    std::uint32_t use;
    // The handle a discovery read the answer to reset through, kept open for
    // a session opened on the device before the scan's end (one connection
    // per dongle and listing); else -1. Closed when the slot is freed.
    DeviceHandle spare;
};

// The slot of an index, or nullptr for an index of 127 or more.
DeviceSlot* DeviceTable_Slot(std::uint32_t index);

// Fills a slot for a newly listed device and gives it a new use number. The path must be shorter than
// kMaxPathLength + 1 characters; returns false (slot untouched) otherwise.
bool DeviceTable_FillSlot(DeviceSlot& slot, std::int32_t kind, const char* path);

// Frees a slot. Nothing else changes: an open handle or lock stays with its
// owner; only the spare handle of a discovery is closed.
void DeviceTable_FreeSlot(DeviceSlot& slot);

// Frees the slot of a device that is gone. Its open handle, lock and open
// count move to an orphan of the slot's use number, which only Device_Close
// of the records of that use reaches: no device that fills the slot later
// ever sees them, and the last close releases them.
void DeviceTable_OrphanSlot(DeviceSlot& slot);

// The handle, lock and open count of a freed slot of one use.
struct OrphanSession {
    std::uint32_t use; // 0: the entry is free
    DeviceHandle handle;
    LockHandle lock;
    std::int32_t openCount;
};

// The orphan of a use and handle; nullptr when there is none. Freeing it is
// setting its use to 0.
OrphanSession* DeviceTable_Orphan(std::uint32_t use, DeviceHandle handle);

// Guards the table between threads: discovery, opening and closing hold it
// exclusively, exchanges shared (an exchange on one dongle does not wait for
// one on another; the per-dongle lock of the link orders those on one).
std::shared_mutex& DeviceTable_Mutex();

// In a child after fork(): every open slot becomes an inherited orphan and
// every slot is free, so the child lists its dongles afresh and opens its own
// connections. Its records of the parent's sessions name no slot any more:
// they never reach a dongle, and closing them only closes the descriptors
// (never unlocking a lock, which the parent's descriptor keeps). Runs by
// itself from the fork handler the table installs.
void DeviceTable_ForgetInherited();

// Closes the spare handle of a slot, if it has one.
void DeviceTable_CloseSpare(DeviceSlot& slot);

// Returns every slot to its program-start state (all free, all fields zero).
// Handles and locks are not closed. For a fresh start in a process that
// replaces its platform (tests, the simulator's in-process stack).
void DeviceTable_Reset();

} // namespace vorn
