/*
 * Proves knowledge of an access code or a triple key to the card, with the steps its state calls
 * for. The public variants share Verify, which checks the arguments, reads the state and then
 * sends the secret, for state 1 between selecting the master file and the work directory. They
 * differ in whether an access code already reported as verified is sent again and whether the
 * caller learns the state. Card_SendVerify skips all this and sends the secret in whatever
 * directory is selected.
 */
#include "card/card_verify.h"

#include <string.h>

#include <cstring>

#include "card/card_exchange.h"
#include "card/card_select.h"
#include "card/card_state.h"

namespace vorn {

namespace {

constexpr std::uint8_t kVerifiedStateAnswer = 0x06;
constexpr std::uint8_t kP2AccessCode = 0xAA;
constexpr std::uint8_t kP2TripleKey[3] = {0xBB, 0xCC, 0xDD};
constexpr std::uint32_t kVerifyChunk = 8;

// One VERIFY with 8 secret bytes; the APDU copy of the secret is wiped.
CardResult SendVerifyCommand(const CardInfo& card, std::uint8_t p2, const std::uint8_t* secret) {
    std::uint8_t apdu[5 + kVerifyChunk] = {0x00, 0x20, 0x00, p2, kVerifyChunk};
    std::memcpy(apdu + 5, secret, kVerifyChunk);
    const CardResult result = Card_Command(card, CardCommand::kVerify, apdu);
    // Runs on success and failure alike. A plain memset could be optimised away here, as the array
    // is not read again.
    explicit_bzero(apdu, sizeof apdu);
    return result;
}

// SendVerify takes no length and reads 8 bytes for the access code or 24 for the triple key, so
// this check keeps it from reading past the secret.
bool LengthFits(std::uint32_t keyReference, std::uint32_t length) {
    return (keyReference == kKeyRefAccessCode && length == kAccessCodeLength) ||
           (keyReference == kKeyRefTripleKey && length == kTripleKeyLength);
}

} // namespace

CardResult Card_CheckVerified(const CardInfo& card, std::uint32_t keyReference) {
    if (keyReference != kKeyRefAccessCode) return kCardErrBadArgument;
    const std::uint8_t apdu[] = {0x80, 0xCA, 0x00, 0x00, 0x01};
    std::uint8_t response[kCardResponseCapacity];
    std::uint32_t n = kCardResponseCapacity;
    CardResult result = Card_Transmit(card, CardCommand::kGetData, apdu, sizeof apdu, response, &n);
    if (result != kCardOk) return result;
    result = Card_StatusOf(response, n);
    if (result != kCardOk) return result;
    // Here n still counts the two status bytes, so one data byte makes 3.
    if (n < 3) return kCardErrUnusableData; // 9000 without the state byte
    return response[0] == kVerifiedStateAnswer ? kCardOk : kStatusNotVerified;
}

namespace {

// fresh: the access code goes to the card even when it reports it verified.
CardResult SendVerify(const CardInfo& card, const std::uint8_t* secret, std::uint32_t keyReference, bool fresh) {
    if (secret == nullptr) return kCardErrBadArgument;
    if (keyReference == kKeyRefTripleKey) {
        // The key goes out in three parts, bytes 0-7 with P2 BB, 8-15 with CC and 16-23 with DD.
        // The first refused part ends the sequence.
        for (std::uint32_t i = 0; i < 3; ++i) {
            const CardResult result = SendVerifyCommand(card, kP2TripleKey[i], secret + kVerifyChunk * i);
            if (result != kCardOk) return result;
        }
        return kCardOk;
    }
    // Any result of the check other than 0, a failed exchange included, leads to the VERIFY, so
    // its error is not reported. The triple key has no such shortcut and is sent each time.
    if (!fresh && Card_CheckVerified(card, keyReference) == kCardOk) return kCardOk;
    return SendVerifyCommand(card, kP2AccessCode, secret);
}

CardResult Verify(const CardInfo* card, const std::uint8_t* secret, std::uint32_t length,
                  std::uint32_t keyReference, bool fresh, std::uint8_t* stateRead = nullptr) {
    if (secret == nullptr || !CardInfo_Check(card)) return kCardErrBadArgument;
    if (!LengthFits(keyReference, length)) return kCardErrBadArgument;

    std::uint8_t state = 0;
    CardResult result = Card_GetState(*card, &state);
    if (result != kCardOk) return result;
    // Stored before the switch, so the caller learns the state even when it refuses the operation
    // or a later step fails.
    if (stateRead != nullptr) *stateRead = state;
    switch (state) {
    case kCardState2: return kCardErrState;
    case kCardState0: return SendVerify(*card, secret, keyReference, fresh);
    case kCardState1:
        // The secret is verified under the master file, and the work directory is selected only
        // once that succeeded. For the triple key this makes six VERIFY commands in all, three in
        // each place.
        if ((result = Card_SelectMf(*card)) != kCardOk) return result;
        if ((result = SendVerify(*card, secret, keyReference, fresh)) != kCardOk) return result;
        if ((result = Card_SelectDf(*card, kWorkDfId)) != kCardOk) return result;
        // The triple key is verified once more inside the work directory.
        if (keyReference == kKeyRefTripleKey) return SendVerify(*card, secret, keyReference, fresh);
        return kCardOk;
    default: return kCardOk; // other states need no verification
    }
}

} // namespace

CardResult Card_SendVerify(const CardInfo& card, const std::uint8_t* secret, std::uint32_t keyReference) {
    return SendVerify(card, secret, keyReference, false);
}

CardResult Card_Verify(const CardInfo* card, const std::uint8_t* secret, std::uint32_t length,
                       std::uint32_t keyReference) {
    return Verify(card, secret, length, keyReference, false);
}

CardResult Card_VerifyInState(const CardInfo* card, const std::uint8_t* secret, std::uint32_t length,
                              std::uint32_t keyReference, std::uint8_t* state) {
    return Verify(card, secret, length, keyReference, false, state);
}

CardResult Card_VerifyFresh(const CardInfo* card, const std::uint8_t* secret, std::uint32_t length,
                            std::uint32_t keyReference, std::uint8_t* state) {
    return Verify(card, secret, length, keyReference, true, state);
}

} // namespace vorn
