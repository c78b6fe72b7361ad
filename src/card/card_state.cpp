/*
 * Asks the card for its state byte and reduces it to the values the rest of the card layer
 * switches on. The card version picks both the item to request and the way to reduce the answer.
 */
#include "card/card_state.h"

#include "card/card_exchange.h"

namespace vorn {

namespace {

constexpr std::uint8_t kStateItemFirstGeneration = 0x06;
constexpr std::uint8_t kStateItem = 0x07;

} // namespace

std::uint8_t Card_ReduceState(std::uint32_t version, std::uint8_t raw) {
    if (version == kCardVersion2000) return raw;
    // The low nibble is dropped before the comparison: 0x85 gives state 1, 0xC3 gives state 2,
    // 0x07 gives state 0, and 0x95 is passed on as 0x90.
    switch (raw & 0xF0) {
    case 0x80: return kCardState1;
    case 0xC0: return kCardState2;
    default: return static_cast<std::uint8_t>(raw & 0xF0);
    }
}

CardResult Card_GetState(const CardInfo& card, std::uint8_t* state) {
    if (card.version < kCardVersion2000 || state == nullptr) return kCardErrBadArgument;
    const std::uint8_t item = card.version == kCardVersion2000 ? kStateItemFirstGeneration : kStateItem;
    const std::uint8_t apdu[] = {0x80, 0xCA, item, 0x00, 0x01, 0x00};
    std::uint8_t response[kCardResponseCapacity];
    std::uint32_t dataLength = 0;
    const CardResult result = Card_Exchange(card, CardCommand::kGetData, apdu, sizeof apdu, response, &dataLength);
    if (result != kCardOk) return result;
    if (dataLength < 1) return kCardErrUnusableData;
    *state = Card_ReduceState(card.version, response[0]);
    return kCardOk;
}

} // namespace vorn
