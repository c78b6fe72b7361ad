// File management on the card: creating files of five types (optionally with
// initial content), writing into them, creating a linked pair of RSA key
// files, and the administrative command 80 3A 03.
#pragma once

#include <cstdint>

#include "device/card_info.h"
#include "device/card_result.h"

namespace vorn {

// The low byte of the operation argument.
inline constexpr std::uint32_t kFileOpCreate = 165;
inline constexpr std::uint32_t kFileOpWrite = 166;
inline constexpr std::uint32_t kFileOpKeyPair = 167;
inline constexpr std::uint32_t kFileOpCmd3A = 168;

// Bits 12 to 15 of the operation argument: with kFillerFlag a type-8 create
// that fails the placement rule first creates filler file 3F03.
inline constexpr std::uint32_t kPlacementFlagMask = 0xF000;
inline constexpr std::uint32_t kFillerFlag = 0x2000;

inline constexpr std::uint32_t kFileSizeMax = 0x7FFF;
// What a key-pair creation reports: the sizes of both key files.
inline constexpr std::uint32_t kKeyPairFileBytes = 136 + 330;

// Runs one file operation. Bad arguments give 2 before anything is sent; a
// size or offset + length above 0x7FFF gives 515. Then the card state decides:
// 2 refuses with 32; in state 1 the card must pass its position check (else
// 514); type 11 needs state 0 (else 2). On success *resultValue (may be
// absent) holds what the operation reports: the bytes written (with the
// filler's share), 466 for a key pair, 1 for command 3A.
CardResult Card_FileControl(const CardInfo* card, const char* fileId, std::uint32_t offset,
                            const std::uint8_t* content, std::uint32_t contentLength, std::uint32_t fileSize,
                            std::uint32_t* resultValue, std::uint32_t operation, std::uint8_t fileType);

} // namespace vorn
