/*
 * Keeps the process-wide list of attached dongles that carry the default settings' product code. A
 * refresh empties the list, scans the cards once, creates a device for each match and only then
 * ends the scan. FirstDevice refreshes on demand, and an exit handler clears the list so that its
 * sessions are closed. The list owns its devices; callers borrow raw pointers.
 */
#include "dongle/device_list.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "card/card_session.h"
#include "device/card_result.h"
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
    // Written only on failure, so after a successful refresh it may still hold an older code; the
    // return value tells the outcome.
    list.lastError = ErrorMap_Lookup(kErrorKindCard, result);
    return 0;
}

} // namespace

DongleList& TheDongleList() { return List(); }

bool Dongle_IsProduct(const CardInfo& card, const DongleSettings& settings) {
    // Compares the whole field as raw bytes, so padding counts and no terminator is needed.
    return std::memcmp(card.productName, settings.productCode, sizeof card.productName) == 0;
}

CardResult Dongle_ScanCards(std::vector<CardInfo>* cards, std::vector<UnusableDevice>* unusable) {
    // Room for every slot the table has: one enumeration (one discovery) fills it.
    cards->assign(kMaxDevices, CardInfo{});
    // The size is in bytes both ways: the room offered going in, the part filled coming out. The
    // division below turns it back into a number of cards, and a failed scan leaves the vector
    // empty.
    std::uint32_t size = static_cast<std::uint32_t>(cards->size() * sizeof(CardInfo));
    const CardResult result = Card_EnumerateNoting(cards->data(), &size, unusable);
    cards->resize(result == kCardOk ? std::min<std::size_t>(cards->size(), size / sizeof(CardInfo)) : 0);
    return result;
}

void Dongle_EndScan() { Card_EndScan(); }

std::unique_ptr<DongleDevice> DongleDevice_Prepare(const CardInfo& card, const DongleSettings* settings) {
    auto device = std::make_unique<DongleDevice>();
    device->card = card;
    device->isOpen = 0;
    device->lastError = 0;
    device->areaSize = -1;
    device->settings = settings;
    // Read after the settings pointer is stored, so that settings given by the caller decide the
    // access code.
    const DongleSettings& used = Dongle_Settings(*device);
    std::memcpy(device->accessCode, used.accessCode, kAccessCodeBytes);
    device->verifyAccessCode = used.hasAccessCode ? 1 : 0;
    return device;
}

std::unique_ptr<DongleDevice> DongleDevice_Create(const CardInfo& card, const DongleSettings* settings) {
    std::unique_ptr<DongleDevice> device = DongleDevice_Prepare(card, settings);
    // This first request makes CallApplet open the session and verify the access code. A failure
    // still yields a device, and the field functions ask for the size again later.
    if (Dongle_GetMemSize(*device, 0, &device->areaSize) == 0) device->areaSize = -1;
    return device;
}

int Dongle_RefreshList() {
    DongleList& list = TheDongleList();
    // Clearing first closes the old sessions before the scan and leaves the list empty if the scan
    // fails.
    Dongle_ClearList();
    std::vector<CardInfo> cards;
    const CardResult result = Dongle_ScanCards(&cards, &list.unusable);
    if (result != kCardOk) {
        Dongle_EndScan();
        return RefreshFailed(list, result);
    }
    for (const CardInfo& card : cards) {
        if (Dongle_IsProduct(card, DongleSettings_Default())) list.devices.push_back(DongleDevice_Create(card));
    }
    // Must follow the loop: the devices created there take over connections that this call would
    // otherwise close.
    Dongle_EndScan();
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
    // Points into the vector, so it must not be kept across a refresh.
    return &list.unusable[static_cast<std::size_t>(index)];
}

DongleDevice* FirstDevice() {
    DongleList& list = TheDongleList();
    // Refreshes at most once per call; with no dongle attached, each call scans again.
    if (list.count < 1) Dongle_RefreshList();
    if (list.count < 1) return nullptr;
    return list.devices.front().get();
}

} // namespace vorn
