// Chunked writes into card files: 203 data bytes per command at most. For a
// length L the caller passes q = L / 203 full chunks and r = L % 203 for the
// last one. Chunk i goes to offset start + 203 * i (16-bit, wrapping). The
// written count grows by each chunk written and is 0 after a failure, whose
// result is returned; earlier chunks stay on the card.
#pragma once

#include <cstdint>

#include "device/card_info.h"
#include "device/card_result.h"

namespace vorn {

inline constexpr std::uint32_t kWriteChunkLength = 203;

// UPDATE BINARY 00 D6 offset Lc data. The written count may be absent.
CardResult Card_UpdateBinary(const CardInfo& card, std::uint16_t start, const std::uint8_t* data,
                             std::uint32_t fullChunks, std::uint32_t lastLength, std::uint32_t* written);

// 80 34 00 00 Lc, file ID, offset, count, data: every command names the file.
// The written count must be present.
CardResult Card_WriteType11(const CardInfo& card, const std::uint8_t fileId[2], std::uint16_t start,
                            const std::uint8_t* data, std::uint32_t fullChunks, std::uint32_t lastLength,
                            std::uint32_t* written);

} // namespace vorn
