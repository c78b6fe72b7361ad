/*
 * Lists the devices in the device table as caller-owned records and opens, closes and retires
 * sessions through those records. A record is a snapshot that names a slot and one use of it, so
 * the functions that reach a device through its slot first check that the record still names it.
 * Those checks and the table access they guard run under the table mutex, shared for lookups and
 * exclusive for changes. After Card_EnumerateNoting the caller opens what it wants and then calls
 * Card_EndScan.
 */
#include "card/card_session.h"

#include <algorithm>
#include <cstring>
#include <mutex>

#include "device/device_open.h"
#include "device/device_table.h"
#include "device/discovery.h"

namespace vorn {

namespace {

constexpr std::int32_t kOpenShared = 1;

std::uint32_t CountUsedSlots() {
    std::uint32_t used = 0;
    for (int i = 0; i < kMaxDevices; ++i) {
        if (DeviceTable_Slot(static_cast<std::uint32_t>(i))->kind != kSlotFree) ++used;
    }
    return used;
}

void FillRecord(CardInfo& record, std::uint32_t index, const DeviceSlot& slot) {
    std::memset(&record, 0, sizeof record);
    record.slotIndex = index;
    // A listed record holds no session yet; Card_Open sets the handle.
    record.handle = kInvalidHandle;
    record.presetA = kCardPresetA;
    record.protocols = kActiveProtocol;
    record.slotUse = slot.use;
    record.atrLength = slot.atrLength;
    record.version = CardInfo_SpreadVersion(slot.atrInfo.versionWord);
    // The copy is capped at the record's ATR capacity, while atrLength above keeps the slot's own
    // value.
    std::memcpy(record.atr, slot.atr, std::min<std::size_t>(slot.atrLength, kCardAtrCapacity));
    if (slot.atrLength != 0) {
        AtrInfo parsed{};
        // An ATR that does not parse leaves productName all zero from the memset; the card is
        // listed all the same.
        if (Atr_Parse(slot.atr, slot.atrLength, &parsed) == 0) {
            std::memcpy(record.productName, parsed.tail, kProductNameSize);
        }
    }
}

} // namespace

CardResult Card_Enumerate(CardInfo* buffer, std::uint32_t* byteCount) {
    const CardResult result = Card_EnumerateNoting(buffer, byteCount, nullptr);
    // Card_EndScan takes the table mutex itself, so it can run only after Card_EnumerateNoting has
    // returned and released it.
    Card_EndScan(); // it returns with nothing open, as it always did
    return result;
}

CardResult Card_EnumerateNoting(CardInfo* buffer, std::uint32_t* byteCount, std::vector<UnusableDevice>* unusable) {
    if (byteCount == nullptr) return kCardErrBadArgument;
    std::unique_lock table(DeviceTable_Mutex());
    Device_Discover();
    if (unusable != nullptr) *unusable = Device_Unusable();

    const std::uint32_t used = CountUsedSlots();
    const std::uint32_t needed = used * static_cast<std::uint32_t>(sizeof(CardInfo));
    // Discovery runs on each call, so a card attached between the size query and the second call
    // can raise the need and give this result again. With 96-byte records, room for one card and
    // two found gives 192 in *byteCount.
    if (*byteCount < needed) {
        *byteCount = needed;
        return kCardErrBufferTooSmall;
    }
    *byteCount = needed;
    if (used == 0) return kCardOk;
    if (buffer == nullptr) return kCardErrBadArgument;

    CardInfo* next = buffer;
    for (int i = 0; i < kMaxDevices; ++i) {
        const DeviceSlot& slot = *DeviceTable_Slot(static_cast<std::uint32_t>(i));
        if (slot.kind == kSlotFree) continue;
        FillRecord(*next++, static_cast<std::uint32_t>(i), slot);
    }
    return kCardOk;
}

CardResult Card_Open(CardInfo* card) {
    if (card == nullptr || card->slotIndex >= static_cast<std::uint32_t>(kMaxDevices) ||
        card->version < kCardVersion2000 || card->atrLength == 0 || !CardInfo_NamesItsSlot(*card)) {
        return kCardErrBadArgument;
    }
    std::unique_lock table(DeviceTable_Mutex());
    if (!CardInfo_NamesItsSlot(*card)) return kCardErrBadArgument; // gone while we waited
    return Device_Open(*card, kOpenShared, card->protocols, nullptr);
}

void Card_EndScan() {
    std::unique_lock table(DeviceTable_Mutex());
    Device_CloseSpares();
}

const std::vector<UnusableDevice>& Card_UnusableDevices() { return Device_Unusable(); }

CardResult Card_Close(CardInfo* card) {
    if (!CardInfo_Check(card)) return kCardErrBadArgument;
    std::unique_lock table(DeviceTable_Mutex());
    // The slot may serve another device by now, so closing by slot could end a session that is not
    // this record's.
    if (!CardInfo_NamesItsSlot(*card)) return Device_CloseOrphan(*card);
    return Device_Close(*card);
}

bool Card_DevicePath(const CardInfo& card, std::string* path, std::int32_t* kind) {
    std::shared_lock table(DeviceTable_Mutex());
    if (!CardInfo_NamesItsSlot(card)) return false;
    // The slot reference is valid only under the lock, so path and kind are copied out before it
    // is released.
    const DeviceSlot& slot = *DeviceTable_Slot(card.slotIndex);
    *path = slot.path;
    *kind = slot.kind;
    return true;
}

bool Card_IsGone(const CardInfo& card) {
    std::shared_lock table(DeviceTable_Mutex());
    return !CardInfo_NamesItsSlot(card);
}

void Card_Retire(const CardInfo& card) {
    std::unique_lock table(DeviceTable_Mutex());
    Device_Retire(card);
}

} // namespace vorn
