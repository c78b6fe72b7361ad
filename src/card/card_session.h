// Listing the attached cards into caller records, and card sessions on them.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "device/card_info.h"
#include "device/card_result.h"
#include "device/discovery.h"

namespace vorn {

// Runs discovery and fills one record per used device slot, in slot order.
// *byteCount: in the buffer size in bytes, out the size needed (96 per card).
// Two calls: first without a buffer and with 0, which gives 17 (or 0 when no
// card is attached), then with a buffer of the size learned. Results 0, 2, 17.
CardResult Card_Enumerate(CardInfo* buffer, std::uint32_t* byteCount);
// The same, and a copy of the devices that discovery could not use, taken
// before another thread's enumeration can change them. It leaves the
// connections of the scan open for sessions: the caller ends it (Card_EndScan).
CardResult Card_EnumerateNoting(CardInfo* buffer, std::uint32_t* byteCount, std::vector<UnusableDevice>* unusable);

// An enumeration leaves each device it read open, so that a session opened
// on it right after (Card_Open) needs no new connection: the caller ends the
// scan when it opened what it wanted, and the handles not taken are closed.
void Card_EndScan();

// The dongles the last Card_Enumerate found but could not use (not openable,
// or not answering the information query), in the order found.
const std::vector<UnusableDevice>& Card_UnusableDevices();

// Opens (or joins, shared) the device session of the record's slot.
// Results 0, 2, 5, 19, 20. The record's handle is set on success.
CardResult Card_Open(CardInfo* card);

// Ends one session; the handle returns to -1 with the device's last one. 0 or 2.
// A record whose device left its slot since closes what it still holds.
CardResult Card_Close(CardInfo* card);

// The path and kind of the record's device; false when it left its slot.
bool Card_DevicePath(const CardInfo& card, std::string* path, std::int32_t* kind);

// True when the record's device is no longer the one in its slot (unplugged,
// or retired): nothing made for the record will reach a device again.
bool Card_IsGone(const CardInfo& card);

// Takes the record's device out of the table after its handle failed for
// good (the device was unplugged), so that a device plugged in at the same
// path becomes a new use that records of the old one never address.
void Card_Retire(const CardInfo& card);

} // namespace vorn
