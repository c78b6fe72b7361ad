// Listing the attached cards into caller records, and card sessions on them.
#pragma once

#include <cstdint>
#include <vector>

#include "card/card_info.h"
#include "card/card_result.h"
#include "device/discovery.h"

namespace vorn {

// Runs discovery and fills one record per used device slot, in slot order.
// *byteCount: in the buffer size in bytes, out the size needed (96 per card).
// Two calls: first without a buffer and with 0, which gives 17 (or 0 when no
// card is attached), then with a buffer of the size learned. Results 0, 2, 17.
CardResult Card_Enumerate(CardInfo* buffer, std::uint32_t* byteCount);

// The dongles the last Card_Enumerate found but could not use (not openable,
// or not answering the information query), in the order found.
const std::vector<UnusableDevice>& Card_UnusableDevices();

// Opens (or joins, shared) the device session of the record's slot.
// Results 0, 2, 5, 19, 20. The record's handle is set on success.
CardResult Card_Open(CardInfo* card);

// Ends one session; the handle returns to -1 with the device's last one. 0 or 2.
CardResult Card_Close(CardInfo* card);

} // namespace vorn
