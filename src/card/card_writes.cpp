/*
 * Splits a write into card commands of limited size and sends them in order, stopping at the first
 * that fails. Both public functions run the same loop, WriteChunks, and differ only in the
 * ChunkSender they hand it, which lays out the command bytes and sends them. The loop owns the one
 * command buffer, which the senders overwrite for each chunk and which is wiped before the result
 * goes back.
 */
#include "card/card_writes.h"

#include <string.h>

#include <cstring>

#include "card/card_exchange.h"

namespace vorn {

namespace {

constexpr std::uint32_t kType11Prefix = 5; // file ID, offset, count

// Builds and sends the command of one chunk into a buffer the caller wipes.
using ChunkSender = CardResult (*)(const CardInfo& card, const std::uint8_t* fileId, std::uint16_t offset,
                                   const std::uint8_t* chunk, std::uint32_t length, std::uint8_t* apdu);

// The file ID goes unused: UPDATE BINARY acts on the file currently selected on the card, so that
// selection must come first.
CardResult SendUpdateBinary(const CardInfo& card, const std::uint8_t*, std::uint16_t offset,
                            const std::uint8_t* chunk, std::uint32_t length, std::uint8_t* apdu) {
    const std::uint8_t header[] = {0x00, 0xD6, static_cast<std::uint8_t>(offset >> 8),
                                   static_cast<std::uint8_t>(offset & 0xFF), static_cast<std::uint8_t>(length)};
    std::memcpy(apdu, header, sizeof header);
    std::memcpy(apdu + sizeof header, chunk, length);
    return Card_Command(card, CardCommand::kUpdateBinary, apdu);
}

CardResult SendType11(const CardInfo& card, const std::uint8_t* fileId, std::uint16_t offset,
                      const std::uint8_t* chunk, std::uint32_t length, std::uint8_t* apdu) {
    // Lc covers the prefix as well as the data: a chunk of 94 bytes gives Lc 99 and count 94. The
    // largest, 203 + 5 = 208, still fits one byte.
    const std::uint8_t header[] = {0x80, 0x34, 0x00, 0x00, static_cast<std::uint8_t>(length + kType11Prefix),
                                   fileId[0], fileId[1], static_cast<std::uint8_t>(offset >> 8),
                                   static_cast<std::uint8_t>(offset & 0xFF), static_cast<std::uint8_t>(length)};
    std::memcpy(apdu, header, sizeof header);
    std::memcpy(apdu + sizeof header, chunk, length);
    return Card_Command(card, CardCommand::kWriteFile, apdu);
}

CardResult WriteChunks(const CardInfo& card, ChunkSender send, const std::uint8_t* fileId, std::uint16_t start,
                       const std::uint8_t* data, std::uint32_t fullChunks, std::uint32_t lastLength,
                       std::uint32_t& written) {
    // Null data passes only when there is nothing to write; then no command is sent and the result
    // is kCardOk.
    if (lastLength > kWriteChunkLength || (data == nullptr && (fullChunks != 0 || lastLength != 0))) {
        return kCardErrBadArgument;
    }
    // Written data may be key material: the command buffer is wiped.
    std::uint8_t apdu[kApduHeaderLength + kType11Prefix + kWriteChunkLength];
    CardResult result = kCardOk;
    // With 500 bytes, fullChunks is 2 and lastLength 94: three commands, at start, start + 203 and
    // start + 406.
    const std::uint32_t chunks = fullChunks + (lastLength > 0 ? 1 : 0);
    for (std::uint32_t i = 0; i < chunks && result == kCardOk; ++i) {
        const std::uint32_t length = i < fullChunks ? kWriteChunkLength : lastLength;
        const auto offset = static_cast<std::uint16_t>(start + kWriteChunkLength * i);
        // The source position is computed in size_t, so it does not wrap with the 16-bit card
        // offset.
        result = send(card, fileId, offset, data + static_cast<std::size_t>(kWriteChunkLength) * i, length, apdu);
        if (result == kCardOk) written += length;
    }
    // Reached after success and failure alike, as the loop ends by its condition. A plain memset
    // of a dying buffer could be optimised away.
    explicit_bzero(apdu, sizeof apdu);
    if (result != kCardOk) written = 0;
    return result;
}

} // namespace

CardResult Card_UpdateBinary(const CardInfo& card, std::uint16_t start, const std::uint8_t* data,
                             std::uint32_t fullChunks, std::uint32_t lastLength, std::uint32_t* written) {
    std::uint32_t ignored = 0;
    return WriteChunks(card, SendUpdateBinary, nullptr, start, data, fullChunks, lastLength,
                       written != nullptr ? *written : ignored);
}

CardResult Card_WriteType11(const CardInfo& card, const std::uint8_t fileId[2], std::uint16_t start,
                            const std::uint8_t* data, std::uint32_t fullChunks, std::uint32_t lastLength,
                            std::uint32_t* written) {
    // The count is checked here because WriteChunks takes it by reference.
    if (fileId == nullptr || written == nullptr) return kCardErrBadArgument;
    return WriteChunks(card, SendType11, fileId, start, data, fullChunks, lastLength, *written);
}

} // namespace vorn
