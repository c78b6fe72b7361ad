// Selecting the master file, a directory or an elementary file. File IDs are
// 2 bytes, sent in the order they are written in hexadecimal text.
#pragma once

#include <cstdint>

#include "device/card_info.h"
#include "device/card_result.h"

namespace vorn {

inline constexpr std::uint8_t kMasterFileId[2] = {0x3F, 0x00};
inline constexpr std::uint8_t kWorkDfId[2] = {0x00, 0x01};

CardResult Card_SelectMf(const CardInfo& card);
CardResult Card_SelectDf(const CardInfo& card, const std::uint8_t fileId[2]);
CardResult Card_SelectEf(const CardInfo& card, const std::uint8_t fileId[2]);

// The master file, then the work directory; the first failure is the result.
CardResult Card_SelectWorkDf(const CardInfo& card);

} // namespace vorn
