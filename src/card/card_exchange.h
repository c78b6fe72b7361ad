// The primitives through which every card-layer operation talks to a card:
// command APDUs, device requests to the dongle's firmware, and the reading of
// status words. They work on an open session only (Slot_CheckSession).
#pragma once

#include <cstddef>
#include <cstdint>

#include "card/card_command_table.h"
#include "device/card_info.h"
#include "device/card_result.h"

namespace vorn {

inline constexpr std::uint32_t kApduMinLength = 5;
inline constexpr std::uint32_t kApduMaxLength = 255;
inline constexpr std::size_t kApduHeaderLength = 5;
// Response buffers of the commands; the link delivers at most 255 bytes.
inline constexpr std::size_t kCardResponseCapacity = 400;
inline constexpr std::size_t kLinkResponseCapacity = 255;

// True when the record's slot is used and the record holds that slot's open handle.
bool Slot_CheckSession(const CardInfo& card);

// Every primitive that sends an APDU traces it (card/card_trace.h) as the
// row of its command says (card/card_command_table.h). The forms without a
// command take the APDU as bytes they know nothing of: it is traced as
// CardCommand::kUnnamed, with its data and its answer masked. A row whose
// CLA and INS are not the APDU's is not trusted either.

// Sends an APDU of 5 to 255 bytes. *responseLength: in the capacity, out the
// length of the whole response (data and status word), even with result 17.
CardResult Card_Transmit(const CardInfo& card, const std::uint8_t* apdu, std::uint32_t length,
                         std::uint8_t* response, std::uint32_t* responseLength);
CardResult Card_Transmit(const CardInfo& card, CardCommand command, const std::uint8_t* apdu,
                         std::uint32_t length, std::uint8_t* response, std::uint32_t* responseLength);

// Sends apdu[4] + 5 bytes (byte 4 counts the data that follow; the buffer must
// hold them) and reduces the response to its status word: 0 for 9000.
CardResult Card_Command(const CardInfo& card, const std::uint8_t* apdu);
CardResult Card_Command(const CardInfo& card, CardCommand command, const std::uint8_t* apdu);

// Sends a device request to the dongle's firmware. With an empty response the
// result is 0 and *outputLength is left alone; otherwise the response is
// copied when it fits (17 with the length needed when it does not).
CardResult Card_DeviceRequest(const CardInfo& card, std::int32_t code, const std::uint8_t* data,
                              std::uint32_t dataLength, std::uint8_t* output, std::uint32_t capacity,
                              std::uint32_t* outputLength);

// The result a response's status word stands for: 0 for 9000, else SW1 * 256 + SW2;
// kCardErrNoStatusWord when fewer than 2 bytes came back.
CardResult Card_StatusOf(const std::uint8_t* response, std::uint32_t length);

// Sends an APDU and accepts only 9000: returns 0 with the number of response
// data bytes (those before the status word) in *dataLength, or the failure.
CardResult Card_Exchange(const CardInfo& card, CardCommand command, const std::uint8_t* apdu, std::uint32_t length,
                         std::uint8_t (&response)[kCardResponseCapacity], std::uint32_t* dataLength);

} // namespace vorn
