/*
 * Tests the layer that carries commands to the card: raw transmission, commands that derive their
 * own length, device requests, selects and the state query. The tests script one answer, make one
 * call, and check how response bytes or a lost link turn into a result and what is reported as
 * length. Calls on a closed session or with bad lengths must leave the device without traffic. The
 * last part reopens a card per row, since the way a state byte is reduced depends on the card's
 * version.
 */
#include <gtest/gtest.h>

#include "card/card_exchange.h"
#include "card/card_select.h"
#include "card/card_session.h"
#include "card/card_state.h"
#include "scripted_card.h"

namespace vorn::testing {
namespace {

// Version word 0x0205 is a later card, so state queries here use kStateQuery and not the
// first-generation form.
class CardExchange : public CardTest {
protected:
    void SetUp() override { OpenCard(0x0205); }
};

const std::uint8_t kSelect1234[2] = {0x12, 0x34};
const Bytes kSelect1234Apdu = {0x00, 0xA4, 0x02, 0x00, 0x02, 0x12, 0x34};

// Five bytes are the bare header and 255 is the upper limit. The buffer really is 256 bytes long,
// so the longest case is refused for its length argument alone.
TEST_F(CardExchange, TransmitRefusesApduLengthsOutside5To255WithoutTraffic) {
    std::uint8_t apdu[256] = {0x00, 0xA4, 0x00, 0x00, 0x00};
    std::uint8_t response[16];
    for (const std::uint32_t length : {0u, 4u, 256u}) {
        std::uint32_t n = sizeof response;
        EXPECT_EQ(Card_Transmit(info, apdu, length, response, &n), kCardErrBadArgument) << length;
    }
    std::uint32_t n = sizeof response;
    EXPECT_EQ(Card_Transmit(info, apdu, 5, nullptr, &n), kCardErrBadArgument);
    EXPECT_EQ(Card_Transmit(info, apdu, 5, response, nullptr), kCardErrBadArgument);
    EXPECT_TRUE(device->received.empty());
}

// The last two response bytes form the result, high byte first: 6A 82 is 0x6A82, or 27266. 9000
// alone becomes success, and data in front of it does not matter to a select.
TEST_F(CardExchange, StatusWordsBecomeResults) {
    struct Case {
        const char* name;
        std::optional<Bytes> response;
        CardResult expected;
    };
    // An empty response and a missing one differ: the first arrived without a status word, the
    // second means the link failed.
    const Case cases[] = {
        {"file not found", Bytes{0x6A, 0x82}, 27266},
        {"data then 9000", Bytes{0x01, 0x02, 0x03, 0x90, 0x00}, kCardOk},
        {"61 10 is a failure, no GET RESPONSE", Bytes{0x61, 0x10}, 0x6110},
        {"6C 05 is a failure, no resend", Bytes{0x6C, 0x05}, 0x6C05},
        {"90 01 is not success", Bytes{0x90, 0x01}, 0x9001},
        {"one byte has no status word", Bytes{0x90}, kCardErrNoStatusWord},
        {"empty response", Bytes{}, kCardErrNoStatusWord},
        {"link failure", std::nullopt, kCardErrLink},
    };
    for (const Case& c : cases) {
        Forget();
        card.Once(kSelect1234Apdu, c.response);
        EXPECT_EQ(Card_SelectEf(info, kSelect1234), c.expected) << c.name;
        // Exactly one command per case shows that 61 and 6C answers trigger no follow-up.
        EXPECT_EQ(Hex(SentApdus()), Hex(std::vector<Bytes>{kSelect1234Apdu})) << c.name;
    }
}

// Card_Command takes no length and works it out from the fifth byte: 2 + 5 = 7, so the trailing EE
// bytes stay behind. A caller must supply at least that many bytes.
TEST_F(CardExchange, CommandSendsP3PlusFiveBytesOnly) {
    const std::uint8_t apdu[] = {0x80, 0x10, 0x00, 0x00, 0x02, 0xAA, 0xBB, 0xEE, 0xEE};
    card.On({0x80, 0x10}, Ok());
    EXPECT_EQ(Card_Command(info, apdu), kCardOk);
    EXPECT_EQ(Hex(SentApdus()), Hex(std::vector<Bytes>{{0x80, 0x10, 0x00, 0x00, 0x02, 0xAA, 0xBB}}));
}

TEST_F(CardExchange, TransmitReportsTheTrueLengthWhenTheCapacityIsTooSmall) {
    const Bytes twelve = Ok({1, 2, 3, 4, 5, 6, 7, 8, 9, 10});
    card.On({0x80, 0x20}, twelve);
    const std::uint8_t apdu[] = {0x80, 0x20, 0x00, 0x00, 0x00};
    std::uint8_t response[16] = {};
    // The capacity has to cover the status word too. Ten would hold the data, but the response is
    // 10 + 2 = 12 bytes, so nothing is copied and n comes back as 12.
    std::uint32_t n = 10;
    EXPECT_EQ(Card_Transmit(info, apdu, sizeof apdu, response, &n), kCardErrBufferTooSmall);
    EXPECT_EQ(n, 12u);
    EXPECT_EQ(response[0], 0) << "nothing copied with 17";
    n = 12;
    EXPECT_EQ(Card_Transmit(info, apdu, sizeof apdu, response, &n), kCardOk);
    EXPECT_EQ(n, 12u);
    EXPECT_EQ(Bytes(response, response + 12), twelve);
}

// The length is written when there are answer bytes and somewhere to report them: an empty answer
// leaves it alone even on success, and a capacity that is too small reports the true 3.
TEST_F(CardExchange, DeviceRequestCapacities) {
    struct Case {
        const char* name;
        std::optional<Bytes> answer;
        std::uint32_t capacity;
        bool withOutput;
        CardResult expected;
        std::uint32_t length; // 99: left untouched
    };
    const Case cases[] = {
        {"empty answer, capacity 0", Bytes{}, 0, false, kCardOk, 99},
        {"3 bytes, capacity 0", Bytes{1, 2, 3}, 0, true, kCardErrBufferTooSmall, 3},
        {"3 bytes, capacity 3", Bytes{1, 2, 3}, 3, true, kCardOk, 3},
        {"3 bytes, no output", Bytes{1, 2, 3}, 3, false, kCardErrBadArgument, 99},
        {"link failure", std::nullopt, 8, true, kCardErrLink, 99},
    };
    for (const Case& c : cases) {
        Forget();
        card.deviceAnswers[7] = c.answer;
        std::uint8_t output[8] = {};
        std::uint32_t length = 99;
        const std::uint8_t data = 0x5C;
        EXPECT_EQ(Card_DeviceRequest(info, 7, &data, 1, c.withOutput ? output : nullptr, c.capacity, &length),
                  c.expected)
            << c.name;
        EXPECT_EQ(length, c.length) << c.name;
        if (c.expected == kCardOk && c.length == 3) {
            EXPECT_EQ(Bytes(output, output + 3), (Bytes{1, 2, 3}));
        }
        // Holds for the missing output as well, so that error is found after the request has gone
        // out. Stopping here also keeps the indexing below valid.
        ASSERT_EQ(SentRequests().size(), 1u) << c.name;
        EXPECT_EQ(SentRequests()[0].requestValue, 7);
        EXPECT_EQ(SentRequests()[0].data, Bytes{0x5C});
    }
}

TEST_F(CardExchange, EveryPrimitiveRefusesARecordWhoseSessionEnded) {
    // Copied before closing, so it keeps the old handle while Card_Close sets the one in info to
    // -1. Both must be refused: the check cannot rest on -1 alone.
    CardInfo stale = info;
    ASSERT_EQ(Card_Close(&info), kCardOk);
    EXPECT_EQ(info.handle, -1);
    Forget();
    const std::uint8_t apdu[] = {0x00, 0xA4, 0x00, 0x00, 0x00};
    std::uint8_t response[16];
    std::uint32_t n = sizeof response;
    std::uint8_t state = 0;
    for (const CardInfo& record : {info, stale}) {
        EXPECT_FALSE(Slot_CheckSession(record));
        EXPECT_EQ(Card_Transmit(record, apdu, sizeof apdu, response, &n), kCardErrBadArgument);
        EXPECT_EQ(Card_Command(record, apdu), kCardErrBadArgument);
        EXPECT_EQ(Card_DeviceRequest(record, 4, nullptr, 0, response, sizeof response, &n), kCardErrBadArgument);
        EXPECT_EQ(Card_GetState(record, &state), kCardErrBadArgument);
        EXPECT_EQ(Card_SelectMf(record), kCardErrBadArgument);
    }
    EXPECT_TRUE(device->received.empty());
}

// The same identifier selects through 00 or 02 in the third byte, depending on the call. The work
// directory takes two commands, master file first.
TEST_F(CardExchange, SelectsSendTheirApdus) {
    card.On({0x00, 0xA4}, Ok());
    const std::uint8_t df[2] = {0x3F, 0x04};
    EXPECT_EQ(Card_SelectMf(info), kCardOk);
    EXPECT_EQ(Card_SelectDf(info, df), kCardOk);
    EXPECT_EQ(Card_SelectEf(info, df), kCardOk);
    EXPECT_EQ(Card_SelectWorkDf(info), kCardOk);
    const std::vector<Bytes> expected = {kSelectMf,
                                         {0x00, 0xA4, 0x00, 0x00, 0x02, 0x3F, 0x04},
                                         {0x00, 0xA4, 0x02, 0x00, 0x02, 0x3F, 0x04},
                                         kSelectMf,
                                         kSelectWorkDf};
    EXPECT_EQ(Hex(SentApdus()), Hex(expected));
}

// The work directory is not tried after a failed first select, and the card's status is returned.
TEST_F(CardExchange, SelectWorkDfStopsWhenTheMasterFileCannotBeSelected) {
    card.On(kSelectMf, Bytes{0x6A, 0x82});
    EXPECT_EQ(Card_SelectWorkDf(info), 0x6A82);
    EXPECT_EQ(SentApdus().size(), 1u);
}

TEST_F(CardExchange, GetStateFailures) {
    std::uint8_t state = 0xEE;
    card.Once(kStateQuery, Bytes{0x6A, 0x81});
    EXPECT_EQ(Card_GetState(info, &state), 0x6A81);
    // Success without a state byte must still count as a failure, and the caller's variable must
    // keep its value.
    card.Once(kStateQuery, Ok());
    EXPECT_NE(Card_GetState(info, &state), kCardOk) << "9000 without the state byte";
    EXPECT_EQ(state, 0xEE);
    CardInfo old = info;
    // The version comes from the record, so a value below 0x00020000 is refused without asking the
    // card.
    old.version = 0x0001FFFF;
    Forget();
    EXPECT_EQ(Card_GetState(old, &state), kCardErrBadArgument);
    EXPECT_TRUE(device->received.empty());
}

// State reductions: one card per row, so the version comes from its answer to reset.
struct StateCase {
    std::uint16_t versionWord;
    std::uint8_t raw;
    std::uint8_t state;
};

// The byte is cast to int because a stream would otherwise print it as a character.
void PrintTo(const StateCase& c, std::ostream* os) {
    *os << "version word " << std::hex << c.versionWord << ", byte " << int(c.raw);
}

class CardStateReduction : public CardTest, public ::testing::WithParamInterface<StateCase> {};

TEST_P(CardStateReduction, ReducesTheStateByteByVersion) {
    const StateCase c = GetParam();
    OpenCard(c.versionWord);
    card.SetState(c.raw);
    std::uint8_t state = 0xEE;
    ASSERT_EQ(Card_GetState(info, &state), kCardOk);
    EXPECT_EQ(state, c.state);
    // The query must match the version as well; a right answer to the wrong question would fail
    // here.
    const Bytes query = c.versionWord == 0x0200 ? kStateQueryFirst : kStateQuery;
    EXPECT_EQ(Hex(SentApdus()), Hex(std::vector<Bytes>{query}));
}

// Version word 0x0200 returns the byte unchanged. Later versions drop the low nibble, then map
// 0x80 to 1 and 0xC0 to 2; other values stay as they are, so 0x8F gives 1, 0x07 gives 0, 0x45
// gives 0x40 and 0xF1 gives 0xF0.
INSTANTIATE_TEST_SUITE_P(Table, CardStateReduction,
                         ::testing::Values(StateCase{0x0200, 0x81, 0x81}, StateCase{0x0200, 0xC3, 0xC3},
                                           StateCase{0x0200, 0x00, 0x00}, StateCase{0x0205, 0x81, 1},
                                           StateCase{0x0205, 0x8F, 1}, StateCase{0x0205, 0xC3, 2},
                                           StateCase{0x0205, 0x07, 0}, StateCase{0x0205, 0x45, 0x40},
                                           StateCase{0x0230, 0x80, 1}, StateCase{0x0201, 0xF1, 0xF0}));

} // namespace
} // namespace vorn::testing
