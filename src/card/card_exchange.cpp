/*
 * Carries APDUs and device requests over the link and reduces what comes back to one result code.
 * Both primitives that reach the link, Card_Transmit and Card_DeviceRequest, take the device
 * table's lock in shared mode, resolve the record to its slot and keep the lock until the answer
 * has been dealt with. Card_Command and Card_Exchange build on Card_Transmit, which delivers the
 * status word as ordinary bytes; Card_StatusOf then turns the last two into a result. Answers land
 * in a local buffer first and are copied to the caller only when they fit.
 */
#include "card/card_exchange.h"

#include <cstring>
#include <mutex>

#include "card/card_trace.h"
#include "device/device_table.h"
#include "device/link.h"
#include "device/link_reason.h"
#include "platform/secure_wipe.h"

namespace vorn {

namespace {

// The pointer leads into the device table and no lock is taken here, so the caller must hold
// DeviceTable_Mutex for as long as it uses the slot.
const DeviceSlot* SessionSlot(const CardInfo& card) {
    if (!Slot_CheckSession(card)) return nullptr;
    return DeviceTable_Slot(card.slotIndex);
}

// The row the exchange is traced by: a row that does not describe the APDU's
// header is not trusted with its data.
const CardCommandEntry& RowOf(CardCommand command, const std::uint8_t* apdu) {
    const CardCommandEntry& row = CardCommand_Entry(command);
    // Bytes 0 and 1 are CLA and INS. A mismatch falls back to the unnamed row, so a wrong command
    // constant cannot expose data under another row's secrecy flags.
    if (row.command != CardCommand::kUnnamed && (apdu[0] != row.cla || apdu[1] != row.ins)) {
        return CardCommand_Entry(CardCommand::kUnnamed);
    }
    return row;
}

void TraceApdu(const CardCommandEntry& row, const DeviceSlot& slot, const std::uint8_t* apdu,
               std::uint32_t length) {
    TraceEvent event;
    event.step = TraceStep::kApdu;
    event.name = row.name;
    event.device = slot.path;
    std::memcpy(event.header, apdu, kApduHeaderLength);
    event.p3IsLe = row.p3IsLe;
    // The subtraction is unsigned and relies on Card_Transmit having refused lengths under 5. An
    // APDU of just the header gives 0 data bytes.
    event.data = TraceData_Of(apdu + kApduHeaderLength, length - kApduHeaderLength, (row.secret & kSecretSent) != 0);
    CardTrace_Emit(event);
}

void TraceResponse(const CardCommandEntry& row, const DeviceSlot& slot, const std::uint8_t* received,
                   std::size_t n, bool delivered) {
    TraceEvent event;
    event.name = row.name;
    event.device = slot.path;
    // This test comes before the status bytes are read, because n serves as an index into received
    // below and an oversized count could point outside it.
    if (!delivered || n > kLinkResponseCapacity) {
        event.step = TraceStep::kLinkFailed;
        event.failure = delivered ? "more bytes than the link was given room for" : LinkReason_Text(LinkReason_Last());
        CardTrace_Emit(event);
        return;
    }
    event.step = TraceStep::kStatus;
    // With 18 bytes received, 16 are data and SW1 and SW2 are bytes 16 and 17. A single byte has
    // no status word and is traced as data.
    event.hasStatusWord = n >= 2;
    if (event.hasStatusWord) {
        event.sw1 = received[n - 2];
        event.sw2 = received[n - 1];
    }
    event.data = TraceData_Of(received, event.hasStatusWord ? n - 2 : n, (row.secret & kSecretReceived) != 0);
    CardTrace_Emit(event);
}

// Does the exchange without wiping received; Card_Transmit does that once, whichever return is
// taken here. *n goes in as the room offered to the link and comes out as the count received.
CardResult TransmitInto(const DeviceSlot& slot, CardCommand command, const std::uint8_t* apdu,
                        std::uint32_t length, std::uint8_t (&received)[kLinkResponseCapacity + 1],
                        std::size_t* n, std::uint8_t* response, std::uint32_t* responseLength) {
    // Read once, so that a command and its answer are both traced or both left out, even if
    // tracing is switched in between.
    const bool traced = CardTrace_On();
    const CardCommandEntry& row = RowOf(command, apdu);
    if (traced) TraceApdu(row, slot, apdu, length);
    const bool delivered = Link_Apdu(slot, apdu, length, received, n) == 0;
    // Tracing precedes the failure return so that a failed link call is recorded too, with its
    // reason fetched before other work can follow.
    if (traced) TraceResponse(row, slot, received, *n, delivered);
    if (!delivered) return kCardErrLink;
    if (*n > kLinkResponseCapacity) return kCardErrLink; // more than the link was given room for

    // The capacity must be saved first, since the same variable then takes the length. With room
    // for 10 and an answer of 18, the caller gets 18 and result 17, and nothing is copied.
    const std::uint32_t capacity = *responseLength;
    *responseLength = static_cast<std::uint32_t>(*n);
    if (capacity < *n) return kCardErrBufferTooSmall;
    std::memcpy(response, received, *n);
    return kCardOk;
}

} // namespace

bool Slot_CheckSession(const CardInfo& card) {
    const DeviceSlot* slot = DeviceTable_Slot(card.slotIndex);
    // The test against kInvalidHandle keeps a record without a handle from matching a slot that
    // has none either.
    return slot != nullptr && CardInfo_NamesItsSlot(card) && card.handle != kInvalidHandle &&
           card.handle == slot->handle;
}

CardResult Card_Transmit(const CardInfo& card, const std::uint8_t* apdu, std::uint32_t length,
                         std::uint8_t* response, std::uint32_t* responseLength) {
    return Card_Transmit(card, CardCommand::kUnnamed, apdu, length, response, responseLength);
}

CardResult Card_Transmit(const CardInfo& card, CardCommand command, const std::uint8_t* apdu,
                         std::uint32_t length, std::uint8_t* response, std::uint32_t* responseLength) {
    // Shared mode lets several exchanges run side by side, while a thread that wants the mutex
    // exclusively waits until they are done.
    std::shared_lock table(DeviceTable_Mutex());
    const DeviceSlot* slot = SessionSlot(card);
    if (slot == nullptr || apdu == nullptr || length < kApduMinLength || length > kApduMaxLength ||
        response == nullptr || responseLength == nullptr) {
        return kCardErrBadArgument;
    }
    // Responses carry RSA plaintexts and keys on their way up: the copy is wiped.
    std::uint8_t received[kLinkResponseCapacity + 1];
    // The link is offered 255 of the buffer's 256 bytes; a larger count on return is treated as a
    // link failure.
    std::size_t n = kLinkResponseCapacity;
    const CardResult result = TransmitInto(*slot, command, apdu, length, received, &n, response, responseLength);
    SecureWipe(received, sizeof received);
    return result;
}

CardResult Card_StatusOf(const std::uint8_t* response, std::uint32_t length) {
    if (length < 2) return kCardErrNoStatusWord;
    // For example, 69 82 becomes 0x6982, which is 27010.
    const CardResult status = response[length - 2] << 8 | response[length - 1];
    return status == kStatusSuccess ? kCardOk : status;
}

CardResult Card_Command(const CardInfo& card, const std::uint8_t* apdu) {
    return Card_Command(card, CardCommand::kUnnamed, apdu);
}

CardResult Card_Command(const CardInfo& card, CardCommand command, const std::uint8_t* apdu) {
    if (apdu == nullptr) return kCardErrBadArgument;
    std::uint8_t response[kCardResponseCapacity];
    std::uint32_t n = kCardResponseCapacity;
    // Byte 4 may be at most 250: that sends 255 bytes, while 251 would make 256, which
    // Card_Transmit refuses as a bad argument.
    CardResult result = Card_Transmit(card, command, apdu, apdu[4] + 5u, response, &n);
    if (result == kCardOk) result = Card_StatusOf(response, n);
    SecureWipe(response, sizeof response);
    return result;
}

CardResult Card_Exchange(const CardInfo& card, CardCommand command, const std::uint8_t* apdu, std::uint32_t length,
                         std::uint8_t (&response)[kCardResponseCapacity], std::uint32_t* dataLength) {
    std::uint32_t n = kCardResponseCapacity;
    CardResult result = Card_Transmit(card, command, apdu, length, response, &n);
    if (result != kCardOk) return result;
    result = Card_StatusOf(response, n);
    // Card_StatusOf has refused answers under 2 bytes, so the subtraction below cannot wrap. On
    // failure *dataLength keeps its old value. The response stays in the caller's buffer, which is
    // the caller's to wipe.
    if (result != kCardOk) return result;
    *dataLength = n - 2;
    return kCardOk;
}

CardResult Card_DeviceRequest(const CardInfo& card, std::int32_t code, const std::uint8_t* data,
                              std::uint32_t dataLength, std::uint8_t* output, std::uint32_t capacity,
                              std::uint32_t* outputLength) {
    std::shared_lock table(DeviceTable_Mutex());
    const DeviceSlot* slot = SessionSlot(card);
    if (slot == nullptr) return kCardErrBadArgument;
    std::uint8_t received[kLinkResponseCapacity];
    std::size_t n = kLinkResponseCapacity;
    if (Link_Request(*slot, code, data, dataLength, received, &n) != 0) return kCardErrLink;
    if (n > kLinkResponseCapacity) return kCardErrLink;
    // Checked before output is looked at, so a request that expects no answer may pass a null
    // output.
    if (n == 0) return kCardOk;

    // Capacity is compared before output is tested for null, so a call with null and capacity 0
    // learns the length needed.
    if (capacity < n) {
        if (outputLength != nullptr) *outputLength = static_cast<std::uint32_t>(n);
        return kCardErrBufferTooSmall;
    }
    if (output == nullptr) return kCardErrBadArgument;
    std::memcpy(output, received, n);
    if (outputLength != nullptr) *outputLength = static_cast<std::uint32_t>(n);
    return kCardOk;
}

} // namespace vorn
