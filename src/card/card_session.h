// Listing the attached cards into caller records, and card sessions on them.
#pragma once

#include <cstdint>

#include "card/card_info.h"
#include "card/card_result.h"

namespace vorn {

// Runs discovery and fills one record per used device slot, in slot order.
// *byteCount: in the buffer size in bytes, out the size needed (96 per card).
// Two calls: first without a buffer and with 0, which gives 17 (or 0 when no
// card is attached), then with a buffer of the size learned. Results 0, 2, 17.
CardResult Card_Enumerate(CardInfo* buffer, std::uint32_t* byteCount);

// Opens (or joins, shared) the device session of the record's slot.
// Results 0, 2, 5, 19, 20. The record's handle is set on success.
CardResult Card_Open(CardInfo* card);

// Ends one session; the handle returns to -1 with the device's last one. 0 or 2.
CardResult Card_Close(CardInfo* card);

} // namespace vorn
