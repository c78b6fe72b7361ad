#include "device/device_table.h"

#include <cstring>
#include <new>

#if !defined(_WIN32)
#include <pthread.h>
#endif

namespace vorn {

namespace {

DeviceSlot table[kMaxDevices];
std::uint32_t lastUse = 0; // never reset: records outlive a table reset too
// At most one orphan per slot and use: as many as slots suffice while every
// use of a slot is closed before the slot is freed twice; the oldest goes first.
OrphanSession orphans[kMaxDevices];

std::uint32_t NextUse() {
    if (++lastUse == 0) ++lastUse; // 0 names no use
    return lastUse;
}

void ClearToStart(DeviceSlot& slot) {
    std::memset(&slot, 0, sizeof slot);
    slot.kind = kSlotFree;
    slot.spare = kInvalidHandle;
}

#if !defined(_WIN32)
// fork(): the forking thread takes the table exclusively, so no other thread
// is inside an exchange, an open or a close at that moment (every use of the
// platform's handles and of the per-dongle mutexes happens under the table's
// mutex), and the child's copy of the table and of those mutexes is whole
// and unlocked. The child then sets aside everything it inherited.
void ForkPrepare() { DeviceTable_Mutex().lock(); }
void ForkParent() { DeviceTable_Mutex().unlock(); }
// The child's one thread is not the thread that took the mutex (its id
// differs, and the system's unlock goes by it): the child makes it anew.
void ForkChild() {
    DeviceTable_ForgetInherited();
    new (&DeviceTable_Mutex()) std::shared_mutex;
}
#endif

struct TableInit {
    TableInit() {
        DeviceTable_Reset();
#if !defined(_WIN32) // Windows has no fork()
        pthread_atfork(ForkPrepare, ForkParent, ForkChild);
#endif
    }
} tableInit;

} // namespace

DeviceSlot* DeviceTable_Slot(std::uint32_t index) {
    if (index >= static_cast<std::uint32_t>(kMaxDevices)) return nullptr;
    return &table[index];
}

bool DeviceTable_FillSlot(DeviceSlot& slot, std::int32_t kind, const char* path) {
    const std::size_t length = std::strlen(path);
    if (length > static_cast<std::size_t>(kMaxPathLength)) return false;
    std::memset(&slot, 0, sizeof slot);
    slot.kind = kind;
    slot.handle = kInvalidHandle;
    slot.shareFlags = 1;
    slot.openCount = 0;
    slot.lock = kNoLock;
    slot.use = NextUse();
    slot.spare = kInvalidHandle;
    std::memcpy(slot.path, path, length + 1);
    return true;
}

void DeviceTable_CloseSpare(DeviceSlot& slot) {
    if (slot.spare != kInvalidHandle && slot.spare != 0) Platform().closeHandle(slot.spare);
    slot.spare = kInvalidHandle;
}

void DeviceTable_FreeSlot(DeviceSlot& slot) {
    DeviceTable_CloseSpare(slot);
    slot.kind = kSlotFree;
}

void DeviceTable_OrphanSlot(DeviceSlot& slot) {
    DeviceTable_CloseSpare(slot);
    if (slot.kind != kSlotFree && slot.handle != kInvalidHandle && slot.openCount > 0) {
        OrphanSession* free = nullptr;
        for (OrphanSession& orphan : orphans) {
            if (orphan.use == 0) {
                free = &orphan;
                break;
            }
        }
        // A full list forgets an entry; its handle then stays open until exit.
        if (free == nullptr) free = &orphans[slot.use % kMaxDevices];
        *free = OrphanSession{slot.use, slot.handle, slot.lock, slot.openCount};
        slot.handle = kInvalidHandle;
        slot.lock = kNoLock;
        slot.openCount = 0;
    }
    slot.kind = kSlotFree;
}

OrphanSession* DeviceTable_Orphan(std::uint32_t use, DeviceHandle handle) {
    if (use == 0) return nullptr;
    for (OrphanSession& orphan : orphans) {
        if (orphan.use == use && orphan.handle == handle) return &orphan;
    }
    return nullptr;
}

std::shared_mutex& DeviceTable_Mutex() {
    static std::shared_mutex mutex;
    return mutex;
}

void DeviceTable_ForgetInherited() {
    for (DeviceSlot& slot : table) {
        DeviceTable_OrphanSlot(slot);
        ClearToStart(slot);
    }
}

void DeviceTable_Reset() {
    for (DeviceSlot& slot : table) ClearToStart(slot);
}

} // namespace vorn
