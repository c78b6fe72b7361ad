/*
 * Tests presenting a secret to the card with Card_Verify and asking about it with
 * Card_CheckVerified. Card_Verify first reads the card's state, and that state and the key
 * reference decide which selects and VERIFY commands follow. The tests script the state and the
 * answers, then compare the full list of APDUs sent, so a missing, extra or reordered command
 * fails. The fixture accepts every VERIFY and SELECT by default, and tests add rules on top for
 * refusals.
 */
#include <gtest/gtest.h>

#include <algorithm>

#include "card/card_verify.h"
#include "scripted_card.h"

namespace vorn::testing {
namespace {

const Bytes kAccessCode = {'1', '2', '3', '4', '5', '6', '7', '8'};

// Gives 24 different bytes, A0 to B7, so that each eight-byte part is recognisable and a swapped
// part shows up in the comparison.
Bytes TripleKey() {
    Bytes key;
    for (std::uint8_t i = 0; i < 24; ++i) key.push_back(static_cast<std::uint8_t>(0xA0 + i));
    return key;
}

// Builds the expected VERIFY: a five-byte header and the eight secret bytes starting at from. For
// the triple key, from = 8 gives A8 to AF. The secret must hold at least from + 8 bytes.
Bytes Verify(std::uint8_t p2, const Bytes& secret, std::size_t from = 0) {
    // Sized first: GCC 12 at -O2 reports an insert after a braced list as out of bounds.
    Bytes apdu = {0x00, 0x20, 0x00, p2, 0x08};
    apdu.resize(13);
    std::copy(secret.begin() + static_cast<long>(from), secret.begin() + static_cast<long>(from + 8), apdu.begin() + 5);
    return apdu;
}

class CardVerify : public CardTest {
protected:
    void SetUp() override {
        OpenCard(0x0205);
        // Later rules win, so a test can override these two with a longer prefix or a different
        // answer.
        card.On({0x00, 0x20}, Ok());
        card.On({0x00, 0xA4}, Ok());
    }
};

TEST_F(CardVerify, SequencesByCardState) {
    const Bytes key = TripleKey();
    // The triple key is sent as three commands, each with its own reference in P2.
    const Bytes bb = Verify(0xBB, key, 0), cc = Verify(0xCC, key, 8), dd = Verify(0xDD, key, 16);
    const Bytes aa = Verify(0xAA, kAccessCode);
    struct Case {
        const char* name;
        // The byte as the card sends it; the state it stands for is in the row's name. 0x00 and
        // 0x01 are both state 0, 0x80 and 0x81 both state 1.
        std::uint8_t rawState;
        std::uint32_t keyReference;
        std::uint8_t verifiedAnswer;
        std::vector<Bytes> sequence;
        CardResult expected;
    };
    // In state 1 the access code is checked under the master file, and the work DF is selected
    // again afterwards even if nothing had to be verified. The triple key is presented once under
    // each of the two. Its rows answer 06, yet expect no verified query: that shortcut exists only
    // for the access code.
    const std::vector<Case> cases = {
        {"state 0, already verified", 0x00, kKeyRefAccessCode, 0x06, {kStateQuery, kVerifiedQuery}, kCardOk},
        {"state 0, not verified", 0x01, kKeyRefAccessCode, 0x00, {kStateQuery, kVerifiedQuery, aa}, kCardOk},
        {"state 1, not verified", 0x81, kKeyRefAccessCode, 0x00,
         {kStateQuery, kSelectMf, kVerifiedQuery, aa, kSelectWorkDf}, kCardOk},
        {"state 1, already verified", 0x81, kKeyRefAccessCode, 0x06,
         {kStateQuery, kSelectMf, kVerifiedQuery, kSelectWorkDf}, kCardOk},
        {"state 2 refuses", 0xC0, kKeyRefAccessCode, 0x00, {kStateQuery}, kCardErrState},
        {"other state sends nothing", 0x45, kKeyRefAccessCode, 0x00, {kStateQuery}, kCardOk},
        {"state 0, triple key", 0x00, kKeyRefTripleKey, 0x06, {kStateQuery, bb, cc, dd}, kCardOk},
        {"state 1, triple key twice", 0x80, kKeyRefTripleKey, 0x06,
         {kStateQuery, kSelectMf, bb, cc, dd, kSelectWorkDf, bb, cc, dd}, kCardOk},
    };
    for (const Case& c : cases) {
        Forget();
        card.SetState(c.rawState);
        // Adds a rule each round; the newest one wins, so the previous row's answer no longer
        // counts.
        card.On(kVerifiedQuery, Ok({c.verifiedAnswer}));
        const Bytes& secret = c.keyReference == kKeyRefTripleKey ? key : kAccessCode;
        EXPECT_EQ(Card_Verify(&info, secret.data(), static_cast<std::uint32_t>(secret.size()), c.keyReference),
                  c.expected)
            << c.name;
        EXPECT_EQ(Hex(SentApdus()), Hex(c.sequence)) << c.name;
    }
}

TEST_F(CardVerify, FailuresStopTheSequenceAndKeepTheCardsStatusWord) {
    const Bytes key = TripleKey();
    struct Case {
        const char* name;
        std::uint32_t keyReference;
        Bytes failingPrefix;
        Bytes failure;
        std::size_t apdusSent;
    };
    // The counts include the failing command. A refused CC part follows the state query and BB,
    // which makes 3, and DD is not sent.
    const Case cases[] = {
        {"refused access code", kKeyRefAccessCode, {0x00, 0x20, 0x00, 0xAA}, {0x69, 0x83}, 3},
        {"second triple-key part refused", kKeyRefTripleKey, {0x00, 0x20, 0x00, 0xCC}, {0x69, 0x82}, 3},
        {"state query refused", kKeyRefAccessCode, kStateQuery, {0x6A, 0x88}, 1},
    };
    for (const Case& c : cases) {
        Forget();
        card.SetState(0x00);
        card.On(kVerifiedQuery, Ok({0x00}));
        // Once rules are tried before On rules, so this failure wins even over the state answer
        // set just above.
        card.Once(c.failingPrefix, c.failure);
        const Bytes& secret = c.keyReference == kKeyRefTripleKey ? key : kAccessCode;
        EXPECT_EQ(Card_Verify(&info, secret.data(), static_cast<std::uint32_t>(secret.size()), c.keyReference),
                  c.failure[0] << 8 | c.failure[1])
            << c.name;
        EXPECT_EQ(SentApdus().size(), c.apdusSent) << c.name;
    }
}

TEST_F(CardVerify, StateOneStopsWhenTheMasterFileCannotBeSelected) {
    card.SetState(0x81);
    // Only the master file select fails; selecting the work DF would still succeed, so the
    // comparison below would reveal a sequence that carried on.
    card.On(kSelectMf, Bytes{0x6A, 0x82});
    EXPECT_EQ(Card_Verify(&info, kAccessCode.data(), 8, kKeyRefAccessCode), 0x6A82);
    EXPECT_EQ(Hex(SentApdus()), Hex(std::vector<Bytes>{kStateQuery, kSelectMf}));
}

TEST_F(CardVerify, BadArgumentsGive2WithoutTraffic) {
    const Bytes key = TripleKey();
    // A copy without a handle, otherwise identical to the open record.
    CardInfo closed = info;
    closed.handle = -1;
    struct Case {
        const char* name;
        const CardInfo* record;
        const std::uint8_t* secret;
        std::uint32_t length;
        std::uint32_t keyReference;
    };
    // Each non-null secret points at the 24-byte key, so both lengths used here stay inside the
    // buffer.
    const Case cases[] = {
        {"access code of 24 bytes", &info, key.data(), 24, kKeyRefAccessCode},
        {"triple key of 8 bytes", &info, key.data(), 8, kKeyRefTripleKey},
        {"unknown key reference", &info, key.data(), 8, 0xA3},
        {"no secret", &info, nullptr, 8, kKeyRefAccessCode},
        {"no session", &closed, key.data(), 8, kKeyRefAccessCode},
        {"no record", nullptr, key.data(), 8, kKeyRefAccessCode},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Card_Verify(c.record, c.secret, c.length, c.keyReference), kCardErrBadArgument) << c.name;
    }
    EXPECT_TRUE(device->received.empty());
}

TEST_F(CardVerify, CheckVerifiedReadsTheVerifiedState) {
    struct Case {
        const char* name;
        // No value means the link fails, which is different from an answer without data.
        std::optional<Bytes> answer;
        CardResult expected;
    };
    const Case cases[] = {
        {"06 means verified", Ok({0x06}), kCardOk},
        {"anything else is not verified", Ok({0x07}), kStatusNotVerified},
        {"status word is returned", Bytes{0x6A, 0x88}, 0x6A88},
        {"9000 without the state byte", Ok(), kCardErrUnusableData},
        {"link failure", std::nullopt, kCardErrLink},
    };
    for (const Case& c : cases) {
        card.Once(kVerifiedQuery, c.answer);
        EXPECT_EQ(Card_CheckVerified(info, kKeyRefAccessCode), c.expected) << c.name;
    }
    Forget();
    // The verified query covers only the access code, so the triple key is refused without asking
    // the card.
    EXPECT_EQ(Card_CheckVerified(info, kKeyRefTripleKey), kCardErrBadArgument);
    EXPECT_TRUE(device->received.empty());
}

} // namespace
} // namespace vorn::testing
