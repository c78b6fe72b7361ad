// Shared by the card's command handlers.
#pragma once

#include "sim/card.h"

namespace vorn::sim {

struct Apdu {
    std::uint8_t cla, ins, p1, p2, p3;
    const std::uint8_t* data; // what follows P3
    std::size_t dataLength;   // bytes after P3 actually received
};

inline Bytes StatusOnly(std::uint16_t sw) {
    return Bytes{static_cast<std::uint8_t>(sw >> 8), static_cast<std::uint8_t>(sw)};
}
inline Bytes WithStatus(Bytes data, std::uint16_t sw) {
    data.push_back(static_cast<std::uint8_t>(sw >> 8));
    data.push_back(static_cast<std::uint8_t>(sw));
    return data;
}

// Case 3 commands carry exactly P3 data bytes.
inline bool HasExactData(const Apdu& apdu) { return apdu.dataLength == apdu.p3; }

Bytes Card_GetData(CardContext& context, const Apdu& apdu);

Bytes Card_CreateFile(CardContext& context, const Apdu& apdu);
Bytes Card_UpdateBinary(CardContext& context, const Apdu& apdu);
Bytes Card_WriteRecord11(CardContext& context, const Apdu& apdu);
Bytes Card_LinkKeyFiles(CardContext& context, const Apdu& apdu);
Bytes Card_Admin3A(CardContext& context, const Apdu& apdu);

// File store.
CardFile* Files_Find(DongleState& state, std::uint16_t directory, std::uint16_t id);
// Bytes the card files take, with the card's 14 bytes of overhead per file.
std::uint32_t Files_UsedSpace(const DongleState& state);
inline constexpr std::uint32_t kFileSpace = 0x8000;
inline constexpr std::uint32_t kFileOverhead = 14;
// The types the create command makes.
bool Files_IsKnownType(std::uint8_t type);
// Whether the create command makes a file of this ID: not the master file,
// the work directory, FFFF or a program.
bool Files_IsCreatableId(std::uint16_t id);
// The directories a file can be created in: the master file and the work directory.
bool Files_IsDirectory(std::uint16_t id);

// Programs.
bool Program_IsProgramId(std::uint16_t id);
// Whether a program can be reached from the current directory.
bool Program_Visible(const CardContext& context, std::uint16_t id);
// Runs a program: returns its status byte and fills output with its response.
std::uint8_t Program_Run(CardContext& context, std::uint16_t id, const std::uint8_t* input,
                         std::size_t length, Bytes* output);

} // namespace vorn::sim
