/*
 * Builds the SELECT commands for directories and elementary files; P1 tells the two apart, and the
 * 2-byte file ID is the command's whole data.
 */
#include "card/card_select.h"

#include "card/card_exchange.h"

namespace vorn {

namespace {

constexpr std::uint8_t kSelectDirectory = 0x00;
constexpr std::uint8_t kSelectElementary = 0x02;

CardResult Select(const CardInfo& card, std::uint8_t p1, const std::uint8_t fileId[2]) {
    if (fileId == nullptr) return kCardErrBadArgument;
    const std::uint8_t apdu[] = {0x00, 0xA4, p1, 0x00, 0x02, fileId[0], fileId[1]};
    return Card_Command(card, CardCommand::kSelect, apdu);
}

} // namespace

CardResult Card_SelectMf(const CardInfo& card) { return Select(card, kSelectDirectory, kMasterFileId); }

CardResult Card_SelectDf(const CardInfo& card, const std::uint8_t fileId[2]) {
    return Select(card, kSelectDirectory, fileId);
}

CardResult Card_SelectEf(const CardInfo& card, const std::uint8_t fileId[2]) {
    return Select(card, kSelectElementary, fileId);
}

CardResult Card_SelectWorkDf(const CardInfo& card) {
    // The master file comes first so that 0001 is looked up from there, whatever was selected
    // before. The card gets 00 A4 00 00 02 3F 00, then 00 A4 00 00 02 00 01.
    const CardResult result = Card_SelectMf(card);
    if (result != kCardOk) return result;
    return Card_SelectDf(card, kWorkDfId);
}

} // namespace vorn
