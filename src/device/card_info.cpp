/*
 * Widens a card's version word and judges card records: one check looks only at the record's own
 * fields, the other compares it with the device table.
 */
#include "device/card_info.h"

#include "device/device_table.h"

namespace vorn {

std::uint32_t CardInfo_SpreadVersion(std::uint16_t versionWord) {
    return (static_cast<std::uint32_t>(versionWord & 0xF000) << 12) |
           (static_cast<std::uint32_t>(versionWord & 0x0F00) << 8) |
           (static_cast<std::uint32_t>(versionWord & 0x00F0) << 4) |
           static_cast<std::uint32_t>(versionWord & 0x000F);
}

bool CardInfo_NamesItsSlot(const CardInfo& card) {
    const DeviceSlot* slot = DeviceTable_Slot(card.slotIndex);
    // Freeing a slot changes its kind but leaves its use number, so both are tested; 0 names no
    // use.
    return slot != nullptr && slot->kind != kSlotFree && card.slotUse != 0 && slot->use == card.slotUse;
}

bool CardInfo_Check(const CardInfo* card) {
    return card != nullptr && card->slotIndex < static_cast<std::uint32_t>(kMaxDevices) &&
           card->handle != -1 && card->handle != 0 && card->version >= kCardVersion2000 &&
           card->atrLength != 0;
}

} // namespace vorn
