/*
 * Runs Card_Execute against a scripted card and checks the returned code, the output and the exact
 * commands sent. The fixture opens a session and scripts successful selects; each test then sets
 * the card state and the answers it needs. A successful call queries the state, selects the file
 * and sends 80 32, with two further selects in between when the card is in state 1.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "card/card_execute.h"
#include "scripted_card.h"

namespace vorn::testing {
namespace {

const Bytes kSelectAb03 = {0x00, 0xA4, 0x02, 0x00, 0x02, 0xAB, 0x03};

class CardExecute : public CardTest {
protected:
    void SetUp() override {
        OpenCard(0x0205);
        card.On({0x00, 0xA4}, Ok());
    }
    Bytes request = {0x47, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14};
    Bytes ExecuteApdu() const { return Concat({0x80, 0x32, 0xAB, 0x03, 0x0F}, request); }
};

TEST_F(CardExecute, SequencesByCardState) {
    struct Case {
        const char* name;
        std::uint8_t rawState;
        std::vector<Bytes> sequence;
        CardResult expected;
    };
    const std::vector<Case> cases = {
        {"state 0", 0x00, {kStateQuery, kSelectAb03, ExecuteApdu()}, kCardOk},
        {"state 1 selects the work directory", 0x85,
         {kStateQuery, kSelectMf, kSelectWorkDf, kSelectAb03, ExecuteApdu()}, kCardOk},
        {"state 2 refuses", 0xC1, {kStateQuery}, kCardErrState},
        {"other state runs as state 0", 0x30, {kStateQuery, kSelectAb03, ExecuteApdu()}, kCardOk},
    };
    // The first byte, 00, is a status of its own, 11 22 33 is the output and 90 00 the card's
    // status word, so a successful row must report 3 bytes.
    card.On({0x80, 0x32}, Bytes{0x00, 0x11, 0x22, 0x33, 0x90, 0x00});
    for (const Case& c : cases) {
        // Sequences are compared whole, so commands logged by an earlier row must be dropped
        // first.
        Forget();
        card.SetState(c.rawState);
        std::uint8_t out[250];
        std::uint32_t length = 99;
        EXPECT_EQ(Card_Execute(&info, "ab03", request.data(), 15, out, sizeof out, &length), c.expected) << c.name;
        EXPECT_EQ(Hex(SentApdus()), Hex(c.sequence)) << c.name;
        if (c.expected == kCardOk) {
            EXPECT_EQ(length, 3u);
            EXPECT_EQ(Bytes(out, out + 3), (Bytes{0x11, 0x22, 0x33}));
        }
    }
}

TEST_F(CardExecute, ResultsAndOutputLength) {
    card.SetState(0x00);
    struct Case {
        const char* name;
        Bytes answer;
        std::uint32_t capacity;
        CardResult expected;
        std::uint32_t length; // 99: untouched
    };
    // A nonzero leading byte becomes the result shifted left by 16 bits, so 84 gives 0x840000,
    // with length 0. With 4 output bytes and room for 3, the length still reports 4. A bare status
    // word is returned as it is and leaves the length alone.
    const Case cases[] = {
        {"program status 84", {0x84, 0x90, 0x00}, 250, 0x840000, 0},
        {"output too large", {0x00, 1, 2, 3, 4, 0x90, 0x00}, 3, kCardErrBufferTooSmall, 4},
        {"card status word", {0x6A, 0x86}, 250, 0x6A86, 99},
    };
    for (const Case& c : cases) {
        card.Once({0x80, 0x32}, c.answer);
        std::uint8_t out[250];
        std::uint32_t length = 99;
        EXPECT_EQ(Card_Execute(&info, "ab03", request.data(), 15, out, c.capacity, &length), c.expected) << c.name;
        EXPECT_EQ(length, c.length) << c.name;
    }
    card.Once(kSelectAb03, Bytes{0x6A, 0x82});
    // Forget empties the log but leaves the answer scripted above in place. The select fails, so
    // 80 32 must not follow.
    Forget();
    std::uint8_t out[8];
    EXPECT_EQ(Card_Execute(&info, "ab03", request.data(), 15, out, sizeof out, nullptr), 0x6A82);
    EXPECT_EQ(Hex(SentApdus()), Hex(std::vector<Bytes>{kStateQuery, kSelectAb03}));
}

TEST_F(CardExecute, ReservedIdsAreNotCheckedHere) {
    card.SetState(0x00);
    card.On({0x80, 0x32}, Ok({0x00}));
    std::uint8_t out[8];
    EXPECT_EQ(Card_Execute(&info, "3f00", nullptr, 0, out, sizeof out, nullptr), kCardOk);
    // Null input of length 0 is accepted, and the command still carries a length byte of 00.
    EXPECT_EQ(SentApdus().back(), (Bytes{0x80, 0x32, 0x3F, 0x00, 0x00}));
}

TEST_F(CardExecute, BadArgumentsGive2) {
    card.SetState(0x00);
    const Bytes big(251, 0);
    CardInfo closed = info;
    closed.handle = -1;
    struct Case {
        const char* name;
        const CardInfo* record;
        const char* fileId;
        std::uint32_t inputLength;
        // A wrong length or a backslash in the ID is refused before any traffic, but a bad digit
        // costs one state query.
        std::size_t apdusSent;
    };
    const Case cases[] = {
        {"3 characters", &info, "ab0", 0, 0},
        {"5 characters", &info, "ab034", 0, 0},
        {"backslash", &info, "a\\03", 0, 0},
        {"no file ID", &info, nullptr, 0, 0},
        {"input of 251 bytes", &info, "ab03", 251, 0},
        {"no session", &closed, "ab03", 0, 0},
        {"no record", nullptr, "ab03", 0, 0},
        {"not hexadecimal, found after the state query", &info, "abGG", 0, 1},
    };
    for (const Case& c : cases) {
        Forget();
        std::uint8_t out[8];
        EXPECT_EQ(Card_Execute(c.record, c.fileId, big.data(), c.inputLength, out, sizeof out, nullptr),
                  kCardErrBadArgument)
            << c.name;
        EXPECT_EQ(SentApdus().size(), c.apdusSent) << c.name;
    }
}

} // namespace
} // namespace vorn::testing
