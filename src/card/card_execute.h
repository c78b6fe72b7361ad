// Running an executable file on the card, named by its 4-character hexadecimal ID.
#pragma once

#include <cstdint>

#include "device/card_info.h"
#include "device/card_result.h"

namespace vorn {

// Reads the card state (2: 32; 1: selects the work directory), selects the
// file and runs it with up to 250 input bytes. *outputLength (may be absent)
// gets the output size with result 0, the size needed with 17, and 0 when the
// program ended with status byte st, whose result is st * 0x10000.
CardResult Card_Execute(const CardInfo* card, const char* fileId, const std::uint8_t* input,
                        std::uint32_t inputLength, std::uint8_t* output, std::uint32_t capacity,
                        std::uint32_t* outputLength);

// As Card_Execute on a card whose state the caller read in the same call,
// just before (Card_VerifyInState): the state is not asked for again.
CardResult Card_ExecuteInState(const CardInfo* card, std::uint8_t state, const char* fileId,
                               const std::uint8_t* input, std::uint32_t inputLength, std::uint8_t* output,
                               std::uint32_t capacity, std::uint32_t* outputLength);

} // namespace vorn
