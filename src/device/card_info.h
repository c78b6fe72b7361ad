// The 96-byte card record: names one card and serves as its card-layer handle.
// It belongs to the device layer because device open and close keep their
// share of the device in it; the card layer and those above pass it on.
#pragma once

#include <cstddef>
#include <cstdint>

namespace vorn {

inline constexpr std::uint32_t kActiveProtocol = 4;
inline constexpr std::size_t kCardInfoSize = 96;
inline constexpr std::size_t kCardAtrCapacity = 56;
inline constexpr std::size_t kProductNameSize = 8;
inline constexpr std::uint32_t kCardPresetA = 2;

// Card versions the card layer tells apart. Below kCardVersion2000 a card is
// not supported; kCardVersion2000 is the first generation, which reads its
// state differently and lacks some control operations.
inline constexpr std::uint32_t kCardVersion2000 = 0x00020000;
inline constexpr std::uint32_t kCardVersion2005 = 0x00020005;
inline constexpr std::uint32_t kCardVersion2300 = 0x00020300;

struct CardInfo {
    std::uint32_t slotIndex;   // DeviceSlot index, 0..126
    std::uint32_t version;     // version word nibbles spread one per byte
    std::int64_t handle;       // -1 without a session, else the slot's device handle
    std::uint32_t presetA;     // kCardPresetA
    std::uint32_t protocols;   // kActiveProtocol
    // The use of the slot the record was made for (DeviceSlot::use). It takes
    // the place of a preset word nothing reads: a record whose device left
    // its slot must not name the next device that is given the same index.
    std::uint32_t slotUse;
    std::uint8_t atr[kCardAtrCapacity];
    std::uint8_t productName[kProductNameSize];
    std::uint32_t atrLength;   // bytes of answer to reset the device gave, at most 64
};

static_assert(sizeof(CardInfo) == kCardInfoSize);
static_assert(offsetof(CardInfo, slotIndex) == 0);
static_assert(offsetof(CardInfo, version) == 4);
static_assert(offsetof(CardInfo, handle) == 8);
static_assert(offsetof(CardInfo, presetA) == 16);
static_assert(offsetof(CardInfo, protocols) == 20);
static_assert(offsetof(CardInfo, slotUse) == 24);
static_assert(offsetof(CardInfo, atr) == 28);
static_assert(offsetof(CardInfo, productName) == 84);
static_assert(offsetof(CardInfo, atrLength) == 92);

// The version word 0xABCD becomes 0x0A0B0C0D.
std::uint32_t CardInfo_SpreadVersion(std::uint16_t versionWord);

// True when the record is present and looks like an open session on a supported card.
bool CardInfo_Check(const CardInfo* card);

// True when the record's slot is used and still in the use the record was made for.
bool CardInfo_NamesItsSlot(const CardInfo& card);

} // namespace vorn
