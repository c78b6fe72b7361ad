/*
 * Keeps one platform handle and one named lock per device slot and counts the card sessions that
 * share them. A discovery reads the answer to reset through Device_ReadInfo, which parses it into
 * the slot and may leave its handle as a spare; Device_Open takes over that spare or connects
 * anew, and Device_Close releases handle and lock with the last share. When a device is gone,
 * Device_Retire moves its open session to an orphan, which Device_CloseOrphan then counts down.
 * Nothing here takes DeviceTable_Mutex, so callers must already hold it.
 */
#include "device/device_open.h"

#include <algorithm>
#include <bit>
#include <cstring>

#include "device/card_result.h"
#include "device/link.h"

namespace vorn {

namespace {

constexpr std::size_t kPathNamespacePrefix = 4;
// Atr_Parse reads h[0] to h[6] unconditionally, so fewer historical bytes are refused.
constexpr int kMinHistoricalBytes = 7;

// Counts the interface bytes announced by T0 and the TDi chain. Returns false
// when a TDi would lie at or beyond the bytes received.
bool CountInterfaceBytes(const std::uint8_t* atr, std::size_t length, std::size_t* count) {
    std::uint8_t format = atr[1];
    std::size_t total = 0;
    for (;;) {
        // Bits 0x10, 0x20 and 0x40 announce one byte each and 0x80 a further TDi. With T0 = 0x97
        // the first round counts 1, then 2 with the TDi, which lies at index 1 + 2 = 3, after the
        // first byte, T0 and one interface byte.
        total += static_cast<std::size_t>(std::popcount(static_cast<unsigned>(format & 0x70)));
        if ((format & 0x80) == 0) break;
        ++total;                            // TDi, the last byte of its group
        const std::size_t tdIndex = 1 + total;
        if (tdIndex >= length) return false;
        format = atr[tdIndex];
    }
    *count = total;
    return true;
}

// A freed slot still holds its old path, use and other fields, so the kind decides whether it may
// be used.
DeviceSlot* UsedSlot(std::uint32_t index) {
    DeviceSlot* slot = DeviceTable_Slot(index);
    if (slot == nullptr || slot->kind == kSlotFree) return nullptr;
    return slot;
}

void CreateSlotLock(DeviceSlot& slot) {
    char name[kLockNameCapacity];
    Lock_MakeName(slot, name);
    slot.lock = Platform().lockCreate(slot.path, name);
}

// Reads the device information through a handle opened for it: the handle
// stands in for the slot's own, which an open session keeps.
int QueryInfoThrough(const DeviceSlot& slot, DeviceHandle handle, std::uint8_t* buffer, std::uint8_t* length) {
    const std::size_t capacity = *length;
    if (slot.kind == kDeviceDriver) {
        // A driver device is asked by control call first; if that fails or reports more than the
        // buffer holds, the link request below is tried with the full capacity.
        std::size_t returned = 0;
        if (Platform().ioControl(handle, kIoctlGetInfo, nullptr, 0, buffer, capacity, &returned) &&
            returned <= capacity) {
            *length = static_cast<std::uint8_t>(returned & 0xFF);
            return 0;
        }
    }
    // The request runs on a copy, so the slot's own handle is never replaced, not even for a
    // moment.
    DeviceSlot querying = slot;
    querying.handle = handle;
    std::size_t received = capacity;
    const int result = Link_Request(querying, 2, nullptr, 0, buffer, &received);
    *length = static_cast<std::uint8_t>(received & 0xFF);
    return result;
}

// The information of a slot without a session, read through a handle that
// stays with the slot as its spare when the read succeeds: a session opened
// before the scan ends uses it instead of connecting again.
int QueryInfoKeeping(DeviceSlot& slot, std::uint8_t* buffer, std::uint8_t* length) {
    // An earlier spare must go first, or storing the new handle below would lose it while still
    // open.
    DeviceTable_CloseSpare(slot);
    DeviceHandle handle = kInvalidHandle;
    if (!Device_OpenPath(slot.path, 1, &handle)) return -1;
    const int result = QueryInfoThrough(slot, handle, buffer, length);
    if (result == 0) {
        slot.spare = handle;
    } else {
        Device_ClosePath(handle);
    }
    return result;
}

} // namespace

void Lock_MakeName(const DeviceSlot& slot, char (&name)[kLockNameCapacity]) {
    const std::size_t prefixLength = sizeof(kLockNamePrefix) - 1;
    std::memcpy(name, kLockNamePrefix, prefixLength);
    // The longest name is 7 + 56 characters and the zero, exactly the 64 bytes of
    // kLockNameCapacity. A path of four characters or fewer yields the bare prefix.
    const std::size_t pathLength = strnlen(slot.path, sizeof slot.path);
    std::size_t partLength = 0;
    if (pathLength > kPathNamespacePrefix) {
        partLength = std::min(pathLength - kPathNamespacePrefix, kLockNameMaxPathPart);
        std::memcpy(name + prefixLength, slot.path + kPathNamespacePrefix, partLength);
    }
    name[prefixLength + partLength] = '\0';
}

int Atr_Parse(const std::uint8_t* atr, std::uint8_t length, AtrInfo* out) {
    const std::size_t n = length;
    if (atr == nullptr || out == nullptr || n < 2 || atr[0] != 0x3B) return -1;
    std::size_t interfaceBytes = 0;
    if (!CountInterfaceBytes(atr, n, &interfaceBytes)) return -1;
    const std::size_t k = atr[1] & 0x0F;
    // Bytes after the historical ones are tolerated. As k is at most 15, the tail is at most 15 -
    // 7 = 8 bytes and fits AtrInfo::tail. All checks come before the first write to out.
    if (2 + interfaceBytes + k > n || k < kMinHistoricalBytes) return -1;

    const std::uint8_t* h = atr + 2 + interfaceBytes;
    out->byte0 = h[0];
    out->byte3 = h[3];
    out->versionWord = static_cast<std::uint16_t>(h[1] << 8 | h[2]);
    out->word45 = static_cast<std::uint16_t>(h[4] << 8 | h[5]);
    out->byte6 = h[6];
    out->tailLength = static_cast<std::uint8_t>(k - kMinHistoricalBytes);
    std::memcpy(out->tail, h + kMinHistoricalBytes, k - kMinHistoricalBytes);
    return 0;
}

int Device_QueryInfo(const DeviceSlot& slot, std::uint8_t* buffer, std::uint8_t* length) {
    DeviceHandle temporary = kInvalidHandle;
    if (!Device_OpenPath(slot.path, 1, &temporary)) return -1;
    const int result = QueryInfoThrough(slot, temporary, buffer, length);
    Device_ClosePath(temporary);
    return result;
}

int Device_ReadInfo(DeviceSlot& slot) {
    if (!Platform().lockPrepare()) return kCardErrLockSecurity;
    // Only a lock made here is closed at the end; one that belongs to an open session stays. It is
    // made before the query because the query copies the slot, lock included.
    const bool madeLock = slot.lock == kNoLock;
    if (madeLock) CreateSlotLock(slot);

    std::uint8_t info[256];
    std::uint8_t length = 255;
    const int queried = slot.handle == kInvalidHandle ? QueryInfoKeeping(slot, info, &length)
                                                      : Device_QueryInfo(slot, info, &length);
    if (queried == 0) {
        // The buffer takes up to 255 bytes, but the slot keeps the first 64 and parses only those.
        const std::uint8_t kept = std::min<std::uint8_t>(length, kAtrCapacity);
        slot.atrLength = kept;
        std::memcpy(slot.atr, info, kept);
        Atr_Parse(slot.atr, kept, &slot.atrInfo); // on failure atrInfo keeps its content
    } else if (slot.handle == kInvalidHandle) {
        DeviceTable_FreeSlot(slot);
    }

    // This also works after the slot was freed above, since freeing leaves the lock field as it
    // was.
    if (madeLock) {
        if (slot.lock != kNoLock) Platform().lockClose(slot.lock);
        slot.lock = kNoLock;
    }
    return 0;
}

std::int32_t Device_Open(CardInfo& card, std::int32_t flags, std::uint32_t protocolMask,
                         std::uint32_t* activeProtocol) {
    DeviceSlot* slot = UsedSlot(card.slotIndex);
    if (slot == nullptr) return kCardErrBadArgument;
    if ((protocolMask & kActiveProtocol) == 0) {
        if (activeProtocol != nullptr) *activeProtocol = kActiveProtocol;
        return kCardErrProtocol;
    }

    std::int32_t shareFlags = flags;
    if (slot->handle != kInvalidHandle) {
        // Share flags of 0 mean exclusive use: a further session joins only if both it and the
        // open one have nonzero flags.
        if (flags == 0 || slot->shareFlags == 0) return kCardErrSharing;
    } else {
        // Flags 1, 2 and 3 all become 1, while 0 stays 0 and 4 stays 4.
        shareFlags = (flags & 3) != 0 ? 1 : flags;
        DeviceHandle handle = kInvalidHandle;
        // The discovery's handle was opened shared, as a shared session is.
        if (shareFlags == 1 && slot->spare != kInvalidHandle) {
            handle = slot->spare;
            // The handle now belongs to the session; left as spare too, Device_CloseSpares would
            // close it under the session.
            slot->spare = kInvalidHandle;
        } else if (!Device_OpenPath(slot->path, shareFlags, &handle)) {
            return kCardErrSharing;
        }
        slot->handle = handle;
        if (!Platform().lockPrepare()) return kCardErrLockSecurity;
        if (slot->lock == kNoLock) CreateSlotLock(*slot);
    }

    slot->shareFlags = shareFlags;
    if (activeProtocol != nullptr) *activeProtocol = kActiveProtocol;
    // The record carries the handle as proof of its share: Device_Close and Device_Retire compare
    // it with the slot's.
    card.handle = slot->handle;
    ++slot->openCount;
    return kCardOk;
}

std::int32_t Device_CloseOrphan(CardInfo& card) {
    OrphanSession* orphan = DeviceTable_Orphan(card.slotUse, card.handle);
    if (orphan == nullptr || card.handle == kInvalidHandle) return kCardErrBadArgument;
    // Clearing the record's handle first makes a second close of the same record answer 2 instead
    // of giving up another record's share.
    card.handle = kInvalidHandle;
    if (--orphan->openCount > 0) return kCardOk;
    Device_ClosePath(orphan->handle);
    if (orphan->lock != kNoLock) Platform().lockClose(orphan->lock);
    // Use 0 returns the entry to the free list that DeviceTable_OrphanSlot searches.
    orphan->use = 0;
    return kCardOk;
}

std::int32_t Device_Close(CardInfo& card) {
    DeviceSlot* slot = UsedSlot(card.slotIndex);
    if (slot == nullptr || card.handle == kInvalidHandle || card.handle != slot->handle ||
        slot->openCount == 0) {
        return kCardErrBadArgument;
    }
    // With two shares open, the first close only lowers the count to 1; the second closes the
    // handle and the lock.
    if (--slot->openCount == 0) {
        Device_ClosePath(slot->handle);
        slot->handle = kInvalidHandle;
        card.handle = kInvalidHandle;
        if (slot->lock != kNoLock) Platform().lockClose(slot->lock);
        slot->lock = kNoLock;
    }
    return kCardOk;
}

void Device_CloseSpares() {
    for (int i = 0; i < kMaxDevices; ++i) DeviceTable_CloseSpare(*DeviceTable_Slot(static_cast<std::uint32_t>(i)));
}

void Device_Retire(const CardInfo& card) {
    DeviceSlot* slot = UsedSlot(card.slotIndex);
    // A record of an earlier use, or one without the slot's current handle, changes nothing, so it
    // cannot free a slot that has since gone to another device.
    if (slot != nullptr && slot->use == card.slotUse && card.handle != kInvalidHandle &&
        card.handle == slot->handle) {
        DeviceTable_OrphanSlot(*slot);
    }
}

bool Device_OpenPath(const char* path, std::int32_t shareFlags, DeviceHandle* handle) {
    DeviceHandle opened = kInvalidHandle;
    // A reported success with handle 0 or -1 counts as a failure, and the caller's handle is then
    // left unwritten.
    if (!Platform().openPath(path, shareFlags, &opened) || opened == kInvalidHandle || opened == 0) {
        return false;
    }
    *handle = opened;
    return true;
}

void Device_ClosePath(DeviceHandle handle) {
    // Both values that stand for no handle are ignored, so callers may pass one that was never
    // opened.
    if (handle != kInvalidHandle && handle != 0) Platform().closeHandle(handle);
}

} // namespace vorn
