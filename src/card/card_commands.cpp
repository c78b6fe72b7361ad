/*
 * Builds the APDUs for creating and linking files, running a card program, reading file
 * information and command 3A, and turns the answers into results. Arguments are checked before
 * anything is sent. Commands whose answer carries no data wanted here go through Card_Command,
 * while those that return data go through Card_Exchange into a local buffer and are copied out
 * after a length check. Every file creation except that of the product file is encoded by
 * SendCreate. A key pair needs its order kept: both files are created before the link is sent.
 */
#include "card/card_commands.h"

#include <string.h>

#include <cstring>

#include "card/card_exchange.h"
#include "platform/secure_wipe.h"

namespace vorn {

namespace {

constexpr std::uint8_t kAccessByteDefault = 0x68;
constexpr std::uint8_t kAccessByteF0 = 0xF0;
// The highest response byte Card_SelectEfInfo reads is number 11, so a shorter answer cannot be
// used.
constexpr std::uint32_t kFileInfoResponseMin = 12;
constexpr std::uint32_t kCmd3AQueryInput = 4;
constexpr std::uint32_t kCmd3AWriteInput = 13;

// The part of a creation command that depends on the file type; file ID and size come from the
// caller.
struct CreateLayout {
    std::uint8_t p2;
    std::uint8_t access[4];
};

// P2 and access bytes of a file type; false for a type that cannot be created
// or an access flag other than 0 and kAccessFlagF0.
bool LayoutOf(std::uint8_t fileType, std::uint32_t accessFlag, CreateLayout* layout) {
    // The flag is checked for every type, even those whose access bytes ignore it: type 9 with
    // kAccessFlagF0 is accepted and gets the same bytes as with 0.
    if (accessFlag != 0 && accessFlag != kAccessFlagF0) return false;
    const std::uint8_t last = accessFlag == kAccessFlagF0 ? kAccessByteF0 : kAccessByteDefault;
    switch (fileType) {
    case kFileTypePublicKey: *layout = {0x06, {0xF0, 0xDF, 0xF0, 0x68}}; return true;
    case kFileTypePrivateKey: *layout = {0x07, {0xF0, 0xDF, 0xF0, 0x68}}; return true;
    case kFileType8: *layout = {0x08, {0x00, 0xDF, 0x68, last}}; return true;
    case kFileType9: *layout = {0x09, {0x00, 0xDF, 0x00, 0x68}}; return true;
    // P2 is not simply the type number: type 11 is sent as 0A. With kAccessFlagF0 its access bytes
    // are 00 DF 68 F0, without it 00 DF 68 68.
    case kFileType11: *layout = {0x0A, {0x00, 0xDF, 0x68, last}}; return true;
    default: return false;
    }
}

// 80 E0 02 P2 08, file ID, four access bytes, size.
CardResult SendCreate(const CardInfo& card, std::uint8_t p2, const std::uint8_t fileId[2],
                      const std::uint8_t access[4], std::uint16_t size) {
    // P3 is 08 for two ID bytes, four access bytes and two size bytes. The size goes high byte
    // first: 330 is 0x014A and is sent as 01 4A.
    const std::uint8_t apdu[] = {0x80, 0xE0, 0x02, p2, 0x08, fileId[0], fileId[1], access[0], access[1],
                                 access[2], access[3], static_cast<std::uint8_t>(size >> 8),
                                 static_cast<std::uint8_t>(size & 0xFF)};
    return Card_Command(card, CardCommand::kCreateFile, apdu);
}

} // namespace

CardResult Card_CreateFile(const CardInfo& card, const std::uint8_t fileId[2], std::uint16_t size,
                           std::uint8_t fileType, std::uint32_t accessFlag) {
    CreateLayout layout;
    // The layout is filled only when LayoutOf returns true, so it must not be read before this
    // check.
    if (fileId == nullptr || !LayoutOf(fileType, accessFlag, &layout)) return kCardErrBadArgument;
    return SendCreate(card, layout.p2, fileId, layout.access, size);
}

CardResult Card_CreateFiller(const CardInfo& card, std::uint16_t u, std::uint32_t* count) {
    constexpr std::uint8_t kFillerAccess[4] = {0x0F, 0x0F, 0x00, 0x00};
    // Meant for u up to 0x7FF2, since the size is a 16-bit number. The total grows by 14 more than
    // the file size: u = 0x1000 creates 0x6FF2 bytes and adds 0x7000 to *count.
    const auto size = static_cast<std::uint16_t>(0x7FF2 - u);
    const CardResult result = SendCreate(card, 0x00, kFillerFileId, kFillerAccess, size);
    if (result == kCardOk && count != nullptr) *count += 0x8000u - u;
    return result;
}

CardResult Card_CreateProductFile(const CardInfo& card) {
    // Fixed bytes, because P2 04 is not among the types LayoutOf knows. Bytes 3F 04 must stay
    // equal to kProductFileId, which the writer of the name selects, and 00 08 is the size.
    constexpr std::uint8_t apdu[] = {0x80, 0xE0, 0x02, 0x04, 0x08, 0x3F, 0x04,
                                     0x68, 0xDF, 0x00, 0x00, 0x00, 0x08};
    return Card_Command(card, CardCommand::kCreateFile, apdu);
}

CardResult Card_CreateKeyFilePair(const CardInfo& card, const std::uint8_t publicId[2],
                                  const std::uint8_t privateId[2]) {
    if (publicId == nullptr || privateId == nullptr) return kCardErrBadArgument;
    // These access bytes differ from those LayoutOf gives types 6 and 7: the third is 68 instead
    // of F0, and for the public file the first is too. A pair made by two Card_CreateFile calls
    // would therefore not be the same.
    constexpr std::uint8_t kPublicAccess[4] = {0x68, 0xDF, 0x68, 0x68};
    constexpr std::uint8_t kPrivateAccess[4] = {0xF0, 0xDF, 0x68, 0x68};
    CardResult result = SendCreate(card, 0x06, publicId, kPublicAccess, kPublicKeyImageLength);
    if (result != kCardOk) return result;
    result = SendCreate(card, 0x07, privateId, kPrivateAccess, kPrivateKeyImageLength);
    if (result != kCardOk) return result;
    // The public file ID comes first, then the private one.
    const std::uint8_t link[] = {0x80, 0xCE, 0x00, 0x01, 0x04,
                                 publicId[0], publicId[1], privateId[0], privateId[1]};
    return Card_Command(card, CardCommand::kLinkKeyFiles, link);
}

namespace {

// A program's answer: its status byte, then its output.
CardResult DeliverProgramOutput(const std::uint8_t* response, std::uint32_t dataLength, std::uint8_t* output,
                                std::uint32_t capacity, std::uint32_t* outputLength) {
    if (dataLength < 1) return kCardErrUnusableData; // 9000 without the program's status byte
    std::uint32_t ignored = 0;
    std::uint32_t& length = outputLength != nullptr ? *outputLength : ignored;
    // The length is set before the capacity check so that a caller whose buffer is too small
    // learns the size needed. That check also precedes the status: an answer of 05 and three more
    // bytes with capacity 2 gives kCardErrBufferTooSmall, not the program's status.
    length = dataLength - 1;
    if (capacity < length) return kCardErrBufferTooSmall;
    const std::uint8_t programStatus = response[0];
    if (programStatus != 0) {
        length = 0;
        return programStatus * kExecuteStatusUnit;
    }
    // The output may be null when its capacity is 0; only length 0 gets this far then, and the
    // copy is skipped.
    if (length > 0) std::memcpy(output, response + 1, length);
    return kCardOk;
}

} // namespace

CardResult Card_ExecuteFile(const CardInfo& card, const std::uint8_t fileId[2], const std::uint8_t* input,
                            std::uint32_t inputLength, std::uint8_t* output, std::uint32_t capacity,
                            std::uint32_t* outputLength) {
    // The input limit keeps the copy below inside the APDU buffer. A null pointer is accepted only
    // together with a zero length or capacity.
    if (fileId == nullptr || inputLength > kExecuteInputMax || (input == nullptr && inputLength != 0) ||
        (output == nullptr && capacity != 0)) {
        return kCardErrBadArgument;
    }
    // The request may carry key material: the APDU copy is wiped.
    std::uint8_t apdu[kApduHeaderLength + kExecuteInputMax] = {
        0x80, 0x32, fileId[0], fileId[1], static_cast<std::uint8_t>(inputLength)};
    if (inputLength > 0) std::memcpy(apdu + kApduHeaderLength, input, inputLength);
    std::uint8_t response[kCardResponseCapacity];
    std::uint32_t dataLength = 0;
    const CardResult result =
        Card_Exchange(card, CardCommand::kExecute, apdu, static_cast<std::uint32_t>(kApduHeaderLength) + inputLength,
                      response, &dataLength);
    // Wiped before the result is looked at, so a failed exchange leaves no copy of the request
    // either.
    explicit_bzero(apdu, sizeof apdu);
    if (result != kCardOk) return result;
    // The program's answer holds RSA plaintexts and keys: the copy is wiped.
    const CardResult delivered = DeliverProgramOutput(response, dataLength, output, capacity, outputLength);
    SecureWipe(response, sizeof response);
    return delivered;
}

CardResult Card_SelectEfInfo(const CardInfo& card, const std::uint8_t fileId[2], std::uint8_t* output,
                             std::uint32_t capacity, std::uint32_t* outputLength) {
    if (fileId == nullptr || output == nullptr) return kCardErrBadArgument;
    const std::uint8_t apdu[] = {0x00, 0xA4, 0x02, 0x00, 0x02, fileId[0], fileId[1]};
    std::uint8_t response[kCardResponseCapacity];
    std::uint32_t dataLength = 0;
    const CardResult result = Card_Exchange(card, CardCommand::kSelect, apdu, sizeof apdu, response, &dataLength);
    if (result != kCardOk) return result;
    if (dataLength < kFileInfoResponseMin) return kCardErrUnusableData;

    // Reported before the capacity check, so a caller with too small a buffer still learns that 6
    // bytes are needed.
    if (outputLength != nullptr) *outputLength = kFileInfoLength;
    if (capacity < kFileInfoLength) return kCardErrBufferTooSmall;
    // The ID is taken from the request, not the answer. ID 3F 04 is stored as 04 3F, which a
    // little-endian machine reads as 0x3F04; response bytes 10 and 11 are swapped likewise.
    output[0] = fileId[1];
    output[1] = fileId[0];
    output[2] = response[9];
    output[4] = response[11];
    output[5] = response[10];
    return kCardOk;
}

CardResult Card_Cmd3A(const CardInfo& card, std::uint8_t p1, const std::uint8_t* data,
                      std::uint8_t* output, std::uint32_t capacity, std::uint32_t* outputLength) {
    switch (p1) {
    case 0: {
        if (data == nullptr || output == nullptr) return kCardErrBadArgument;
        std::uint8_t apdu[kApduHeaderLength + kCmd3AQueryInput] = {0x80, 0x3A, 0x00, 0x01, kCmd3AQueryInput};
        std::memcpy(apdu + kApduHeaderLength, data, kCmd3AQueryInput);
        std::uint8_t response[kCardResponseCapacity];
        std::uint32_t dataLength = 0;
        const CardResult result = Card_Exchange(card, CardCommand::kCommand3A, apdu, sizeof apdu, response, &dataLength);
        if (result != kCardOk) return result;
        if (dataLength < kCmd3AQueryLength) return kCardErrUnusableData;
        if (outputLength != nullptr) *outputLength = kCmd3AQueryLength;
        if (capacity < kCmd3AQueryLength) return kCardErrBufferTooSmall;
        std::memcpy(output, response, kCmd3AQueryLength);
        return kCardOk;
    }
    case 1: {
        if (data == nullptr) return kCardErrBadArgument;
        // No length is passed in, so the caller must guarantee 13 readable bytes; Cmd3A in
        // card_control.cpp checks this.
        std::uint8_t apdu[kApduHeaderLength + kCmd3AWriteInput] = {0x80, 0x3A, 0x01, 0x01, kCmd3AWriteInput};
        std::memcpy(apdu + kApduHeaderLength, data, kCmd3AWriteInput);
        return Card_Command(card, CardCommand::kCommand3A, apdu);
    }
    case 2: {
        constexpr std::uint8_t apdu[] = {0x80, 0x3A, 0x02, 0x00, 0x01, 0x00};
        return Card_Command(card, CardCommand::kCommand3A, apdu);
    }
    case 3: {
        // Zero is refused before anything is sent, and *outputLength then keeps its old value.
        if (data == nullptr || data[0] == 0) return kCardErrBadArgument;
        const std::uint8_t apdu[] = {0x80, 0x3A, 0x03, 0x00, 0x01, data[0]};
        const CardResult result = Card_Command(card, CardCommand::kCommand3A, apdu);
        if (outputLength != nullptr) *outputLength = result == kCardOk ? 1 : 0;
        return result;
    }
    default: return kCardErrBadArgument;
    }
}

} // namespace vorn
