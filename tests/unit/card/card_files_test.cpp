/*
 * Drives Card_FileControl, which creates and writes files and makes key pairs, through a scripted
 * card and checks result, reported value and command order. Control passes through stages:
 * argument checks without traffic, the state query with a position query in state 1, for type-8
 * creates on some card versions a placement query, and then the create, select and write commands.
 * A refusal at one stage must leave the later commands unsent. The reported value is preset to 99
 * where a test must see that a failure leaves it alone.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "card/card_commands.h"
#include "card/card_files.h"
#include "scripted_card.h"

namespace vorn::testing {
namespace {

const Bytes kPositionQuery = {0x80, 0xCA, 0x04, 0x00, 0x06, 0x00};
const Bytes kPlacementQuery = {0x80, 0xCA, 0x09, 0x00, 0x02, 0x00};
const Bytes kSelect1234 = {0x00, 0xA4, 0x02, 0x00, 0x02, 0x12, 0x34};

// Since 13 is odd, any 256 consecutive bytes differ from one another, so a chunk taken from offset
// 0 instead of 203 cannot compare equal.
Bytes Pattern(std::size_t n) {
    Bytes data(n);
    for (std::size_t i = 0; i < n; ++i) data[i] = static_cast<std::uint8_t>(i * 13 + 5);
    return data;
}

// The data length is fixed at 08: two ID bytes, four access bytes and a two-byte size, high byte
// first. The caller must therefore pass exactly four access bytes. A size of 0x200 ends the
// command with 02 00.
Bytes Create(std::uint8_t p2, std::vector<std::uint8_t> access, std::uint16_t size, Bytes id = {0x12, 0x34}) {
    Bytes apdu = {0x80, 0xE0, 0x02, p2, 0x08, id[0], id[1]};
    apdu.insert(apdu.end(), access.begin(), access.end());
    apdu.push_back(static_cast<std::uint8_t>(size >> 8));
    apdu.push_back(static_cast<std::uint8_t>(size));
    return apdu;
}

// The offset goes high byte first into P1 and P2, so 303 becomes 01 2F. ISO 7816-4 gives the top
// bit of P1 another meaning, which leaves 15 bits for the offset. The length must fit one byte.
Bytes UpdateBinary(std::uint16_t offset, const Bytes& data, std::size_t from, std::size_t length) {
    Bytes apdu = {0x00, 0xD6, static_cast<std::uint8_t>(offset >> 8), static_cast<std::uint8_t>(offset),
                  static_cast<std::uint8_t>(length)};
    apdu.insert(apdu.end(), data.begin() + static_cast<long>(from), data.begin() + static_cast<long>(from + length));
    return apdu;
}

// A card that accepts creates, selects, writes and commands 80 CE / 80 3A.
class CardFiles : public CardTest {
protected:
    // Scripts success for the commands used here, so a failure in a test comes from
    // Card_FileControl itself or from an answer that the test adds.
    void Open(std::uint16_t versionWord, std::uint8_t rawState) {
        OpenCard(versionWord);
        card.SetState(rawState);
        for (const Bytes& prefix : {Bytes{0x80, 0xE0}, Bytes{0x00, 0xA4}, Bytes{0x00, 0xD6}, Bytes{0x80, 0x34},
                                    Bytes{0x80, 0xCE}, Bytes{0x80, 0x3A}}) {
            card.On(prefix, Ok());
        }
        // This answer passes the position check of state 1; a fifth byte of 01 fails it, as
        // StateRefusals shows.
        card.On(kPositionQuery, Ok({0x3F, 0x00, 0x00, 0x00, 0x00, 0x00}));
    }
    // Takes value last, whereas Card_FileControl takes it before the operation. The length is not
    // derived from content, so callers must keep the two in step.
    CardResult Run(const char* id, std::uint32_t offset, const Bytes* content, std::uint32_t length,
                   std::uint32_t size, std::uint32_t operation, std::uint8_t type, std::uint32_t* value) {
        return Card_FileControl(&info, id, offset, content ? content->data() : nullptr, length, size, value,
                                operation, type);
    }
};

// The card is in state 0 and scripted to accept, so an empty receive log proves that the arguments
// alone were refused.
TEST_F(CardFiles, ArgumentRefusalsComeBeforeAnyTraffic) {
    Open(0x0230, 0x00);
    struct Case {
        const char* name;
        const char* id;
        std::uint32_t offset;
        bool content;
        std::uint32_t length;
        std::uint32_t size;
        std::uint32_t operation;
        std::uint8_t type;
        // A nonzero version goes into a copy of the record only; the card stays the same, so the
        // version checks must read the record.
        std::uint32_t version; // 0: the card's own
        CardResult expected;
    };
    // Several rows sit just past a limit: 0x7000 + 0x1000 = 0x8000 exceeds 0x7FFF, and 4 + 13 = 17
    // exceeds a size of 16. Key files are refused at 135 and 329 because their images take 136 and
    // 330 bytes. A type-11 file needs 126 bytes beyond its content, so 10 bytes of content do not
    // fit in 135.
    const Case cases[] = {
        {"size 0x8000", "1234", 0, false, 0, 0x8000, kFileOpCreate, 9, 0, kCardErrFileSize},
        {"offset + length above 0x7FFF", "1234", 0x7000, true, 0x1000, 0, kFileOpWrite, 9, 0, kCardErrFileSize},
        {"unknown operation 164", "1234", 0, false, 0, 16, 164, 9, 0, kCardErrBadArgument},
        {"unknown operation 169", "1234", 0, false, 0, 16, 169, 9, 0, kCardErrBadArgument},
        // 168
        {"3A with count 0", nullptr, 0, false, 0, 0, kFileOpCmd3A, 0, 0, kCardErrBadArgument},
        {"3A with count 256", nullptr, 0, false, 0, 256, kFileOpCmd3A, 0, 0, kCardErrBadArgument},
        {"3A with a file ID", "1234", 0, false, 0, 5, kFileOpCmd3A, 0, 0, kCardErrBadArgument},
        {"3A with content", nullptr, 0, true, 0, 5, kFileOpCmd3A, 0, 0, kCardErrBadArgument},
        {"3A with an offset", nullptr, 1, false, 0, 5, kFileOpCmd3A, 0, 0, kCardErrBadArgument},
        {"3A with a type", nullptr, 0, false, 0, 5, kFileOpCmd3A, 9, 0, kCardErrBadArgument},
        // 167
        {"pair without IDs", nullptr, 0, false, 0, 0, kFileOpKeyPair, 0, 0, kCardErrBadArgument},
        {"pair with content", "ab01ab02", 0, true, 0, 0, kFileOpKeyPair, 0, 0, kCardErrBadArgument},
        {"pair with a size", "ab01ab02", 0, false, 0, 1, kFileOpKeyPair, 0, 0, kCardErrBadArgument},
        {"pair with a type", "ab01ab02", 0, false, 0, 0, kFileOpKeyPair, 6, 0, kCardErrBadArgument},
        {"pair of 7 characters", "ab01ab0", 0, false, 0, 0, kFileOpKeyPair, 0, 0, kCardErrBadArgument},
        {"pair with a backslash", "ab01\\b02", 0, false, 0, 0, kFileOpKeyPair, 0, 0, kCardErrBadArgument},
        {"pair with a reserved half", "ab010015", 0, false, 0, 0, kFileOpKeyPair, 0, 0, kCardErrBadArgument},
        {"pair of equal halves", "ab01AB01", 0, false, 0, 0, kFileOpKeyPair, 0, 0, kCardErrBadArgument},
        {"pair not hexadecimal", "ab01zz02", 0, false, 0, 0, kFileOpKeyPair, 0, 0, kCardErrBadArgument},
        // 166
        {"write type 8 at an offset", "1234", 5, true, 10, 0, kFileOpWrite, 8, 0, kCardErrBadArgument},
        {"write type 11 on 2.0.0.5", "1234", 0, true, 10, 0, kFileOpWrite, 11, 0x00020005, kCardErrBadArgument},
        {"write without content", "1234", 0, false, 10, 0, kFileOpWrite, 9, 0, kCardErrBadArgument},
        {"write without an ID", nullptr, 0, true, 10, 0, kFileOpWrite, 9, 0, kCardErrBadArgument},
        {"write of type 0", "1234", 0, true, 10, 0, kFileOpWrite, 0, 0, kCardErrBadArgument},
        {"write of nothing", "1234", 0, true, 0, 0, kFileOpWrite, 9, 0, kCardErrBadArgument},
        {"write with a size", "1234", 0, true, 10, 10, kFileOpWrite, 9, 0, kCardErrBadArgument},
        {"write to 0000", "0000", 0, true, 10, 0, kFileOpWrite, 9, 0, kCardErrBadArgument},
        {"write to 3F01", "3F01", 0, true, 10, 0, kFileOpWrite, 9, 0, kCardErrBadArgument},
        {"write to a 3-character ID", "123", 0, true, 10, 0, kFileOpWrite, 9, 0, kCardErrBadArgument},
        {"write to a non-hexadecimal ID", "12g4", 0, true, 10, 0, kFileOpWrite, 9, 0, kCardErrBadArgument},
        {"write type 6 of 200 bytes", "1234", 0, true, 200, 0, kFileOpWrite, 6, 0, kCardErrBadArgument},
        {"write type 7 of 256 bytes", "1234", 0, true, 256, 0, kFileOpWrite, 7, 0, kCardErrBadArgument},
        // 165
        {"create without an ID", nullptr, 0, false, 0, 16, kFileOpCreate, 9, 0, kCardErrBadArgument},
        {"create of type 0", "1234", 0, false, 0, 16, kFileOpCreate, 0, 0, kCardErrBadArgument},
        {"create of size 0", "1234", 0, false, 0, 0, kFileOpCreate, 9, 0, kCardErrBadArgument},
        {"create with offset above size", "1234", 17, false, 0, 16, kFileOpCreate, 9, 0, kCardErrBadArgument},
        {"create with a length but no content", "1234", 0, false, 4, 16, kFileOpCreate, 9, 0, kCardErrBadArgument},
        {"create with content beyond size", "1234", 4, true, 13, 16, kFileOpCreate, 9, 0, kCardErrBadArgument},
        {"create with access flag 0x200", "1234", 0, false, 0, 16, kFileOpCreate | 0x200, 8, 0, kCardErrBadArgument},
        {"create of 3f00", "3f00", 0, false, 0, 16, kFileOpCreate, 9, 0, kCardErrBadArgument},
        {"create with a backslash", "12\\4", 0, false, 0, 16, kFileOpCreate, 9, 0, kCardErrBadArgument},
        {"create type 6 with 200 bytes", "1234", 0, true, 200, 136, kFileOpCreate, 6, 0, kCardErrBadArgument},
        {"create type 6 of size 135", "1234", 0, false, 0, 135, kFileOpCreate, 6, 0, kCardErrBadArgument},
        {"create type 6 at an offset", "1234", 1, false, 0, 136, kFileOpCreate, 6, 0, kCardErrBadArgument},
        {"create type 7 of size 329", "1234", 0, false, 0, 329, kFileOpCreate, 7, 0, kCardErrBadArgument},
        {"create type 7 with 256 bytes", "1234", 0, true, 256, 330, kFileOpCreate, 7, 0, kCardErrBadArgument},
        {"create type 8 at an offset", "1234", 1, false, 0, 16, kFileOpCreate, 8, 0, kCardErrBadArgument},
        {"create type 8 with filler on 2.0.0.0", "1234", 0, false, 0, 16, kFileOpCreate | kFillerFlag, 8,
         0x00020000, kCardErrBadArgument},
        {"create type 11 too small", "1234", 0, true, 10, 135, kFileOpCreate, 11, 0, kCardErrBadArgument},
        {"create type 11 on 2.0.0.5", "1234", 0, false, 0, 200, kFileOpCreate, 11, 0x00020005, kCardErrBadArgument},
        {"create type 11 at an offset", "1234", 1, false, 0, 200, kFileOpCreate, 11, 0, kCardErrBadArgument},
        {"create type 10", "1234", 0, false, 0, 16, kFileOpCreate, 10, 0, kCardErrBadArgument},
    };
    // Longer than the largest length in the table, 0x1000, so no row describes content past the
    // end of the buffer.
    const Bytes content = Pattern(0x8000);
    for (const Case& c : cases) {
        Forget();
        CardInfo record = info;
        if (c.version != 0) record.version = c.version;
        std::uint32_t value = 99;
        EXPECT_EQ(Card_FileControl(&record, c.id, c.offset, c.content ? content.data() : nullptr, c.length, c.size,
                                   &value, c.operation, c.type),
                  c.expected)
            << c.name;
        EXPECT_EQ(value, 99u) << c.name;
        EXPECT_TRUE(device->received.empty()) << c.name;
    }
    CardInfo closed = info;
    closed.handle = -1;
    EXPECT_EQ(Card_FileControl(&closed, "1234", 0, nullptr, 0, 16, nullptr, kFileOpCreate, 9), kCardErrBadArgument);
    EXPECT_EQ(Card_FileControl(nullptr, "1234", 0, nullptr, 0, 16, nullptr, kFileOpCreate, 9), kCardErrBadArgument);
}

TEST_F(CardFiles, StateRefusals) {
    Open(0x0230, 0x00);
    const Bytes content = Pattern(16);
    struct Case {
        const char* name;
        std::uint8_t rawState;
        bool positionFails;
        std::uint32_t operation;
        std::uint8_t type;
        CardResult expected;
        std::vector<Bytes> sequence;
    };
    // The expected commands show where each row stops. State 1 adds the position query before the
    // type is judged, so type 11 is refused there after two commands, but after one with raw state
    // 0x40. Type 11 passes in state 0 and command 3A in state 1, as later tests show.
    const std::vector<Case> cases = {
        {"state 2", 0xC0, false, kFileOpWrite, 9, kCardErrState, {kStateQuery}},
        {"state 1, position check fails", 0x80, true, kFileOpWrite, 9, kCardErrPosition, {kStateQuery, kPositionQuery}},
        {"type 11 in state 1", 0x80, false, kFileOpWrite, 11, kCardErrBadArgument, {kStateQuery, kPositionQuery}},
        {"type 11 in another state", 0x40, false, kFileOpWrite, 11, kCardErrBadArgument, {kStateQuery}},
        {"command 3A in state 0", 0x00, false, kFileOpCmd3A, 0, kCardErrState, {kStateQuery}},
    };
    for (const Case& c : cases) {
        Forget();
        card.SetState(c.rawState);
        if (c.positionFails) card.Once(kPositionQuery, Ok({0x3F, 0x00, 0x00, 0x00, 0x01, 0x00}));
        std::uint32_t value = 99;
        // Command 3A refuses an ID, content or a type before any traffic, so it must be called
        // without them to get as far as the state check. Its size argument carries the count, here
        // 5.
        const CardResult result = c.operation == kFileOpCmd3A
                                      ? Run(nullptr, 0, nullptr, 0, 5, c.operation, 0, &value)
                                      : Run("1234", 0, &content, 16, 0, c.operation, c.type, &value);
        EXPECT_EQ(result, c.expected) << c.name;
        EXPECT_EQ(Hex(SentApdus()), Hex(c.sequence)) << c.name;
        EXPECT_EQ(value, 99u) << c.name;
    }
    Forget();
    // When the state query itself fails, the card's status word becomes the result.
    card.Once(kStateQuery, Bytes{0x6F, 0x00});
    EXPECT_EQ(Run("1234", 0, &content, 16, 0, kFileOpWrite, 9, nullptr), 0x6F00);
}

TEST_F(CardFiles, OperationsAndWhatTheyReport) {
    Open(0x0230, 0x00);
    // Only the first 128 and the last four bytes reach the image; the four are fixed so that the
    // image can be spelled out below.
    const Bytes publicKey = [] {
        Bytes key = Pattern(256);
        key[252] = 0x00, key[253] = 0x01, key[254] = 0x00, key[255] = 0x01;
        return key;
    }();
    Bytes publicImage = {0x6E, 0x80};
    publicImage.insert(publicImage.end(), publicKey.begin(), publicKey.begin() + 128);
    publicImage.insert(publicImage.end(), {0x65, 0x04, 0x00, 0x01, 0x00, 0x01});
    const Bytes data500 = Pattern(500);
    const Bytes data16 = Pattern(16);

    struct Case {
        const char* name;
        const char* id;
        std::uint32_t offset;
        const Bytes* content;
        std::uint32_t size;
        // Flags are combined with the operation: kAccessFlagF0 turns the last access byte of a
        // type-8 file from 68 into F0.
        std::uint32_t operation;
        std::uint8_t type;
        // For key files this counts image bytes, not the bytes passed in: a 256-byte public key
        // reports 136. A create without content reports 0, and a key pair reports 136 + 330 = 466,
        // the sizes of its two files.
        std::uint32_t value;
        std::vector<Bytes> sequence; // after the state query
    };
    // Plain writes are split into chunks of at most 203 bytes: 500 bytes at offset 100 go out as
    // 203, 203 and 94 at offsets 100, 303 and 506. Type 11 is written with command 80 34 instead,
    // whose data length 21 is five leading bytes plus 16 of content. It is created with P2 0A, not
    // 0B, and its size 142 is 16 + 126. In a key pair the first ID becomes the type-6 file and the
    // second the type-7 file; both are created before 80 CE names them.
    const std::vector<Case> cases = {
        {"create type 6 with a public key", "1234", 0, &publicKey, 136, kFileOpCreate, 6, 136,
         {Create(0x06, {0xF0, 0xDF, 0xF0, 0x68}, 136), kSelect1234, UpdateBinary(0, publicImage, 0, 136)}},
        {"create type 9 without content", "1234", 0, nullptr, 0x200, kFileOpCreate, 9, 0,
         {Create(0x09, {0x00, 0xDF, 0x00, 0x68}, 0x200)}},
        {"create type 8 with access F0", "1234", 0, &data16, 0x20, kFileOpCreate | kAccessFlagF0, 8, 16,
         {Create(0x08, {0x00, 0xDF, 0x68, 0xF0}, 0x20), kSelect1234, UpdateBinary(0, data16, 0, 16)}},
        {"write 500 bytes to type 9 at 100", "1234", 100, &data500, 0, kFileOpWrite, 9, 500,
         {kSelect1234, UpdateBinary(100, data500, 0, 203), UpdateBinary(303, data500, 203, 203),
          UpdateBinary(506, data500, 406, 94)}},
        {"write type 11", "1234", 0, &data16, 0, kFileOpWrite, 11, 16,
         {kSelect1234, Concat({0x80, 0x34, 0x00, 0x00, 21, 0x12, 0x34, 0x00, 0x00, 16}, data16)}},
        {"create type 11 with content", "1234", 0, &data16, 16 + 126, kFileOpCreate, 11, 16,
         {Create(0x0A, {0x00, 0xDF, 0x68, 0x68}, 142), kSelect1234,
          Concat({0x80, 0x34, 0x00, 0x00, 21, 0x12, 0x34, 0x00, 0x00, 16}, data16)}},
        {"key pair", "ab01ab02", 0, nullptr, 0, kFileOpKeyPair, 0, 466,
         {Create(0x06, {0x68, 0xDF, 0x68, 0x68}, 136, {0xAB, 0x01}),
          Create(0x07, {0xF0, 0xDF, 0x68, 0x68}, 330, {0xAB, 0x02}),
          {0x80, 0xCE, 0x00, 0x01, 0x04, 0xAB, 0x01, 0xAB, 0x02}}},
    };
    for (const Case& c : cases) {
        Forget();
        std::uint32_t value = 99;
        const std::uint32_t length = c.content ? static_cast<std::uint32_t>(c.content->size()) : 0;
        EXPECT_EQ(Run(c.id, c.offset, c.content, length, c.size, c.operation, c.type, &value), kCardOk) << c.name;
        EXPECT_EQ(value, c.value) << c.name;
        std::vector<Bytes> expected = {kStateQuery};
        expected.insert(expected.end(), c.sequence.begin(), c.sequence.end());
        EXPECT_EQ(Hex(SentApdus()), Hex(expected)) << c.name;
    }
}

TEST_F(CardFiles, PrivateKeyWriteSendsTheImageInTwoChunks) {
    Open(0x0230, 0x00);
    const Bytes privateKey = Pattern(704);
    std::uint32_t value = 0;
    ASSERT_EQ(Run("1234", 0, &privateKey, 704, 0, kFileOpWrite, 7, &value), kCardOk);
    EXPECT_EQ(value, 330u);
    const std::vector<Bytes> apdus = SentApdus();
    // State query, select and two writes; the count must hold before the fixed indexes below are
    // used.
    ASSERT_EQ(apdus.size(), 4u);
    // What is written is the image, not the record: 70 40 is the tag and length of prime1.
    EXPECT_EQ(Hex(Bytes(apdus[2].begin(), apdus[2].begin() + 7)), Hex(Bytes{0x00, 0xD6, 0x00, 0x00, 203, 0x70, 0x40}));
    // The second write starts at offset 203 and carries the remaining 330 - 203 = 127 bytes.
    EXPECT_EQ(Hex(Bytes(apdus[3].begin(), apdus[3].begin() + 5)), Hex(Bytes{0x00, 0xD6, 0x00, 203, 127}));
}

TEST_F(CardFiles, CommandThreeAInStateOne) {
    Open(0x0230, 0x80);
    std::uint32_t value = 99;
    // The count travels as the single data byte FF, so 255 is the largest that fits; 0 and 256 are
    // refused as arguments.
    EXPECT_EQ(Run(nullptr, 0, nullptr, 0, 255, kFileOpCmd3A, 0, &value), kCardOk);
    EXPECT_EQ(value, 1u);
    EXPECT_EQ(Hex(SentApdus()),
              Hex(std::vector<Bytes>{kStateQuery, kPositionQuery, {0x80, 0x3A, 0x03, 0x00, 0x01, 0xFF}}));
}

TEST_F(CardFiles, CreateWhoseWriteFailsReportsTheWriteFailure) {
    Open(0x0230, 0x00);
    const Bytes data = Pattern(300);
    // Matches only the second chunk, at offset 203. The 300 bytes go out as 203 and 97, so the
    // failure comes after the first chunk was accepted, and those 203 bytes are not reported.
    card.Once({0x00, 0xD6, 0x00, 203}, Bytes{0x65, 0x81});
    std::uint32_t value = 99;
    EXPECT_EQ(Run("1234", 0, &data, 300, 400, kFileOpCreate, 9, &value), 0x6581);
    EXPECT_EQ(value, 99u);
    EXPECT_EQ(SentApdus()[1], Create(0x09, {0x00, 0xDF, 0x00, 0x68}, 400)) << "the file was created";
}

// The placement rule of type-8 files, one card per row.
struct PlacementCase {
    const char* name;
    std::uint16_t versionWord;
    std::uint16_t u; // GET DATA 09; 0: not asked
    std::uint32_t size;
    bool filler;
    CardResult expected;
    std::uint16_t fillerSize; // 0: no filler created
    // Filler size plus 14 plus the 16 content bytes, or just 16 without a filler. For u = 0x7000
    // the filler is 0x0FF2, and 0x0FF2 + 14 = 0x1000.
    std::uint32_t value;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// PlacementCase. Without it a failure would print the raw bytes of the struct.
void PrintTo(const PlacementCase& c, std::ostream* os) { *os << c.name; }

class CardPlacement : public CardFiles, public ::testing::WithParamInterface<PlacementCase> {};

// Where the rule applies, a file does not fit when u is below 0x7FF2 and u + size reaches 0x7FF2.
// With u = 0x7000, size 0x0FF1 gives 0x7FF1 and passes, while 0x0FF2 reaches the mark. With the
// filler flag, a filler of 0x7FF2 - u bytes is created first: 0x0FF2 for u = 0x7000 and 1 for u =
// 0x7FF1. At u = 0x7FF2 nothing is left to fill and the file is created directly.
TEST_P(CardPlacement, Rule) {
    const PlacementCase c = GetParam();
    Open(c.versionWord, 0x00);
    // Scripted even for versions without the rule; there the expected list lacks the query, so
    // sending it would fail the comparison.
    card.On(kPlacementQuery, Ok({static_cast<std::uint8_t>(c.u >> 8), static_cast<std::uint8_t>(c.u)}));
    const Bytes data = Pattern(16);
    std::uint32_t value = 99;
    const CardResult result =
        Run("1234", 0, &data, 16, c.size, kFileOpCreate | (c.filler ? kFillerFlag : 0), 8, &value);
    EXPECT_EQ(result, c.expected);
    EXPECT_EQ(value, c.expected == kCardOk ? c.value : 99u);

    std::vector<Bytes> expected = {c.versionWord == 0x0200 ? kStateQueryFirst : kStateQuery};
    if (c.u != 0) expected.push_back(kPlacementQuery);
    if (c.fillerSize != 0) {
        // The filler gets ID 3F03 and P2 00, and is created but neither selected nor written.
        expected.push_back(Create(0x00, {0x0F, 0x0F, 0x00, 0x00}, c.fillerSize, {0x3F, 0x03}));
    }
    if (c.expected == kCardOk) {
        expected.push_back(Create(0x08, {0x00, 0xDF, 0x68, 0x68}, static_cast<std::uint16_t>(c.size)));
        expected.push_back(kSelect1234);
        expected.push_back(UpdateBinary(0, data, 0, 16));
    }
    EXPECT_EQ(Hex(SentApdus()), Hex(expected));
}

INSTANTIATE_TEST_SUITE_P(
    Table, CardPlacement,
    ::testing::Values(
        PlacementCase{"no room, no filler", 0x0210, 0x7000, 0x0FF2, false, kCardErrPlacement, 0, 0},
        PlacementCase{"no room, filler makes it", 0x0210, 0x7000, 0x0FF2, true, kCardOk, 0x0FF2, 0x1000 + 16},
        PlacementCase{"exactly enough room", 0x0210, 0x7000, 0x0FF1, false, kCardOk, 0, 16},
        PlacementCase{"u too large for a filler", 0x0201, 0x7FF2, 0x0100, false, kCardOk, 0, 16},
        PlacementCase{"largest u with a filler", 0x0201, 0x7FF1, 0x0100, true, kCardOk, 0x0001, 0x000F + 16},
        PlacementCase{"2.3.0.0 has no rule", 0x0230, 0, 0x7000, false, kCardOk, 0, 16},
        PlacementCase{"2.0.0.0 without filler has no rule", 0x0200, 0, 0x7000, false, kCardOk, 0, 16}));

TEST_F(CardFiles, PlacementFailuresOfTheCard) {
    Open(0x0210, 0x00);
    const Bytes data = Pattern(16);
    card.Once(kPlacementQuery, Bytes{0x6A, 0x88});
    EXPECT_EQ(Run("1234", 0, &data, 16, 0x0FF2, kFileOpCreate | kFillerFlag, 8, nullptr), 0x6A88);
    card.Once(kPlacementQuery, Ok({0x70, 0x00}));
    // P2 is 00 for the filler and 08 for the file, so this prefix makes only the filler's create
    // fail.
    card.Once({0x80, 0xE0, 0x02, 0x00}, Bytes{0x6A, 0x84});
    Forget();
    EXPECT_EQ(Run("1234", 0, &data, 16, 0x0FF2, kFileOpCreate | kFillerFlag, 8, nullptr), 0x6A84);
    EXPECT_EQ(SentApdus().size(), 3u) << "the file is not created after the filler failed";
}

} // namespace
} // namespace vorn::testing
