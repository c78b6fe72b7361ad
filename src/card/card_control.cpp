/*
 * Carries out numbered control requests on an open card. Card_Control checks the card record,
 * packs the caller's buffers into a Call and passes it to Dispatch, which picks one handler per
 * code. Handlers check their arguments, card version or card state, talk to the card or the
 * device, write into the caller's output and leave the byte count in Call::length. That count
 * reaches the caller only on success. Several handlers must select a directory or read the state
 * first, so the order of their steps matters.
 */
#include "card/card_control.h"

#include <algorithm>
#include <cstring>

#include "card/card_commands.h"
#include "card/card_exchange.h"
#include "card/card_file_id.h"
#include "card/card_files.h"
#include "card/card_get_data.h"
#include "card/card_select.h"
#include "card/card_state.h"
#include "card/card_writes.h"
#include "device/device_open.h"

namespace vorn {

namespace {

constexpr std::int32_t kRequestDeviceInfo = 2;
// One device request serves two control codes: kCtlRequest4 sends it without data, kCtlLedBlink
// with the caller's input.
constexpr std::int32_t kRequestLedBlinkOr4 = 4;
constexpr std::int32_t kRequestLedOff = 8;
constexpr std::int32_t kRequest7 = 7;
constexpr std::uint32_t kProductNameLength = 8;
constexpr std::uint32_t kItem0ALength = 8;
constexpr std::uint32_t kItem0AHalf = 4;
constexpr std::uint32_t kCmd3AQueryInput = 4;
constexpr std::uint32_t kCmd3AWriteInput = 13;
constexpr std::uint8_t kTableRecordPrefix[3] = {0x02, 0x01, 0x5A};

// One control call: the caller's buffers and the output length it will get.
struct Call {
    CardInfo& card;
    const std::uint8_t* input;
    std::uint32_t inputLength;
    std::uint8_t* output;
    std::uint32_t capacity;
    // Stays 0 unless a handler sets it, so a successful code without output reports length 0.
    std::uint32_t length = 0;
};

// Each byte is widened to unsigned before the shift; shifting a byte of 0x80 or more left by 24 as
// a signed int would reach the sign bit. Bytes 02 01 00 00 give 0x0102 = 258.
std::uint32_t Le32(const std::uint8_t* p) {
    return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
           static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}

std::uint16_t Le16(const std::uint8_t* p) { return static_cast<std::uint16_t>(p[0] | p[1] << 8); }

bool FirstGeneration(const CardInfo& card) { return card.version == kCardVersion2000; }

// The product name sits in historical bytes 7 to 14 of the answer to reset; an
// answer that does not parse leaves it zero.
void TakeProductName(CardInfo& card, const std::uint8_t* info, std::uint32_t length) {
    // Starts as zeros, and the parser's result is not consulted, so the copy below has defined
    // bytes in either case.
    AtrInfo parsed{};
    Atr_Parse(info, static_cast<std::uint8_t>(length), &parsed);
    std::memcpy(card.productName, parsed.tail, kProductNameSize);
}

// Reads the device information again; its length must still be the record's.
CardResult RereadDeviceInfo(Call& c, std::uint8_t (&info)[kDeviceInfoCapacity]) {
    std::uint32_t received = 0;
    const CardResult result =
        Card_DeviceRequest(c.card, kRequestDeviceInfo, nullptr, 0, info, sizeof info, &received);
    if (result != kCardOk) return result;
    // A different length stops here, before the product name in the card record is touched.
    if (received != c.card.atrLength) return kCardErrLengthMismatch;
    TakeProductName(c.card, info, received);
    c.length = received;
    return kCardOk;
}

CardResult ReadInfo(Call& c) {
    std::uint8_t info[kDeviceInfoCapacity];
    const CardResult result = RereadDeviceInfo(c, info);
    if (result != kCardOk) return result;
    // A missing or too small output is not an error: nothing is copied, yet the call succeeds and
    // reports the length, so a caller can ask for the size first.
    if (c.output != nullptr && c.capacity >= c.length) std::memcpy(c.output, info, c.length);
    return kCardOk;
}

// Codes 4, 8 and 40: the response is discarded, but the caller's capacity limits it.
CardResult PlainRequest(Call& c, std::int32_t request, bool withInput) {
    std::uint8_t scratch[kLinkResponseCapacity];
    // The smaller of the two limits is passed on: a caller's capacity of 0 stays 0, and a huge one
    // cannot run past the scratch buffer.
    const std::uint32_t capacity = std::min<std::uint32_t>(c.capacity, sizeof scratch);
    return Card_DeviceRequest(c.card, request, withInput ? c.input : nullptr, withInput ? c.inputLength : 0,
                              scratch, capacity, &c.length);
}

// The first generation answers some readings only from the master file.
CardResult SelectMfOnFirstGeneration(const Call& c) {
    // Any failure to select the master file becomes kCardErrNotOffered; the card's own status is
    // not passed on. Later versions skip the selection and keep the current directory.
    if (FirstGeneration(c.card) && Card_SelectMf(c.card) != kCardOk) return kCardErrNotOffered;
    return kCardOk;
}

CardResult GetState(Call& c) {
    if (c.output == nullptr) return kCardErrBadArgument;
    // Card_GetState is given no capacity, so room for its one byte is checked here, before
    // anything is sent.
    if (c.capacity < 1) return kCardErrBufferTooSmall;
    CardResult result = SelectMfOnFirstGeneration(c);
    if (result != kCardOk) return result;
    if ((result = Card_GetState(c.card, c.output)) != kCardOk) return result;
    c.length = 1;
    return kCardOk;
}

CardResult GetGusn(Call& c) {
    if (c.output == nullptr) return kCardErrBadArgument;
    const CardResult result = SelectMfOnFirstGeneration(c);
    if (result != kCardOk) return result;
    return Card_GetData(c.card, kGetDataGusn, c.output, c.capacity, &c.length);
}

CardResult GetStateNibble(Call& c) {
    if (FirstGeneration(c.card) || c.output == nullptr) return kCardErrBadArgument;
    const CardResult result = Card_GetData(c.card, kGetDataState, c.output, c.capacity, &c.length);
    // Only the low four bits are handed out: 0x31 becomes 0x01.
    if (result == kCardOk) c.output[0] &= 0x0F;
    return result;
}

CardResult GetItem08(Call& c) {
    if (FirstGeneration(c.card) || c.output == nullptr) return kCardErrBadArgument;
    std::uint8_t state = 0;
    const CardResult result = Card_GetState(c.card, &state);
    if (result != kCardOk) return result;
    // The state is stored even when the call then fails with kCardErrState, so the caller can see
    // which state was in the way. In state 0 the item is written over it from the first byte.
    if (c.capacity >= 1) c.output[0] = state;
    if (state != kCardState0) return kCardErrState;
    return Card_GetData(c.card, kGetDataItem08, c.output, c.capacity, &c.length);
}

CardResult WriteProductName(Call& c) {
    if (c.input == nullptr || c.inputLength != kProductNameLength) return kCardErrBadArgument;
    // The product file is looked up, and if need be created, from the master file, so this
    // selection has to come first.
    CardResult result = Card_SelectMf(c.card);
    if (result != kCardOk) return result;
    result = Card_SelectEf(c.card, kProductFileId);
    // Only a missing file leads to creation; any other failure ends the call. The new file is then
    // selected explicitly, because the write goes to the selected file.
    if (result == kStatusFileNotFound) {
        if ((result = Card_CreateProductFile(c.card)) != kCardOk) return result;
        result = Card_SelectEf(c.card, kProductFileId);
    }
    if (result != kCardOk) return result;
    std::uint32_t written = 0;
    if ((result = Card_UpdateBinary(c.card, 0, c.input, 0, kProductNameLength, &written)) != kCardOk) {
        return result;
    }
    std::uint8_t info[kDeviceInfoCapacity];
    // Reading the device information again brings the new name into the card record. It also sets
    // the reported length to that of the information, although none of it is copied to the output.
    return RereadDeviceInfo(c, info);
}

// Codes 43 and 44: a half of GET DATA 0A; the second half has its 16-bit
// number turned into machine order.
CardResult GetItem0AHalf(Call& c, bool secondHalf) {
    if (c.output == nullptr) return kCardErrBadArgument;
    if (c.card.version <= kCardVersion2000) return kCardErrNotOffered;
    if (c.capacity < kItem0AHalf) return kCardErrBufferTooSmall;
    std::uint8_t item[kItem0ALength];
    std::uint32_t received = 0;
    const CardResult result = Card_GetData(c.card, kGetDataItem0A, item, sizeof item, &received);
    if (result != kCardOk) return result;
    // The first half needs only 4 of the 8 bytes: an answer of 6 bytes serves code 43 but is
    // refused for code 44.
    if (received < (secondHalf ? kItem0ALength : kItem0AHalf)) return kCardErrUnusableData;
    if (secondHalf) {
        // Only the first two bytes of the half are swapped: 12 34 56 78 becomes 34 12 56 78, whose
        // first number a little-endian machine reads as 0x1234.
        const std::uint8_t reordered[kItem0AHalf] = {item[5], item[4], item[6], item[7]};
        std::memcpy(c.output, reordered, kItem0AHalf);
    } else {
        std::memcpy(c.output, item, kItem0AHalf);
    }
    c.length = kItem0AHalf;
    return kCardOk;
}

CardResult GetTime(Call& c) {
    if (c.output == nullptr) return kCardErrBadArgument;
    // The output must have room for a whole CalendarTime, checked before the card is asked.
    if (c.capacity < sizeof(CalendarTime)) return kCardErrBufferTooSmall;
    return Card_GetData(c.card, kGetDataClock, c.output, c.capacity, &c.length);
}

// Codes 46, 47 and 51 run in card state 1 inside the work directory.
CardResult EnterState1WorkDf(const Call& c) {
    std::uint8_t state = 0;
    const CardResult result = Card_GetState(c.card, &state);
    if (result != kCardOk) return result;
    // A wrong state is reported as a bad argument here, not as kCardErrState. On success the work
    // directory stays selected for the command that follows.
    if (state != kCardState1) return kCardErrBadArgument;
    return Card_SelectWorkDf(c.card);
}

CardResult Cmd3A(Call& c, std::uint8_t p1) {
    // The forms used here are 0, 1 and 2, needing 4, 13 and no input bytes. Card_Cmd3A takes a
    // bare pointer, so this exact length check is what keeps its copies inside the caller's input.
    const std::uint32_t inputNeeded = p1 == 0 ? kCmd3AQueryInput : p1 == 1 ? kCmd3AWriteInput : 0;
    if (inputNeeded != 0 && (c.input == nullptr || c.inputLength != inputNeeded)) return kCardErrBadArgument;
    if (p1 == 0 && c.output == nullptr) return kCardErrBadArgument;
    const CardResult result = EnterState1WorkDf(c);
    if (result != kCardOk) return result;
    std::uint32_t length = 0;
    const CardResult sent = Card_Cmd3A(c.card, p1, c.input, c.output, c.capacity, &length);
    // Only form 0 returns data; the others report length 0.
    if (p1 == 0) c.length = length;
    return sent;
}

// Mode 0 or 1, count 1 to 64, and among the first count entries distinct
// identifiers with values of at most 255.
bool TableInputIsValid(const std::uint8_t* input) {
    // The input starts with two 32-bit numbers, mode and count, followed by 4-byte entries: a
    // 16-bit identifier, then a 16-bit value, low byte first. The entry 05 00 FF 00 is identifier
    // 5 with value 255, the highest allowed. The caller must have checked the input length
    // already.
    const std::uint32_t mode = Le32(input);
    const std::uint32_t count = Le32(input + 4);
    // Bounding the count first keeps the loops below within the table.
    if (mode > 1 || count < 1 || count > kTableEntries) return false;
    const std::uint8_t* entries = input + 8;
    for (std::uint32_t i = 0; i < count; ++i) {
        if (Le16(entries + 4 * i + 2) > 0xFF) return false;
        // Comparing with the earlier entries is enough to find any duplicate pair; with 64 entries
        // that is at most 2016 comparisons.
        for (std::uint32_t j = 0; j < i; ++j) {
            if (Le16(entries + 4 * i) == Le16(entries + 4 * j)) return false;
        }
    }
    return true;
}

CardResult WriteTable(Call& c) {
    if (c.input == nullptr || c.inputLength != kTableInputLength) return kCardErrBadArgument;
    std::uint8_t state = 0;
    CardResult result = Card_GetState(c.card, &state);
    if (result != kCardOk) return result;
    // State 2 has its own result, while other states than 1 share kCardErrBadArgument with an
    // invalid table. The table is looked at only in state 1.
    if (state == kCardState2) return kCardErrState;
    if (state != kCardState1 || !TableInputIsValid(c.input)) return kCardErrBadArgument;

    std::uint8_t record[kTableRecordLength];
    std::memcpy(record, kTableRecordPrefix, sizeof kTableRecordPrefix);
    // The whole input is written, including entries beyond the count, which were not validated.
    // The record length has to equal the prefix plus the input length.
    std::memcpy(record + sizeof kTableRecordPrefix, c.input, kTableInputLength);
    std::uint32_t written = 0;
    result = Card_FileControl(&c.card, kTableFileId, 0, record, sizeof record, 0, &written, kFileOpWrite,
                              kFileType8);
    if (result != kCardOk) return result;
    // A write that succeeds but covers less than the full record is still a failure.
    if (written != kTableRecordLength) return kCardErrLengthMismatch;
    c.length = kTableRecordLength;
    return kCardOk;
}

CardResult GetItem03(Call& c) {
    if (c.output == nullptr) return kCardErrBadArgument;
    return Card_GetData(c.card, kGetDataItem03, c.output, c.capacity, &c.length);
}

// The input is a 4-character hexadecimal file ID (a terminating zero may follow).
CardResult FileInfo(Call& c) {
    if (c.input == nullptr || c.inputLength != kFileIdTextLength || c.output == nullptr) {
        return kCardErrBadArgument;
    }
    const char* text = reinterpret_cast<const char*>(c.input);
    std::uint8_t id[2];
    // A backslash is refused before the conversion, and the text must yield exactly two bytes:
    // "3F04" becomes 3F 04, the order in which the ID is sent.
    if (std::memchr(text, '\\', kFileIdTextLength) != nullptr ||
        HexToBytes(id, sizeof id, text, kFileIdTextLength) != 2) {
        return kCardErrBadArgument;
    }
    return Card_SelectEfInfo(c.card, id, c.output, c.capacity, &c.length);
}

// Codes 65 and 66: state 0 from version 2.3.0.0 on, state 1 from 2.0.0.5 on.
CardResult Request7(Call& c, std::uint8_t argument) {
    std::uint8_t state = 0;
    const CardResult result = Card_GetState(c.card, &state);
    if (result != kCardOk) return result;
    // The two states have separate minimum versions: a 2.1 card is served in state 1 but not in
    // state 0.
    const bool offered = (state == kCardState0 && c.card.version >= kCardVersion2300) ||
                         (state == kCardState1 && c.card.version >= kCardVersion2005);
    if (!offered) return kCardErrNotOffered;
    return Card_DeviceRequest(c.card, kRequest7, &argument, 1, c.output, c.capacity, &c.length);
}

// An unknown code is refused without any exchange with the card.
CardResult Dispatch(Call& c, std::uint32_t code) {
    switch (code) {
    case kCtlReadInfo: return ReadInfo(c);
    case kCtlRequest4: return PlainRequest(c, kRequestLedBlinkOr4, false);
    case kCtlLedOff: return PlainRequest(c, kRequestLedOff, false);
    case kCtlGetState: return GetState(c);
    case kCtlGetGusn: return GetGusn(c);
    case kCtlGetStateNibble: return GetStateNibble(c);
    case kCtlLedBlink: return PlainRequest(c, kRequestLedBlinkOr4, true);
    case kCtlGetItem08: return GetItem08(c);
    case kCtlWriteProductName: return WriteProductName(c);
    case kCtlGetItem0AHead: return GetItem0AHalf(c, false);
    case kCtlGetItem0ATail: return GetItem0AHalf(c, true);
    case kCtlGetTime: return GetTime(c);
    case kCtlCmd3AQuery: return Cmd3A(c, 0);
    case kCtlCmd3AWrite: return Cmd3A(c, 1);
    case kCtlWriteTable: return WriteTable(c);
    case kCtlGetItem03: return GetItem03(c);
    case kCtlFileInfo: return FileInfo(c);
    case kCtlCmd3AClear: return Cmd3A(c, 2);
    case kCtlRequest7Zero: return Request7(c, 0x00);
    case kCtlRequest7AA: return Request7(c, 0xAA);
    default: return kCardErrBadArgument;
    }
}

} // namespace

CardResult Card_Control(CardInfo* card, std::uint32_t code, const std::uint8_t* input, std::uint32_t inputLength,
                        std::uint8_t* output, std::uint32_t capacity, std::uint32_t* outputLength) {
    // Must come first, since the next line dereferences the pointer.
    if (!CardInfo_Check(card)) return kCardErrBadArgument;
    Call call{*card, input, inputLength, output, capacity};
    const CardResult result = Dispatch(call, code);
    // On failure *outputLength is left as it was, so a caller whose buffer was too small does not
    // get the needed size from here.
    if (result == kCardOk && outputLength != nullptr) *outputLength = call.length;
    return result;
}

} // namespace vorn
