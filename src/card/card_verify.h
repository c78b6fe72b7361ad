// Presenting a secret to the card by key reference.
#pragma once

#include <cstdint>

#include "device/card_info.h"
#include "device/card_result.h"

namespace vorn {

inline constexpr std::uint32_t kKeyRefAccessCode = 0xA1; // 8 bytes, one VERIFY (P2 AA)
inline constexpr std::uint32_t kKeyRefTripleKey = 0xA2;  // 24 bytes, VERIFY with P2 BB, CC, DD
inline constexpr std::uint32_t kAccessCodeLength = 8;
inline constexpr std::uint32_t kTripleKeyLength = 24;

// Verifies a secret as the card state requires: state 0 verifies where the
// card is, state 1 in the master file and then selects the work directory,
// state 2 refuses with 32. Results 0, 2, 3, 32 or the card's status word.
CardResult Card_Verify(const CardInfo* card, const std::uint8_t* secret, std::uint32_t length,
                       std::uint32_t keyReference);

// As Card_Verify, and *state the card state it read to verify (also when the
// verification failed after that read): a Card_ExecuteInState that follows in
// the same call need not ask again.
CardResult Card_VerifyInState(const CardInfo* card, const std::uint8_t* secret, std::uint32_t length,
                              std::uint32_t keyReference, std::uint8_t* state);
// As Card_Verify, but the access code is sent even when the card reports it
// verified already, so that a wrong code is refused by the card. With state,
// the card state read, as Card_VerifyInState gives it.
CardResult Card_VerifyFresh(const CardInfo* card, const std::uint8_t* secret, std::uint32_t length,
                            std::uint32_t keyReference, std::uint8_t* state = nullptr);

// Sends the VERIFY commands of a key reference. The access code is not sent
// when the card reports it as verified already.
CardResult Card_SendVerify(const CardInfo& card, const std::uint8_t* secret, std::uint32_t keyReference);

// 0 when the card reports the access code as verified; otherwise nonzero.
CardResult Card_CheckVerified(const CardInfo& card, std::uint32_t keyReference);

} // namespace vorn
