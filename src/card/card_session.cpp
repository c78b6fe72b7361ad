#include "card/card_session.h"

#include <algorithm>
#include <cstring>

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
    record.handle = kInvalidHandle;
    record.presetA = kCardPresetA;
    record.protocols = kActiveProtocol;
    record.slotUse = slot.use;
    record.atrLength = slot.atrLength;
    record.version = CardInfo_SpreadVersion(slot.atrInfo.versionWord);
    std::memcpy(record.atr, slot.atr, std::min<std::size_t>(slot.atrLength, kCardAtrCapacity));
    if (slot.atrLength != 0) {
        AtrInfo parsed{};
        if (Atr_Parse(slot.atr, slot.atrLength, &parsed) == 0) {
            std::memcpy(record.productName, parsed.tail, kProductNameSize);
        }
    }
}

} // namespace

CardResult Card_Enumerate(CardInfo* buffer, std::uint32_t* byteCount) {
    if (byteCount == nullptr) return kCardErrBadArgument;
    Device_Discover();

    const std::uint32_t used = CountUsedSlots();
    const std::uint32_t needed = used * static_cast<std::uint32_t>(sizeof(CardInfo));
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
    return Device_Open(*card, kOpenShared, card->protocols, nullptr);
}

const std::vector<UnusableDevice>& Card_UnusableDevices() { return Device_Unusable(); }

CardResult Card_Close(CardInfo* card) {
    if (!CardInfo_Check(card) || !CardInfo_NamesItsSlot(*card)) return kCardErrBadArgument;
    return Device_Close(*card);
}

} // namespace vorn
