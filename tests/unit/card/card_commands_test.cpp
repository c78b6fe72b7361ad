/*
 * Calls the card command functions against a scripted card and compares the exact APDU bytes
 * reaching the device with bytes written out by hand. A typical test scripts answers, calls the
 * function on the open session record, then checks result, output length, output bytes and traffic
 * together. Traffic accumulates on the device, so Forget has to run between cases or earlier
 * commands would spoil the next comparison; standing answers survive it. Refused arguments are
 * proved by an empty receive list, meaning the check came before sending. One table of chunk cases
 * feeds both chunked write tests.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "card/card_commands.h"
#include "card/card_writes.h"
#include "scripted_card.h"

namespace vorn::testing {
namespace {

class CardCommands : public CardTest {
protected:
    void SetUp() override { OpenCard(0x0230); }
};

// Sent in this order, 12 then 34, in the commands that carry it.
const std::uint8_t kId[2] = {0x12, 0x34};

// The size 0x0100 ends the command high byte first, as 01 00, and the four bytes before it depend
// on type and flag. Flag 0x100 turns the last of those four from 68 into F0 for types 8 and 11.
TEST_F(CardCommands, CreateFileBytesByTypeAndAccessFlag) {
    // Matches on the first two bytes alone, so the card accepts any create command and a wrong
    // body is caught by the byte comparison, not by a refusal.
    card.On({0x80, 0xE0}, Ok());
    struct Case {
        std::uint8_t type;
        std::uint32_t flag;
        Bytes apdu;
    };
    // Type 11 travels as 0A in the fourth byte; the other types travel as their own number.
    const Case cases[] = {
        {6, 0, {0x80, 0xE0, 0x02, 0x06, 0x08, 0x12, 0x34, 0xF0, 0xDF, 0xF0, 0x68, 0x01, 0x00}},
        {7, 0, {0x80, 0xE0, 0x02, 0x07, 0x08, 0x12, 0x34, 0xF0, 0xDF, 0xF0, 0x68, 0x01, 0x00}},
        {8, 0, {0x80, 0xE0, 0x02, 0x08, 0x08, 0x12, 0x34, 0x00, 0xDF, 0x68, 0x68, 0x01, 0x00}},
        {8, 0x100, {0x80, 0xE0, 0x02, 0x08, 0x08, 0x12, 0x34, 0x00, 0xDF, 0x68, 0xF0, 0x01, 0x00}},
        {9, 0, {0x80, 0xE0, 0x02, 0x09, 0x08, 0x12, 0x34, 0x00, 0xDF, 0x00, 0x68, 0x01, 0x00}},
        {11, 0, {0x80, 0xE0, 0x02, 0x0A, 0x08, 0x12, 0x34, 0x00, 0xDF, 0x68, 0x68, 0x01, 0x00}},
        {11, 0x100, {0x80, 0xE0, 0x02, 0x0A, 0x08, 0x12, 0x34, 0x00, 0xDF, 0x68, 0xF0, 0x01, 0x00}},
    };
    for (const Case& c : cases) {
        Forget();
        EXPECT_EQ(Card_CreateFile(info, kId, 0x0100, c.type, c.flag), kCardOk) << int(c.type);
        EXPECT_EQ(Hex(SentApdus()), Hex(std::vector<Bytes>{c.apdu})) << int(c.type) << " flag " << c.flag;
    }
    // Type 10 is refused although 0A is a valid byte on the wire, because that byte belongs to
    // type 11. Flag 0x200 is refused for type 8.
    Forget();
    EXPECT_EQ(Card_CreateFile(info, kId, 0x0100, 10, 0), kCardErrBadArgument);
    EXPECT_EQ(Card_CreateFile(info, kId, 0x0100, 8, 0x200), kCardErrBadArgument);
    EXPECT_TRUE(device->received.empty());
}

TEST_F(CardCommands, FillerAndProductFile) {
    card.Once({0x80, 0xE0}, Ok());
    // Starts at 5 rather than 0 to show that the function adds to the caller's count instead of
    // overwriting it: 5 + 0x1000 = 4101.
    std::uint32_t count = 5;
    EXPECT_EQ(Card_CreateFiller(info, 0x7000, &count), kCardOk);
    EXPECT_EQ(count, 5u + 0x1000u);
    card.Once({0x80, 0xE0}, Bytes{0x6A, 0x84});
    EXPECT_EQ(Card_CreateFiller(info, 0x7000, &count), 0x6A84);
    EXPECT_EQ(count, 5u + 0x1000u) << "a failed filler adds nothing";
    card.Once({0x80, 0xE0}, Ok());
    EXPECT_EQ(Card_CreateProductFile(info), kCardOk);
    // The size field is 0FF2, or 4082, which is 14 less than the 0x1000 added to the count. The
    // argument 0x7000 does not appear in the command.
    const Bytes filler = {0x80, 0xE0, 0x02, 0x00, 0x08, 0x3F, 0x03, 0x0F, 0x0F, 0x00, 0x00, 0x0F, 0xF2};
    const Bytes product = {0x80, 0xE0, 0x02, 0x04, 0x08, 0x3F, 0x04, 0x68, 0xDF, 0x00, 0x00, 0x00, 0x08};
    // The filler is listed twice because the refused command was sent too; the refusal shows in
    // the result and the unchanged count.
    EXPECT_EQ(Hex(SentApdus()), Hex(std::vector<Bytes>{filler, filler, product}));
}

// The link command names both identifiers, so it comes after both creates. The first file goes out
// as type 06 with size 0x0088, the second as type 07 with size 0x014A.
TEST_F(CardCommands, KeyFilePairCreatesBothFilesAndLinksThem) {
    const std::uint8_t pub[2] = {0xA0, 0x01}, priv[2] = {0xA0, 0x02};
    const Bytes first = {0x80, 0xE0, 0x02, 0x06, 0x08, 0xA0, 0x01, 0x68, 0xDF, 0x68, 0x68, 0x00, 0x88};
    const Bytes second = {0x80, 0xE0, 0x02, 0x07, 0x08, 0xA0, 0x02, 0xF0, 0xDF, 0x68, 0x68, 0x01, 0x4A};
    const Bytes link = {0x80, 0xCE, 0x00, 0x01, 0x04, 0xA0, 0x01, 0xA0, 0x02};
    card.On({0x80, 0xE0}, Ok());
    card.On({0x80, 0xCE}, Ok());
    EXPECT_EQ(Card_CreateKeyFilePair(info, pub, priv), kCardOk);
    EXPECT_EQ(Hex(SentApdus()), Hex(std::vector<Bytes>{first, second, link}));

    Forget();
    // The longer prefix picks out the second create, while the first still gets the standing
    // success answer. The card's status is returned, no link is sent, and no command removes the
    // first file, which stays behind on the card.
    card.Once({0x80, 0xE0, 0x02, 0x07}, Bytes{0x6A, 0x89});
    EXPECT_EQ(Card_CreateKeyFilePair(info, pub, priv), 0x6A89);
    EXPECT_EQ(Hex(SentApdus()), Hex(std::vector<Bytes>{first, second}));
}

// Multiplying by 7 gives 256 different values before the sequence repeats, so data taken from the
// wrong place is noticed. Byte 0 is 1, while byte 203, the start of the second chunk, is 142.
Bytes Pattern(std::size_t n) {
    Bytes data(n);
    for (std::size_t i = 0; i < n; ++i) data[i] = static_cast<std::uint8_t>(i * 7 + 1);
    return data;
}

struct ChunkCase {
    const char* name;
    std::size_t length;
    std::uint16_t start;
    // Index into chunks of the command answered with 6581. That chunk is also the last one listed,
    // since nothing may follow a failure.
    int failingChunk; // -1: none
    std::vector<std::pair<std::uint16_t, std::size_t>> chunks; // offset and length of each command sent
};

// A chunk holds at most 203 data bytes. 410 bytes are two full chunks plus 4, the last at offset
// 406. An exact multiple must not produce an empty extra command. Offsets are 16 bits wide and
// wrap: 0xFFF0 + 203 = 0x100BB, sent as 00BB.
const std::vector<ChunkCase> kChunkCases = {
    {"410 bytes from 0", 410, 0, -1, {{0, 203}, {203, 203}, {406, 4}}},
    {"500 bytes from 100", 500, 100, -1, {{100, 203}, {303, 203}, {506, 94}}},
    {"exactly one chunk", 203, 0, -1, {{0, 203}}},
    {"offsets wrap", 300, 0xFFF0, -1, {{0xFFF0, 203}, {0x00BB, 97}}},
    {"second chunk fails", 410, 0, 1, {{0, 203}, {203, 203}}},
};

TEST_F(CardCommands, UpdateBinaryChunks) {
    for (const ChunkCase& c : kChunkCases) {
        Forget();
        card.On({0x00, 0xD6}, Ok());
        // The offset sits in the third and fourth bytes of this command, so a four-byte prefix is
        // enough to single out the failing chunk.
        if (c.failingChunk >= 0) {
            const std::uint16_t offset = c.chunks[static_cast<std::size_t>(c.failingChunk)].first;
            card.Once({0x00, 0xD6, static_cast<std::uint8_t>(offset >> 8), static_cast<std::uint8_t>(offset)},
                      Bytes{0x65, 0x81});
        }
        const Bytes data = Pattern(c.length);
        std::uint32_t written = 0;
        // The caller passes the length split into full chunks and remainder: 410 becomes 2 and 4,
        // 203 becomes 1 and 0.
        const CardResult result = Card_UpdateBinary(info, c.start, data.data(), static_cast<std::uint32_t>(c.length / 203),
                                                    static_cast<std::uint32_t>(c.length % 203), &written);
        EXPECT_EQ(result, c.failingChunk >= 0 ? 0x6581 : kCardOk) << c.name;
        // The count is for the complete write. After a failure it reads 0 even though the card
        // accepted the first 203 bytes.
        EXPECT_EQ(written, c.failingChunk >= 0 ? 0u : c.length) << c.name;

        std::vector<Bytes> expected;
        // Position in the source data, kept apart from the card offset, which begins at start and
        // may wrap.
        std::size_t from = 0;
        for (const auto& [offset, length] : c.chunks) {
            Bytes apdu = {0x00, 0xD6, static_cast<std::uint8_t>(offset >> 8), static_cast<std::uint8_t>(offset),
                          static_cast<std::uint8_t>(length)};
            apdu.insert(apdu.end(), data.begin() + static_cast<long>(from), data.begin() + static_cast<long>(from + length));
            expected.push_back(apdu);
            from += length;
        }
        EXPECT_EQ(Hex(SentApdus()), Hex(expected)) << c.name;
    }
}

// Here the identifier and offset travel in the command body, so each chunk has to carry them
// again.
TEST_F(CardCommands, WriteType11ChunksRepeatTheFileId) {
    for (const ChunkCase& c : kChunkCases) {
        Forget();
        card.On({0x80, 0x34}, Ok());
        if (c.failingChunk >= 0) {
            const std::uint16_t offset = c.chunks[static_cast<std::size_t>(c.failingChunk)].first;
            // 208 is 203 data bytes plus the five bytes of identifier, offset and length, so this
            // prefix fits a failing chunk that is full. It has to reach past the identifier to
            // include the offset.
            card.Once({0x80, 0x34, 0x00, 0x00, 208, 0x12, 0x34, static_cast<std::uint8_t>(offset >> 8),
                       static_cast<std::uint8_t>(offset)},
                      Bytes{0x65, 0x81});
        }
        const Bytes data = Pattern(c.length);
        std::uint32_t written = 0;
        const CardResult result = Card_WriteType11(info, kId, c.start, data.data(), static_cast<std::uint32_t>(c.length / 203),
                                                   static_cast<std::uint32_t>(c.length % 203), &written);
        EXPECT_EQ(result, c.failingChunk >= 0 ? 0x6581 : kCardOk) << c.name;
        EXPECT_EQ(written, c.failingChunk >= 0 ? 0u : c.length) << c.name;

        std::vector<Bytes> expected;
        std::size_t from = 0;
        for (const auto& [offset, length] : c.chunks) {
            // The fifth byte counts the whole body, length + 5, while the tenth counts the data
            // alone. A 4-byte chunk has 9 and 4 there.
            Bytes apdu = {0x80, 0x34, 0x00, 0x00, static_cast<std::uint8_t>(length + 5), 0x12, 0x34,
                          static_cast<std::uint8_t>(offset >> 8), static_cast<std::uint8_t>(offset),
                          static_cast<std::uint8_t>(length)};
            apdu.insert(apdu.end(), data.begin() + static_cast<long>(from), data.begin() + static_cast<long>(from + length));
            expected.push_back(apdu);
            from += length;
        }
        EXPECT_EQ(Hex(SentApdus()), Hex(expected)) << c.name;
    }
}

// A remainder of 204 would be more than one chunk can hold. Missing data and a missing count
// pointer are refused as well, each before the first command.
TEST_F(CardCommands, ChunkedWriteArgumentChecks) {
    const Bytes data = Pattern(300);
    std::uint32_t written = 0;
    EXPECT_EQ(Card_UpdateBinary(info, 0, data.data(), 0, 204, &written), kCardErrBadArgument);
    EXPECT_EQ(Card_UpdateBinary(info, 0, nullptr, 1, 0, &written), kCardErrBadArgument);
    EXPECT_EQ(Card_WriteType11(info, kId, 0, data.data(), 1, 0, nullptr), kCardErrBadArgument);
    EXPECT_TRUE(device->received.empty());
}

// The first response byte is a status byte of its own, ahead of the output and the status word. A
// nonzero one becomes the result shifted left by 16 bits, 0x84 giving 0x840000, which keeps it
// apart from 16-bit status words.
TEST_F(CardCommands, ExecuteFileStatusBytes) {
    struct Case {
        const char* name;
        std::optional<Bytes> answer;
        std::uint32_t capacity;
        CardResult expected;
        std::uint32_t length; // 99: untouched
        Bytes output;
    };
    // With too little capacity the needed length 2 is reported and nothing is copied. With a
    // nonzero status byte the length is 0 and the output is dropped. Where no status byte can be
    // read, the length keeps its 99.
    const Case cases[] = {
        {"output", Bytes{0x00, 0xAA, 0xBB, 0x90, 0x00}, 8, kCardOk, 2, {0xAA, 0xBB}},
        {"no output", Bytes{0x00, 0x90, 0x00}, 8, kCardOk, 0, {}},
        {"status byte 02", Bytes{0x02, 0x90, 0x00}, 8, 0x20000, 0, {}},
        {"status byte 84 with output", Bytes{0x84, 0x01, 0x90, 0x00}, 8, 0x840000, 0, {0xEE}},
        {"capacity below the output", Bytes{0x00, 0xAA, 0xBB, 0x90, 0x00}, 1, kCardErrBufferTooSmall, 2, {0xEE}},
        {"9000 without a status byte", Bytes{0x90, 0x00}, 8, kCardErrUnusableData, 99, {0xEE}},
        {"card refuses", Bytes{0x6A, 0x82}, 8, 0x6A82, 99, {0xEE}},
        {"no status word", Bytes{0x00}, 8, kCardErrNoStatusWord, 99, {0xEE}},
        {"link failure", std::nullopt, 8, kCardErrLink, 99, {0xEE}},
    };
    const Bytes input = {0x47, 0x00, 0x01};
    for (const Case& c : cases) {
        Forget();
        card.Once({0x80, 0x32}, c.answer);
        std::uint8_t out[8];
        // A recognisable filling, so an expected EE in the table means the byte was not written.
        std::memset(out, 0xEE, sizeof out);
        std::uint32_t length = 99;
        EXPECT_EQ(Card_ExecuteFile(info, kId, input.data(), 3, out, c.capacity, &length), c.expected) << c.name;
        EXPECT_EQ(length, c.length) << c.name;
        EXPECT_EQ(Hex(Bytes(out, out + c.output.size())), Hex(c.output)) << c.name;
        EXPECT_EQ(Hex(SentApdus()), Hex(std::vector<Bytes>{{0x80, 0x32, 0x12, 0x34, 0x03, 0x47, 0x00, 0x01}}));
    }
    Forget();
    // Five header bytes plus 251 make 256, one more than the 255 that Card_Transmit accepts, so
    // this is refused before sending.
    const Bytes big(251, 0x11);
    std::uint8_t out[8];
    std::uint32_t length = 0;
    EXPECT_EQ(Card_ExecuteFile(info, kId, big.data(), 251, out, sizeof out, &length), kCardErrBadArgument);
    EXPECT_TRUE(device->received.empty());
}

// The output is the identifier with its bytes swapped, then byte 9 of the answer, one byte left
// unwritten, and bytes 10 and 11 swapped. Thus 3F 04 becomes 04 3F, and 12 34 becomes 34 12.
TEST_F(CardCommands, SelectEfInfoReportsSixBytes) {
    Bytes data(12, 0);
    data[9] = 0x77;
    data[10] = 0x12;
    data[11] = 0x34;
    const std::uint8_t id[2] = {0x3F, 0x04};
    struct Case {
        const char* name;
        Bytes answer;
        std::uint32_t capacity;
        CardResult expected;
        std::uint32_t length;
        Bytes output;
    };
    // Eleven bytes are one too few, since byte 11 is needed. A capacity of 5 still reports the
    // required 6.
    const Case cases[] = {
        {"file information", Ok(data), 6, kCardOk, 6, {0x04, 0x3F, 0x77, 0xEE, 0x34, 0x12}},
        {"capacity 5", Ok(data), 5, kCardErrBufferTooSmall, 6, Bytes(6, 0xEE)},
        {"11 bytes of information", Ok(Bytes(11, 0)), 6, kCardErrUnusableData, 0, Bytes(6, 0xEE)},
        {"not found", Bytes{0x6A, 0x82}, 6, 0x6A82, 0, Bytes(6, 0xEE)},
    };
    for (const Case& c : cases) {
        Forget();
        card.Once({0x00, 0xA4, 0x02, 0x00}, c.answer);
        std::uint8_t out[8];
        std::memset(out, 0xEE, sizeof out);
        std::uint32_t length = 0;
        EXPECT_EQ(Card_SelectEfInfo(info, id, out, c.capacity, &length), c.expected) << c.name;
        EXPECT_EQ(length, c.length) << c.name;
        EXPECT_EQ(Hex(Bytes(out, out + 6)), Hex(c.output)) << c.name;
        EXPECT_EQ(Hex(SentApdus()), Hex(std::vector<Bytes>{{0x00, 0xA4, 0x02, 0x00, 0x02, 0x3F, 0x04}}));
    }
}

// The form number is the third command byte. Form 0 takes 4 bytes and returns 9, form 1 takes 13,
// form 2 takes none and sends a zero byte, and form 3 takes a single byte.
TEST_F(CardCommands, Cmd3AFourForms) {
    const Bytes nine = {1, 2, 3, 4, 5, 6, 7, 8, 9};
    card.On({0x80, 0x3A}, Ok());
    card.On({0x80, 0x3A, 0x00}, Ok(nine));
    const Bytes four = {0xA1, 0xA2, 0xA3, 0xA4};
    const Bytes thirteen(13, 0x5D);
    std::uint8_t out[16];
    std::memset(out, 0xEE, sizeof out);
    std::uint32_t length = 0;

    // The command has already gone out when the capacity is found too small, so p0 is expected
    // twice below. The length tells the caller how much room is needed.
    EXPECT_EQ(Card_Cmd3A(info, 0, four.data(), out, 8, &length), kCardErrBufferTooSmall);
    EXPECT_EQ(length, 9u);
    EXPECT_EQ(out[0], 0xEE);
    EXPECT_EQ(Card_Cmd3A(info, 0, four.data(), out, 9, &length), kCardOk);
    EXPECT_EQ(Bytes(out, out + 9), nine);
    EXPECT_EQ(out[9], 0xEE);
    EXPECT_EQ(Card_Cmd3A(info, 1, thirteen.data(), nullptr, 0, nullptr), kCardOk);
    EXPECT_EQ(Card_Cmd3A(info, 2, nullptr, nullptr, 0, nullptr), kCardOk);
    const std::uint8_t n = 0x20;
    // Form 3 returns no data, yet sets the length to 1 on success and back to 0 when the card
    // refuses.
    EXPECT_EQ(Card_Cmd3A(info, 3, &n, nullptr, 0, &length), kCardOk);
    EXPECT_EQ(length, 1u);
    card.Once({0x80, 0x3A, 0x03}, Bytes{0x69, 0x85});
    EXPECT_EQ(Card_Cmd3A(info, 3, &n, nullptr, 0, &length), 0x6985);
    EXPECT_EQ(length, 0u);

    const Bytes p0 = Concat({0x80, 0x3A, 0x00, 0x01, 0x04}, four);
    const Bytes p1 = Concat({0x80, 0x3A, 0x01, 0x01, 0x0D}, thirteen);
    const Bytes p2 = {0x80, 0x3A, 0x02, 0x00, 0x01, 0x00};
    const Bytes p3 = {0x80, 0x3A, 0x03, 0x00, 0x01, 0x20};
    EXPECT_EQ(Hex(SentApdus()), Hex(std::vector<Bytes>{p0, p0, p1, p2, p3, p3}));

    Forget();
    // Form 3 refuses a zero byte, form 0 needs an output, and 4 is past the last form.
    const std::uint8_t zero = 0;
    EXPECT_EQ(Card_Cmd3A(info, 3, &zero, nullptr, 0, &length), kCardErrBadArgument);
    EXPECT_EQ(Card_Cmd3A(info, 4, four.data(), out, 16, &length), kCardErrBadArgument);
    EXPECT_EQ(Card_Cmd3A(info, 0, four.data(), nullptr, 9, &length), kCardErrBadArgument);
    EXPECT_TRUE(device->received.empty());
}

} // namespace
} // namespace vorn::testing
