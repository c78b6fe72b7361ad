/*
 * Runs Card_Control against a scripted card and checks, for each control code tried, which card
 * versions and states admit it, what comes back and what traffic it causes. A table drives most
 * codes through one parameterised test: open a card of the given version and raw state, make the
 * call, then compare result, length, output and the ordered list of APDUs and device requests.
 * Codes that change the session record or write to the card have tests of their own. Expected
 * traffic matters even for refusals, because some are decided from the arguments and others after
 * a state query or a finished command.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "card/card_control.h"
#include "card/card_session.h"
#include "scripted_card.h"

namespace vorn::testing {
namespace {

// Code 38 hands these bytes back in card order, unlike the two-byte items, which come back
// reversed.
const Bytes kGusn = {0x47, 0x55, 0x53, 0x4E, 0x00, 0x01, 0x02, 0x03};

// The fifth byte is the number of bytes wanted, and one zero byte follows whatever that number is,
// so the command is six bytes long in every case.
Bytes GetData(std::uint8_t item, std::uint8_t le) { return {0x80, 0xCA, item, 0x00, le, 0x00}; }

// Everything a device received, in order: "A:" APDUs and "R<wValue>:" device requests.
std::vector<std::string> Traffic(const FakeDevice& device) {
    std::vector<std::string> out;
    // Both kinds go into one list, so a device request sent before an APDU instead of after it
    // fails the comparison.
    for (const FakeMessage& m : device.received) {
        out.push_back(m.deviceRequest ? "R" + std::to_string(m.requestValue) + ":" + Hex(m.data) : "A:" + Hex(m.data));
    }
    return out;
}

std::string A(const Bytes& apdu) { return "A:" + Hex(apdu); }
// The default of eight zero bytes is what a request carries when the control code gives it no
// argument of its own.
std::string R(int value, const Bytes& data = Bytes(8, 0)) { return "R" + std::to_string(value) + ":" + Hex(data); }

// Flattening to one string makes a failed comparison print both complete sequences.
std::string Joined(const std::vector<std::string>& list) {
    std::string out;
    for (const std::string& s : list) out += s + " | ";
    return out;
}

// A card that answers every control code's commands.
class CardControl : public CardTest {
protected:
    // Sets up standing answers broad enough that a code fails through its own checks and not for
    // want of an answer. Broad prefixes are registered first and exact commands after them.
    void Open(std::uint16_t versionWord, std::uint8_t rawState) {
        OpenCard(versionWord);
        card.SetState(rawState);
        card.On({0x00, 0xA4}, Ok());
        // Code 50 turns the text ab03 into this identifier. Of the twelve answer bytes it reports
        // byte 9 and the swapped last two: 03 AB 77, an unwritten byte, 02 01.
        card.On({0x00, 0xA4, 0x02, 0x00, 0x02, 0xAB, 0x03},
                Ok({0, 0, 0, 0, 0, 0, 0, 0, 0, 0x77, 0x01, 0x02}));
        card.On(GetData(0x02, 8), Ok(kGusn));
        // Code 49 reverses these two bytes to CD AB.
        card.On(GetData(0x03, 2), Ok({0xAB, 0xCD}));
        // Code 41 reverses them to 34 12, but asks for the state first and goes on only in state
        // 0. When state 1 is refused, the state byte 01 is left in the output while the length
        // stays untouched.
        card.On(GetData(0x08, 2), Ok({0x12, 0x34}));
        // Codes 43 and 44 both read all eight bytes. Code 43 returns 1 2 3 4; code 44 returns the
        // second half with its first pair swapped, 6 5 7 8.
        card.On(GetData(0x0A, 8), Ok({1, 2, 3, 4, 5, 6, 7, 8}));
        // Read high byte first this is 0x5A000000, or 1509949440 seconds, which falls exactly 24
        // minutes past an hour. Code 45 therefore begins with the 32-bit values 0 and 24. The
        // table compares the first 8 of its 36 bytes.
        card.On(GetData(0x0B, 4), Ok({0x5A, 0x00, 0x00, 0x00}));
        card.On(GetData(0x04, 6), Ok({0x3F, 0x00, 0x00, 0x00, 0x00, 0x00}));
        card.On({0x80, 0x3A}, Ok());
        // Used by code 46. With capacity 8 the command still runs on the card before the nine
        // bytes are found not to fit, so that refusal does not mean nothing happened.
        card.On({0x80, 0x3A, 0x00}, Ok({9, 8, 7, 6, 5, 4, 3, 2, 1}));
        card.On({0x80, 0xE0}, Ok());
        card.On({0x00, 0xD6}, Ok());
        // Codes 65 and 66 send request 7 with 00 and AA respectively. Code 65 is offered in state
        // 0 at version word 0x0230 but not at 0x0205, and in state 1 at 0x0205 but not at 0x0204;
        // the first generation is refused after its state query.
        card.deviceAnswers[7] = Bytes{0x55, 0x66};
    }
};

struct ControlCase {
    const char* name;
    std::uint16_t versionWord;
    std::uint8_t rawState;
    std::uint32_t code;
    Bytes input;
    std::uint32_t capacity;
    CardResult expected;
    std::uint32_t length; // the caller's output length afterwards (99: untouched)
    Bytes output;         // the first output bytes afterwards
    // Empty when the call must be refused before it touches the device.
    std::vector<std::string> traffic;
};

// GoogleTest finds this by argument lookup and prints the case name on failure instead of the raw
// bytes of the struct.
void PrintTo(const ControlCase& c, std::ostream* os) { *os << c.name; }

class CardControlCodes : public CardControl, public ::testing::WithParamInterface<ControlCase> {};

// One body for the whole table, with a newly opened card for each row because version and state
// differ.
TEST_P(CardControlCodes, GateResultAndTraffic) {
    const ControlCase c = GetParam();
    Open(c.versionWord, c.rawState);
    std::uint8_t out[64];
    std::memset(out, 0xEE, sizeof out);
    std::uint32_t length = 99;
    // An empty input is passed as a null pointer with size 0, which is how codes without input are
    // called.
    EXPECT_EQ(Card_Control(&info, c.code, c.input.empty() ? nullptr : c.input.data(),
                           static_cast<std::uint32_t>(c.input.size()), out, c.capacity, &length),
              c.expected);
    EXPECT_EQ(length, c.length);
    EXPECT_EQ(Hex(Bytes(out, out + c.output.size())), Hex(c.output));
    // Checks the first byte beyond both the capacity and the prefix compared above. With capacity
    // 0 and one compared byte that is out[1]. Rows must stay below the 64 bytes of out.
    EXPECT_EQ(out[std::max<std::size_t>(c.capacity, c.output.size())], 0xEE) << "written past the capacity";
    EXPECT_EQ(Joined(Traffic(*device)), Joined(c.traffic));
}

// A card with version word 0x0200 is asked for item 06, later ones for item 07. The first form is
// answered with the raw byte, so 0x81 stays 0x81; later cards have it reduced to 1.
const Bytes kStateFirst = {0x80, 0xCA, 0x06, 0x00, 0x01, 0x00};
const Bytes kState = {0x80, 0xCA, 0x07, 0x00, 0x01, 0x00};
const Bytes kMf = {0x00, 0xA4, 0x00, 0x00, 0x02, 0x3F, 0x00};
// Codes 46, 47 and 51 select the master file and then this directory between the state query and
// their own command.
const Bytes kWork = {0x00, 0xA4, 0x00, 0x00, 0x02, 0x00, 0x01};
const Bytes kFour = {0xA1, 0xA2, 0xA3, 0xA4};
const Bytes kThirteen(13, 0x3C);
const Bytes kNone = {};
// An expected output of one EE means the first byte was left as it was.
const Bytes kEE = {0xEE};

// Neighbouring rows differ in one condition, so a failing row points at the check that moved.
// Capacity is tested at different moments: code 43 with 3 bytes is refused without traffic, while
// code 38 with 4 bytes is refused after the card has answered. Refusal results differ too: on the
// first generation codes 39 and 41 give a bad argument, 43 and 44 give not offered. The last rows
// probe the numbers beside the valid ranges.
INSTANTIATE_TEST_SUITE_P(
    Table, CardControlCodes,
    ::testing::Values(
        ControlCase{"4: device request 4", 0x0205, 0, 4, kNone, 0, kCardOk, 0, kNone, {R(4)}},
        ControlCase{"8: LED off is request 5", 0x0205, 0, 8, kNone, 0, kCardOk, 0, kNone, {R(5)}},
        ControlCase{"40: blink with an argument", 0x0205, 0, 40, {0x03}, 0, kCardOk, 0, kNone, {R(6, {0x03})}},
        ControlCase{"40: without input", 0x0205, 0, 40, kNone, 0, kCardOk, 0, kNone, {R(4)}},
        ControlCase{"37: first generation selects MF", 0x0200, 0x81, 37, kNone, 1, kCardOk, 1, {0x81},
                    {A(kMf), A(kStateFirst)}},
        ControlCase{"37: later cards reduce", 0x0205, 0x81, 37, kNone, 1, kCardOk, 1, {0x01}, {A(kState)}},
        ControlCase{"37: no room for the state", 0x0205, 0x81, 37, kNone, 0, kCardErrBufferTooSmall, 99, kEE, {}},
        ControlCase{"38: first generation selects MF", 0x0200, 0, 38, kNone, 8, kCardOk, 8, kGusn,
                    {A(kMf), A(GetData(0x02, 8))}},
        ControlCase{"38: GUSN", 0x0205, 0, 38, kNone, 8, kCardOk, 8, kGusn, {A(GetData(0x02, 8))}},
        ControlCase{"38: GUSN into 4", 0x0205, 0, 38, kNone, 4, kCardErrBufferTooSmall, 99, Bytes(4, 0xEE),
                    {A(GetData(0x02, 8))}},
        ControlCase{"39: not on the first generation", 0x0200, 0, 39, kNone, 1, kCardErrBadArgument, 99, kEE, {}},
        ControlCase{"39: low nibble", 0x0205, 0x8C, 39, kNone, 1, kCardOk, 1, {0x0C}, {A(GetData(0x07, 1))}},
        ControlCase{"41: not on the first generation", 0x0200, 0, 41, kNone, 2, kCardErrBadArgument, 99, kEE, {}},
        ControlCase{"41: state 0", 0x0205, 0x00, 41, kNone, 2, kCardOk, 2, {0x34, 0x12},
                    {A(kState), A(GetData(0x08, 2))}},
        ControlCase{"41: state 1 refused", 0x0205, 0x80, 41, kNone, 2, kCardErrState, 99, {0x01, 0xEE}, {A(kState)}},
        ControlCase{"43: not on the first generation", 0x0200, 0, 43, kNone, 4, kCardErrNotOffered, 99, kEE, {}},
        ControlCase{"43: first half", 0x0205, 0, 43, kNone, 4, kCardOk, 4, {1, 2, 3, 4}, {A(GetData(0x0A, 8))}},
        ControlCase{"43: capacity 3", 0x0205, 0, 43, kNone, 3, kCardErrBufferTooSmall, 99, kEE, {}},
        ControlCase{"44: not on the first generation", 0x0200, 0, 44, kNone, 4, kCardErrNotOffered, 99, kEE, {}},
        ControlCase{"44: second half reordered", 0x0205, 0, 44, kNone, 4, kCardOk, 4, {6, 5, 7, 8},
                    {A(GetData(0x0A, 8))}},
        ControlCase{"45: time", 0x0205, 0, 45, kNone, 36, kCardOk, 36, {0, 0, 0, 0, 24, 0, 0, 0},
                    {A(GetData(0x0B, 4))}},
        ControlCase{"45: capacity 35", 0x0205, 0, 45, kNone, 35, kCardErrBufferTooSmall, 99, kEE, {}},
        ControlCase{"46: state 1", 0x0205, 0x80, 46, kFour, 9, kCardOk, 9, {9, 8, 7, 6, 5, 4, 3, 2, 1},
                    {A(kState), A(kMf), A(kWork), A(Concat({0x80, 0x3A, 0x00, 0x01, 0x04}, kFour))}},
        ControlCase{"46: capacity 8", 0x0205, 0x80, 46, kFour, 8, kCardErrBufferTooSmall, 99, kEE,
                    {A(kState), A(kMf), A(kWork), A(Concat({0x80, 0x3A, 0x00, 0x01, 0x04}, kFour))}},
        ControlCase{"46: state 0 refused", 0x0205, 0x00, 46, kFour, 9, kCardErrBadArgument, 99, kEE, {A(kState)}},
        ControlCase{"46: input of 3 bytes", 0x0205, 0x80, 46, {1, 2, 3}, 9, kCardErrBadArgument, 99, kEE, {}},
        ControlCase{"47: state 1", 0x0205, 0x80, 47, kThirteen, 0, kCardOk, 0, kNone,
                    {A(kState), A(kMf), A(kWork), A(Concat({0x80, 0x3A, 0x01, 0x01, 0x0D}, kThirteen))}},
        ControlCase{"47: input of 12 bytes", 0x0205, 0x80, 47, Bytes(12, 1), 0, kCardErrBadArgument, 99, kNone, {}},
        ControlCase{"47: state 2 refused with 2", 0x0205, 0xC0, 47, kThirteen, 0, kCardErrBadArgument, 99, kNone,
                    {A(kState)}},
        ControlCase{"49: item 03", 0x0205, 0, 49, kNone, 2, kCardOk, 2, {0xCD, 0xAB}, {A(GetData(0x03, 2))}},
        ControlCase{"50: file information", 0x0205, 0, 50, {'a', 'b', '0', '3'}, 6, kCardOk, 6,
                    {0x03, 0xAB, 0x77, 0xEE, 0x02, 0x01}, {A({0x00, 0xA4, 0x02, 0x00, 0x02, 0xAB, 0x03})}},
        ControlCase{"50: backslash", 0x0205, 0, 50, {'a', '\\', '0', '3'}, 6, kCardErrBadArgument, 99, kEE, {}},
        ControlCase{"50: not hexadecimal", 0x0205, 0, 50, {'a', 'x', '0', '3'}, 6, kCardErrBadArgument, 99, kEE, {}},
        ControlCase{"50: input length 5", 0x0205, 0, 50, {'a', 'b', '0', '3', 0}, 6, kCardErrBadArgument, 99, kEE,
                    {}},
        ControlCase{"51: state 1", 0x0205, 0x80, 51, kNone, 0, kCardOk, 0, kNone,
                    {A(kState), A(kMf), A(kWork), A({0x80, 0x3A, 0x02, 0x00, 0x01, 0x00})}},
        ControlCase{"51: other state refused", 0x0205, 0x45, 51, kNone, 0, kCardErrBadArgument, 99, kNone,
                    {A(kState)}},
        ControlCase{"65: state 0 on 2.0.0.5", 0x0205, 0x00, 65, kNone, 8, kCardErrNotOffered, 99, kEE, {A(kState)}},
        ControlCase{"65: state 0 on 2.3.0.0", 0x0230, 0x00, 65, kNone, 8, kCardOk, 2, {0x55, 0x66},
                    {A(kState), R(7, {0x00})}},
        ControlCase{"65: state 1 on 2.0.0.5", 0x0205, 0x80, 65, kNone, 8, kCardOk, 2, {0x55, 0x66},
                    {A(kState), R(7, {0x00})}},
        ControlCase{"65: state 1 on 2.0.0.4", 0x0204, 0x80, 65, kNone, 8, kCardErrNotOffered, 99, kEE, {A(kState)}},
        ControlCase{"65: first generation", 0x0200, 0x01, 65, kNone, 8, kCardErrNotOffered, 99, kEE,
                    {A(kStateFirst)}},
        ControlCase{"65: response larger than the capacity", 0x0230, 0x00, 65, kNone, 1, kCardErrBufferTooSmall, 99,
                    kEE, {A(kState), R(7, {0x00})}},
        ControlCase{"66: state 0 on 2.3.0.0", 0x0230, 0x00, 66, kNone, 8, kCardOk, 2, {0x55, 0x66},
                    {A(kState), R(7, {0xAA})}},
        ControlCase{"66: state 2", 0x0230, 0xC0, 66, kNone, 8, kCardErrNotOffered, 99, kEE, {A(kState)}},
        ControlCase{"3 is no code", 0x0230, 0, 3, kNone, 8, kCardErrBadArgument, 99, kEE, {}},
        ControlCase{"52 is no code", 0x0230, 0, 52, kNone, 8, kCardErrBadArgument, 99, kEE, {}},
        ControlCase{"64 is no code", 0x0230, 0, 64, kNone, 8, kCardErrBadArgument, 99, kEE, {}},
        ControlCase{"67 is no code", 0x0230, 0, 67, kNone, 8, kCardErrBadArgument, 99, kEE, {}}));

// On the first generation both codes select the master file before reading. If that fails, the
// card's 6A82 is replaced by the not-offered result and the read is not attempted.
TEST_F(CardControl, FirstGenerationSelectFailureIsNotOffered) {
    for (const std::uint32_t code : {kCtlGetState, kCtlGetGusn}) {
        Open(0x0200, 0);
        // Has to follow Open, which scripts success for selects in general.
        card.On(kMf, Bytes{0x6A, 0x82});
        std::uint8_t out[8];
        EXPECT_EQ(Card_Control(&info, code, nullptr, 0, out, sizeof out, nullptr), kCardErrNotOffered) << code;
        EXPECT_EQ(Joined(Traffic(*device)), Joined({A(kMf)})) << code;
        // Each turn opens its own card, so the current one is put away first.
        Restart();
    }
}

// With no room for the two-byte answer the call fails and leaves the length at 99, whereas
// Card_DeviceRequest itself would report the true length. With room, the length becomes 2 but the
// bytes are not passed on.
TEST_F(CardControl, LedRequestsWithAnAnswerNeedRoomForIt) {
    Open(0x0205, 0);
    card.deviceAnswers[5] = Bytes{0x01, 0x02};
    std::uint32_t length = 99;
    EXPECT_EQ(Card_Control(&info, kCtlLedOff, nullptr, 0, nullptr, 0, &length), kCardErrBufferTooSmall);
    EXPECT_EQ(length, 99u);
    std::uint8_t out[4] = {0xEE, 0xEE, 0xEE, 0xEE};
    EXPECT_EQ(Card_Control(&info, kCtlLedOff, nullptr, 0, out, sizeof out, &length), kCardOk);
    EXPECT_EQ(length, 2u);
    EXPECT_EQ(out[0], 0xEE) << "the answer is discarded";
}

TEST_F(CardControl, ReadInfoRefreshesTheProductName) {
    Open(0x0205, 0);
    // Changed after Open, so the session record still holds the earlier name and the new one can
    // come only from request 2.
    card.atr = MakeAtr(0x0205, "NEWNAME1");
    std::uint8_t out[64];
    std::memset(out, 0xEE, sizeof out);
    std::uint32_t length = 0;
    ASSERT_EQ(Card_Control(&info, kCtlReadInfo, nullptr, 0, nullptr, 0, &length), kCardOk);
    EXPECT_EQ(length, 17u);
    EXPECT_EQ(std::memcmp(info.productName, "NEWNAME1", 8), 0);
    EXPECT_EQ(Joined(Traffic(*device)), Joined({R(2)}));

    // One byte short of the 17 needed, yet still a success: the record is refreshed and the copy
    // is skipped. The caller has to compare the length with its capacity to know whether it
    // received the data.
    EXPECT_EQ(Card_Control(&info, kCtlReadInfo, nullptr, 0, out, 16, &length), kCardOk);
    EXPECT_EQ(out[0], 0xEE) << "not copied into too small an output";
    EXPECT_EQ(Card_Control(&info, kCtlReadInfo, nullptr, 0, out, 17, &length), kCardOk);
    EXPECT_EQ(Bytes(out, out + 17), *card.atr);
    EXPECT_EQ(out[17], 0xEE);
}

// The answer has 14 historical bytes instead of the 15 that make up 17 in all. The length is
// checked before anything is stored, so both the name and the caller's length keep their values.
TEST_F(CardControl, ReadInfoOfAnotherLengthChangesNothing) {
    Open(0x0205, 0);
    card.atr = MakeAtr(0x0205, "OTHERLEN", 14);
    std::uint32_t length = 99;
    EXPECT_EQ(Card_Control(&info, kCtlReadInfo, nullptr, 0, nullptr, 0, &length), kCardErrLengthMismatch);
    EXPECT_EQ(length, 99u);
    EXPECT_EQ(std::memcmp(info.productName, "VORNTEST", 8), 0);
}

TEST_F(CardControl, ReadInfoLongerThan56BytesGives17) {
    Bytes longAtr = MakeAtr(0x0205);
    longAtr.resize(60, 0x42);
    card.atr = longAtr;
    // The steps of opening are done one by one here, because the long answer has to be in place
    // after Attach and before Card_Enumerate records its length.
    Attach(0x0205);
    card.atr = longAtr; // Attach made a short one
    std::uint32_t size = sizeof info;
    ASSERT_EQ(Card_Enumerate(&info, &size), kCardOk);
    ASSERT_EQ(info.atrLength, 60u);
    ASSERT_EQ(Card_Open(&info), kCardOk);
    // A 60-byte answer can be enumerated and opened, but reading it again fails as too small even
    // though the caller supplies no output at all.
    EXPECT_EQ(Card_Control(&info, kCtlReadInfo, nullptr, 0, nullptr, 0, nullptr), kCardErrBufferTooSmall);
}

// The sequence is select the master file, select 3F04, create it if it is missing, write eight
// bytes at offset 0, and read the answer to reset again through request 2. The record takes its
// new name when that last step succeeds.
TEST_F(CardControl, WriteProductName) {
    const Bytes name = {'P', 'R', 'O', 'D', 'U', 'C', 'T', '2'};
    const Bytes select3F04 = {0x00, 0xA4, 0x02, 0x00, 0x02, 0x3F, 0x04};
    // The same bytes that Card_CreateProductFile sends; the final 00 08 is the size, one
    // eight-byte name.
    const Bytes create3F04 = {0x80, 0xE0, 0x02, 0x04, 0x08, 0x3F, 0x04, 0x68, 0xDF, 0x00, 0x00, 0x00, 0x08};
    const Bytes write = Concat({0x00, 0xD6, 0x00, 0x00, 0x08}, name);
    struct Case {
        const char* name;
        // Answers the first select alone. The select repeated after the create falls back to the
        // standing success.
        std::optional<Bytes> firstSelect;
        std::size_t historical; // of the answer read back
        CardResult expected;
        std::vector<std::string> traffic;
    };
    // Only 6A82 leads to a create; 6A86 is returned as it is. In the last case the name has
    // already been written to the card when the length mismatch is found, so card and record then
    // disagree.
    const std::vector<Case> cases = {
        {"file exists", Ok(), 15, kCardOk, {A(kMf), A(select3F04), A(write), R(2)}},
        {"file is created first", Bytes{0x6A, 0x82}, 15, kCardOk,
         {A(kMf), A(select3F04), A(create3F04), A(select3F04), A(write), R(2)}},
        {"other select failure", Bytes{0x6A, 0x86}, 15, 0x6A86, {A(kMf), A(select3F04)}},
        {"answer of another length", Ok(), 14, kCardErrLengthMismatch, {A(kMf), A(select3F04), A(write), R(2)}},
    };
    for (const Case& c : cases) {
        Open(0x0205, 0);
        card.Once(select3F04, c.firstSelect);
        // Set before the call, because the answer is read back inside it.
        card.atr = MakeAtr(0x0205, "PRODUCT2", c.historical);
        std::uint32_t length = 99;
        EXPECT_EQ(Card_Control(&info, kCtlWriteProductName, name.data(), 8, nullptr, 0, &length), c.expected)
            << c.name;
        EXPECT_EQ(Joined(Traffic(*device)), Joined(c.traffic)) << c.name;
        const char* expectedName = c.expected == kCardOk ? "PRODUCT2" : "VORNTEST";
        EXPECT_EQ(std::memcmp(info.productName, expectedName, 8), 0) << c.name;
        EXPECT_EQ(length, c.expected == kCardOk ? 17u : 99u) << c.name;
        Forget();
        // Seven bytes are refused without traffic; the name must be exactly eight.
        EXPECT_EQ(Card_Control(&info, kCtlWriteProductName, name.data(), 7, nullptr, 0, &length), kCardErrBadArgument);
        EXPECT_TRUE(device->received.empty());
        Restart();
    }
}

// Builds 8 + 64 * 4 = 264 bytes: mode at 0, count at 4, then four-byte entries with the identifier
// first and the value at +2, low bytes first. The third entry starts at 16 with identifier 3 and
// value 6. All 64 entries are filled whatever the count says.
Bytes TableInput(std::uint32_t mode, std::uint32_t count) {
    Bytes input(264, 0);
    input[0] = static_cast<std::uint8_t>(mode);
    input[4] = static_cast<std::uint8_t>(count);
    for (std::size_t i = 0; i < 64; ++i) {
        input[8 + 4 * i] = static_cast<std::uint8_t>(i + 1); // identifiers 1..64
        input[8 + 4 * i + 2] = static_cast<std::uint8_t>(i * 3);
    }
    return input;
}

// Three bytes go in front of the input, making 267, which is also the length reported. That splits
// into chunks of 203 and 64, the second at offset 203. The state is queried twice before the file
// is selected.
TEST_F(CardControl, WriteTableSendsTheRecordToFF01) {
    Open(0x0205, 0x80);
    const Bytes input = TableInput(1, 64);
    std::uint32_t length = 0;
    ASSERT_EQ(Card_Control(&info, kCtlWriteTable, input.data(), 264, nullptr, 0, &length), kCardOk);
    EXPECT_EQ(length, 267u);
    const Bytes record = Concat({0x02, 0x01, 0x5A}, input);
    const std::vector<std::string> expected = {
        A(kState),
        A(kState),
        A(GetData(0x04, 6)),
        A({0x00, 0xA4, 0x02, 0x00, 0x02, 0xFF, 0x01}),
        A(Concat({0x00, 0xD6, 0x00, 0x00, 203}, Bytes(record.begin(), record.begin() + 203))),
        A(Concat({0x00, 0xD6, 0x00, 203, 64}, Bytes(record.begin() + 203, record.end()))),
    };
    EXPECT_EQ(Joined(Traffic(*device)), Joined(expected));
}

TEST_F(CardControl, WriteTableRefusals) {
    Open(0x0205, 0x80);
    struct Case {
        const char* name;
        Bytes input;
        std::uint8_t rawState;
        CardResult expected;
    };
    Bytes equalIds = TableInput(0, 3);
    // Index 16 is the low identifier byte of the third entry, which becomes 1 like the first.
    equalIds[8 + 8] = equalIds[8]; // third identifier equals the first
    Bytes bigValue = TableInput(0, 3);
    // Index 19 is the high value byte of the third entry, so its value grows from 6 to 0x0106 =
    // 262, past the limit of 255.
    bigValue[8 + 4 * 2 + 3] = 0x01; // third value 0x1xx
    Bytes bigValueBeyondCount = TableInput(0, 3);
    // Entry index 3 is the first one outside a count of 3.
    bigValueBeyondCount[8 + 4 * 3 + 3] = 0x01;
    Bytes equalIdsBeyondCount = TableInput(0, 3);
    equalIdsBeyondCount[8 + 4 * 5] = equalIdsBeyondCount[8];
    // The same faults inside and beyond the count are paired to fix where checking stops. Wrong
    // states give different results: state 0 a bad argument, state 2 a state error.
    const Case cases[] = {
        {"count 0", TableInput(0, 0), 0x80, kCardErrBadArgument},
        {"count 65", TableInput(0, 65), 0x80, kCardErrBadArgument},
        {"mode 2", TableInput(2, 1), 0x80, kCardErrBadArgument},
        {"equal identifiers", equalIds, 0x80, kCardErrBadArgument},
        {"value 256", bigValue, 0x80, kCardErrBadArgument},
        {"entries beyond count are not checked", bigValueBeyondCount, 0x80, kCardOk},
        {"equal identifiers beyond count", equalIdsBeyondCount, 0x80, kCardOk},
        {"state 0", TableInput(0, 1), 0x00, kCardErrBadArgument},
        {"state 2", TableInput(0, 1), 0xC0, kCardErrState},
        {"263 bytes", Bytes(263, 0), 0x80, kCardErrBadArgument},
    };
    for (const Case& c : cases) {
        // One session serves all rows, so the state is set anew each time and the traffic cleared.
        card.SetState(c.rawState);
        Forget();
        EXPECT_EQ(Card_Control(&info, kCtlWriteTable, c.input.data(), static_cast<std::uint32_t>(c.input.size()),
                               nullptr, 0, nullptr),
                  c.expected)
            << c.name;
        // Zero commands when the input is refused, one when the state is; either way nothing is
        // selected or written.
        if (c.expected != kCardOk) {
            EXPECT_LE(SentApdus().size(), 1u) << c.name << ": nothing but the state query";
        }
    }
}

// The count is 2, yet a chunk at offset 203 is sent, so the full record is written regardless of
// the count. When that chunk fails, the first 203 bytes are already on the card, and the caller
// gets the card's status with its length untouched.
TEST_F(CardControl, WriteTableReportsTheWriteFailure) {
    Open(0x0205, 0x80);
    card.Once({0x00, 0xD6, 0x00, 203}, Bytes{0x65, 0x81});
    const Bytes input = TableInput(0, 2);
    std::uint32_t length = 99;
    EXPECT_EQ(Card_Control(&info, kCtlWriteTable, input.data(), 264, nullptr, 0, &length), 0x6581);
    EXPECT_EQ(length, 99u);
}

} // namespace
} // namespace vorn::testing
