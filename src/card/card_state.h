// The card state: one byte the card reports, reduced by card version. State 2
// refuses most operations (32), state 1 needs the work directory selected
// first, state 0 needs nothing; other values are passed on unchanged.
#pragma once

#include <cstdint>

#include "device/card_info.h"
#include "device/card_result.h"

namespace vorn {

inline constexpr std::uint8_t kCardState0 = 0;
inline constexpr std::uint8_t kCardState1 = 1;
inline constexpr std::uint8_t kCardState2 = 2;

// The first generation reports the state as it is; later cards report 0x8x for
// state 1, 0xCx for state 2, and otherwise the byte with its low nibble cleared.
std::uint8_t Card_ReduceState(std::uint32_t version, std::uint8_t raw);

// Reads the state byte (GET DATA 06 on the first generation, 07 otherwise)
// and stores it reduced in *state.
CardResult Card_GetState(const CardInfo& card, std::uint8_t* state);

} // namespace vorn
