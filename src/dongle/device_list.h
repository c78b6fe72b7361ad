// The process-wide list of the attached dongles of the product. Every refresh
// and every clear closes and destroys the devices handed out before, so no
// caller may keep a device pointer across one.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "device/card_result.h"
#include "device/discovery.h"
#include "dongle/dongle_device.h"

namespace vorn {

struct DongleList {
    std::vector<std::unique_ptr<DongleDevice>> devices; // in enumeration order
    std::int16_t count = 0;
    std::int16_t lastError = 0; // API code of the last failed refresh
    // Dongles the last refresh found but could not use (a node this user may
    // not open, a dongle that did not answer). Not devices of the list: the
    // window ignores them, tools explain them.
    std::vector<UnusableDevice> unusable;
};

// The one list of the process. It is cleared (closing every open session)
// when the process exits normally.
DongleList& TheDongleList();

// One look at the machine: every attached card (of any product), in slot
// order, and the devices that could not be used. One discovery, whatever the
// number of devices.
CardResult Dongle_ScanCards(std::vector<CardInfo>* cards, std::vector<UnusableDevice>* unusable);

// Ends the scan of Dongle_ScanCards once the sessions wanted were opened:
// the connections the scan made and no session took are closed.
void Dongle_EndScan();

// True when the card carries the settings' product code.
bool Dongle_IsProduct(const CardInfo& card, const DongleSettings& settings);

// A device for an enumerated card: opens its session, verifies the access
// code and reads the size of data area 1 (-1 when that fails). With settings
// (which must outlive the device), those instead of the build's.
std::unique_ptr<DongleDevice> DongleDevice_Create(const CardInfo& card, const DongleSettings* settings = nullptr);
// The device without addressing it: no session yet, area 1's size unknown.
std::unique_ptr<DongleDevice> DongleDevice_Prepare(const CardInfo& card, const DongleSettings* settings);

// 1 when the list was rebuilt (possibly empty); 0 with the list's lastError set.
int Dongle_RefreshList();
void Dongle_ClearList();

// The unusable devices of the last refresh: their number, and one of them
// (nullptr for an index out of range).
int DongleList_UnusableCount();
const UnusableDevice* DongleList_Unusable(int index);

// The first device of the list, refreshing once when the list is empty;
// nullptr when there is still none (the callers' code -1).
DongleDevice* FirstDevice();

} // namespace vorn
