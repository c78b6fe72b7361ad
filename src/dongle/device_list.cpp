#include "dongle/device_list.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "card/card_result.h"
#include "card/card_session.h"
#include "dongle/device_ops.h"
#include "dongle/error_map.h"

namespace vorn {

namespace {

void ClearAtExit() { Dongle_ClearList(); }

// The list is never destroyed: its exit handler, registered before main, runs
// after the destructors of later statics and must still find it.
DongleList& List() {
    static DongleList* list = new DongleList;
    return *list;
}

struct ExitClearing {
    ExitClearing() {
        List();
        std::atexit(ClearAtExit);
    }
} exitClearing;

int RefreshFailed(DongleList& list, CardResult result) {
    list.lastError = ErrorMap_Lookup(kErrorKindCard, result);
    return 0;
}

// Fills cards from an enumeration sized by byteCount. A dongle plugged in
// between the sizing look and the filling one makes the latter ask for more
// room: enumerate again with that room, a few times at most.
CardResult EnumerateInto(std::vector<CardInfo>& cards, std::uint32_t byteCount, std::size_t* filled) {
    CardResult result = kCardErrBufferTooSmall;
    for (int attempt = 0; attempt < kRefreshEnumerateAttempts && result == kCardErrBufferTooSmall; ++attempt) {
        const std::size_t records = byteCount / sizeof(CardInfo);
        cards.assign(records, CardInfo{});
        std::uint32_t size = static_cast<std::uint32_t>(records * sizeof(CardInfo));
        result = Card_Enumerate(cards.data(), &size);
        // A second look at the machine may find fewer cards than the first.
        *filled = std::min<std::size_t>(records, size / sizeof(CardInfo));
        if (result == kCardErrBufferTooSmall && size <= byteCount) break; // not a growth: give up
        byteCount = size;
    }
    return result;
}

} // namespace

DongleList& TheDongleList() { return List(); }

bool Dongle_IsProduct(const CardInfo& card, const DongleSettings& settings) {
    return std::memcmp(card.productName, settings.productCode, sizeof card.productName) == 0;
}

CardResult Dongle_ScanCards(std::vector<CardInfo>* cards, std::vector<UnusableDevice>* unusable) {
    // Room for every slot the table has: one enumeration (one discovery) fills it.
    cards->assign(kMaxDevices, CardInfo{});
    std::uint32_t size = static_cast<std::uint32_t>(cards->size() * sizeof(CardInfo));
    const CardResult result = Card_EnumerateNoting(cards->data(), &size, unusable);
    cards->resize(result == kCardOk ? std::min<std::size_t>(cards->size(), size / sizeof(CardInfo)) : 0);
    return result;
}

std::unique_ptr<DongleDevice> DongleDevice_Prepare(const CardInfo& card, const DongleSettings* settings) {
    auto device = std::make_unique<DongleDevice>();
    device->card = card;
    device->isOpen = 0;
    device->lastError = 0;
    device->areaSize = -1;
    device->settings = settings;
    const DongleSettings& used = Dongle_Settings(*device);
    std::memcpy(device->accessCode, used.accessCode, kAccessCodeBytes);
    device->verifyAccessCode = used.hasAccessCode ? 1 : 0;
    return device;
}

std::unique_ptr<DongleDevice> DongleDevice_Create(const CardInfo& card, const DongleSettings* settings) {
    std::unique_ptr<DongleDevice> device = DongleDevice_Prepare(card, settings);
    if (Dongle_GetMemSize(*device, 0, &device->areaSize) == 0) device->areaSize = -1;
    return device;
}

int Dongle_RefreshList() {
    DongleList& list = TheDongleList();
    Dongle_ClearList();
    std::uint32_t byteCount = 0;
    CardResult result = Card_Enumerate(nullptr, &byteCount);
    list.unusable = Card_UnusableDevices();
    if (result == kCardOk && byteCount == 0) return 1;
    if (result != kCardOk && result != kCardErrBufferTooSmall) return RefreshFailed(list, result);

    std::vector<CardInfo> cards;
    std::size_t filled = 0;
    result = EnumerateInto(cards, byteCount, &filled);
    list.unusable = Card_UnusableDevices();
    if (result != kCardOk) {
        list.count = 0;
        return RefreshFailed(list, result);
    }
    for (std::size_t i = 0; i < filled; ++i) {
        if (Dongle_IsProduct(cards[i], DongleSettings_Default())) list.devices.push_back(DongleDevice_Create(cards[i]));
    }
    list.count = static_cast<std::int16_t>(list.devices.size());
    return 1;
}

void Dongle_ClearList() {
    DongleList& list = TheDongleList();
    for (std::unique_ptr<DongleDevice>& device : list.devices) Dongle_Close(*device);
    list.devices.clear();
    list.devices.shrink_to_fit();
    list.count = 0;
}

int DongleList_UnusableCount() { return static_cast<int>(TheDongleList().unusable.size()); }

const UnusableDevice* DongleList_Unusable(int index) {
    const DongleList& list = TheDongleList();
    if (index < 0 || static_cast<std::size_t>(index) >= list.unusable.size()) return nullptr;
    return &list.unusable[static_cast<std::size_t>(index)];
}

DongleDevice* FirstDevice() {
    DongleList& list = TheDongleList();
    if (list.count < 1) Dongle_RefreshList();
    if (list.count < 1) return nullptr;
    return list.devices.front().get();
}

} // namespace vorn
