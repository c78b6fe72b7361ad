/*
 * Runs file operations in three stages: refuse what the arguments alone rule out, ask the card for
 * its state, then act. The arguments travel in a FileRequest whose ID bytes are filled in by the
 * checks, so RunOperation must follow a successful CheckArguments. A create with content goes on
 * into the same WriteContent as a plain write. The reported amount is gathered by reference along
 * the way and reaches the caller only when the whole operation succeeds.
 */
#include "card/card_files.h"

#include <string.h>

#include <cstring>

#include "card/card_commands.h"
#include "card/card_file_id.h"
#include "card/card_get_data.h"
#include "card/card_key_image.h"
#include "card/card_select.h"
#include "card/card_state.h"
#include "card/card_writes.h"

namespace vorn {

namespace {

constexpr std::uint32_t kType11Reserve = 126;
// 32753 + 14 is 32767, exactly kFileSizeMax, so a value above this breaks the limit before any
// file size is added.
constexpr std::uint16_t kPlacementValueLimit = 32753; // above it no filler could be made
constexpr std::uint32_t kPlacementOverhead = 14;

// Holds a reference and pointers to the caller's arguments, so it must not outlive the call that
// built it.
struct FileRequest {
    const CardInfo& card;
    const char* fileIdText;
    std::uint32_t offset;
    const std::uint8_t* content;
    std::uint32_t length;
    // The file's size for a create and the count byte for command 3A; a write or a key pair
    // requires 0.
    std::uint32_t size;
    std::uint32_t operation; // the low byte of the argument
    std::uint32_t accessFlag;
    bool filler;
    std::uint8_t type;
    std::uint8_t fileId[2];    // parsed from fileIdText
    std::uint8_t privateId[2]; // the second half, for a key pair
};

bool IsKeyType(std::uint8_t type) { return type == kFileTypePublicKey || type == kFileTypePrivateKey; }

// The one ID of a create or write: 4 characters, no backslash, not reserved.
bool ParseSingleId(FileRequest& r) {
    return FileId_HasShape(r.fileIdText, kFileIdTextLength) && FileId_IsAllowed(r.fileIdText) &&
           FileId_Parse(r.fileIdText, r.fileId);
}

// The count travels in size and is sent as one byte, hence 1 to 255. Every other argument must be
// absent or zero.
bool CheckCmd3A(const FileRequest& r) {
    return r.fileIdText == nullptr && r.content == nullptr && r.offset == 0 && r.length == 0 && r.type == 0 &&
           r.size >= 1 && r.size <= 255;
}

bool CheckKeyPair(FileRequest& r) {
    if (r.fileIdText == nullptr || r.content != nullptr || r.size != 0 || r.length != 0 || r.offset != 0 ||
        r.type != 0) {
        return false;
    }
    if (!FileId_HasShape(r.fileIdText, kFileIdPairTextLength) || !FileId_IsAllowed(r.fileIdText)) return false;
    if (HexToBytes(r.fileId, sizeof r.fileId, r.fileIdText, kFileIdTextLength) != 2 ||
        HexToBytes(r.privateId, sizeof r.privateId, r.fileIdText + kFileIdTextLength, kFileIdTextLength) != 2) {
        return false;
    }
    // The two IDs must differ. Comparing the parsed bytes also catches halves that differ only in
    // letter case, such as "abcdABCD".
    return std::memcmp(r.fileId, r.privateId, sizeof r.fileId) != 0;
}

bool CheckWrite(FileRequest& r) {
    // Only type 9 can be written from an offset; the other types are written from the start.
    if (r.type != kFileType9 && r.offset != 0) return false;
    if (r.type == kFileType11 && r.card.version < kCardVersion2300) return false;
    if (r.fileIdText == nullptr || r.content == nullptr || r.type == 0 || r.length == 0 || r.size != 0) {
        return false;
    }
    if (r.type == kFileTypePublicKey && r.length != kPublicKeyContentLength) return false;
    if (r.type == kFileTypePrivateKey && r.length != kPrivateKeyContentLength) return false;
    return ParseSingleId(r);
}

// The create rules of each type that do not depend on the card state.
bool CheckCreateType(const FileRequest& r) {
    switch (r.type) {
    case kFileTypePublicKey:
        // The size is measured against the key image, because WriteContent stores the image built
        // from the content and not the content itself.
        return r.offset == 0 && r.size >= kPublicKeyImageLength &&
               (r.content == nullptr || r.length == kPublicKeyContentLength);
    case kFileTypePrivateKey:
        return r.offset == 0 && r.size >= kPrivateKeyImageLength &&
               (r.content == nullptr || r.length == kPrivateKeyContentLength);
    case kFileType8:
        // The first generation cannot make room with a filler file.
        return r.offset == 0 && !(r.filler && r.card.version == kCardVersion2000);
    case kFileType9: return true;
    case kFileType11:
        // Content of 100 bytes needs a file of at least 226; without content the length is 0 and
        // the minimum is 126.
        return r.offset == 0 && r.size >= r.length + kType11Reserve && r.card.version >= kCardVersion2300;
    default: return false;
    }
}

bool CheckCreate(FileRequest& r) {
    if (r.fileIdText == nullptr || r.type == 0 || r.size == 0 || r.offset > r.size) return false;
    if (r.content == nullptr && r.length != 0) return false;
    // Key types are left out because their content is not what gets stored; CheckCreateType
    // compares their image length instead. The sum cannot wrap, since Card_FileControl has already
    // limited it to 0x7FFF.
    if (!IsKeyType(r.type) && r.offset + r.length > r.size) return false;
    if (r.accessFlag != 0 && r.accessFlag != kAccessFlagF0) return false;
    if (!FileId_HasShape(r.fileIdText, kFileIdTextLength) || !FileId_IsAllowed(r.fileIdText)) return false;
    return CheckCreateType(r) && ParseSingleId(r);
}

// Everything that can be refused before the card is asked anything.
bool CheckArguments(FileRequest& r) {
    switch (r.operation) {
    case kFileOpCmd3A: return CheckCmd3A(r);
    case kFileOpKeyPair: return CheckKeyPair(r);
    case kFileOpWrite: return CheckWrite(r);
    case kFileOpCreate: return CheckCreate(r);
    default: return false;
    }
}

// A type-8 file must leave room on cards between the first generation and
// 2.3.0.0: with u from GET DATA 09, u + size + 14 may not exceed 0x7FFF unless
// u is too large for a filler file. With kFillerFlag the filler makes the room.
CardResult ApplyPlacementRule(const FileRequest& r, std::uint32_t& reported) {
    const std::uint32_t version = r.card.version;
    if (version <= kCardVersion2000 || version >= kCardVersion2300) return kCardOk;
    std::uint8_t number[2];
    const CardResult result = Card_GetData(r.card, kGetDataPlacement, number, sizeof number, nullptr);
    if (result != kCardOk) return result;
    // The card gives the low byte first: 10 27 is 0x2710, or 10000.
    const auto u = static_cast<std::uint16_t>(number[0] | number[1] << 8);
    // With u at 30000, a file of 2000 gives 32014 and passes, while one of 3000 gives 33014 and
    // needs the filler or is refused.
    if (u > kPlacementValueLimit || u + r.size + kPlacementOverhead <= kFileSizeMax) return kCardOk;
    if (!r.filler) return kCardErrPlacement;
    return Card_CreateFiller(r.card, u, &reported);
}

// Selects the file and writes the content in chunks; key files get their image.
CardResult WriteContent(const FileRequest& r, std::uint32_t& reported) {
    // The writes below go to the selected file, so the selection has to come first, also right
    // after a create.
    CardResult result = Card_SelectEf(r.card, r.fileId);
    if (result != kCardOk) return result;

    std::uint8_t image[kKeyImageCapacity];
    const std::uint8_t* data = r.content;
    std::uint32_t length = r.length;
    if (IsKeyType(r.type)) {
        // From here length is that of the image, and the chunk counts below must be worked out
        // from it, not from the caller's content length.
        result = KeyFile_MakeImage(r.content, image, &length, r.type);
        if (result != kCardOk) return result;
        data = image;
    }
    const std::uint32_t full = length / kWriteChunkLength;
    // The remainder is 0 when the length is an exact multiple of the chunk length.
    const std::uint32_t last = length % kWriteChunkLength;
    const auto start = static_cast<std::uint16_t>(r.offset);
    std::uint32_t written = 0;
    result = r.type == kFileType11 ? Card_WriteType11(r.card, r.fileId, start, data, full, last, &written)
                                   : Card_UpdateBinary(r.card, start, data, full, last, &written);
    // The image may hold a private key, so it is wiped whether or not the write succeeded.
    // explicit_bzero is used because a plain memset of a dying buffer may be optimized away.
    explicit_bzero(image, sizeof image);
    // Added, not assigned, so that the share of a filler file made earlier in the same create is
    // kept.
    reported += written;
    return result;
}

CardResult RunOperation(const FileRequest& r, std::uint8_t state, std::uint32_t& reported) {
    switch (r.operation) {
    case kFileOpCmd3A: {
        // State 2 has already been refused by Card_FileControl; this command cannot run in state 0
        // either.
        if (state == kCardState0) return kCardErrState;
        const auto count = static_cast<std::uint8_t>(r.size);
        return Card_Cmd3A(r.card, 3, &count, nullptr, 0, &reported);
    }
    case kFileOpKeyPair: {
        const CardResult result = Card_CreateKeyFilePair(r.card, r.fileId, r.privateId);
        if (result == kCardOk) reported = kKeyPairFileBytes;
        return result;
    }
    case kFileOpWrite: return WriteContent(r, reported);
    // Only a create arrives here, as CheckArguments refuses unknown operation codes.
    default: {
        CardResult result = kCardOk;
        // The filler has to exist before the new file is created, so the rule is applied first.
        if (r.type == kFileType8 && (result = ApplyPlacementRule(r, reported)) != kCardOk) return result;
        result = Card_CreateFile(r.card, r.fileId, static_cast<std::uint16_t>(r.size), r.type, r.accessFlag);
        if (result != kCardOk || r.content == nullptr) return result;
        // If this write fails, the call returns the failure although the file has already been
        // created on the card.
        return WriteContent(r, reported);
    }
    }
}

} // namespace

CardResult Card_FileControl(const CardInfo* card, const char* fileId, std::uint32_t offset,
                            const std::uint8_t* content, std::uint32_t contentLength, std::uint32_t fileSize,
                            std::uint32_t* resultValue, std::uint32_t operation, std::uint8_t fileType) {
    if (!CardInfo_Check(card)) return kCardErrBadArgument;
    // The sum is made in 64 bits: in 32 bits an offset of 0xFFFFFFFF plus 1 would wrap to 0 and
    // pass. This test precedes the others on the request, so an oversized value gives 515 even
    // when other arguments are bad too.
    if (fileSize > kFileSizeMax || static_cast<std::uint64_t>(offset) + contentLength > kFileSizeMax) {
        return kCardErrFileSize;
    }
    // The operation argument is split here: 0x20A5 has the low byte 165, a create, with
    // kFillerFlag set.
    FileRequest request{*card,
                        fileId,
                        offset,
                        content,
                        contentLength,
                        fileSize,
                        operation & 0xFF,
                        operation & kAccessFlagMask,
                        (operation & kPlacementFlagMask) == kFillerFlag,
                        fileType,
                        {},
                        {}};
    if (!CheckArguments(request)) return kCardErrBadArgument;

    std::uint8_t state = 0;
    CardResult result = Card_GetState(*card, &state);
    if (result != kCardOk) return result;
    if (state == kCardState2) return kCardErrState;
    // The read serves only as a test, so no output is passed, and whatever failure it gives is
    // replaced by kCardErrPosition.
    if (state == kCardState1 && Card_GetData(*card, kGetDataPosition, nullptr, 0, nullptr) != kCardOk) {
        return kCardErrPosition;
    }
    // This rule depends on the card state, so CheckArguments could not apply it.
    if (state != kCardState0 && fileType == kFileType11) return kCardErrBadArgument;

    std::uint32_t reported = 0;
    if ((result = RunOperation(request, state, reported)) != kCardOk) return result;
    if (resultValue != nullptr) *resultValue = reported;
    return kCardOk;
}

} // namespace vorn
