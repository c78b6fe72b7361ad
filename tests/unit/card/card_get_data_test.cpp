/*
 * Checks how Card_GetData asks the card for a data item and what it hands back, using a scripted
 * card behind a fake device. SetUp opens a session; a test then queues an answer with Once, calls
 * Card_GetData and compares the result, the reported length and the output bytes. Where untouched
 * bytes matter, the output is filled with 0xEE first. Item 0B differs from the rest because its
 * answer goes through the platform's calendar conversion, so its tests share ReadClock.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "card/card_get_data.h"
#include "scripted_card.h"

namespace vorn::testing {
namespace {

Bytes GetData(std::uint8_t item, std::uint8_t le) { return {0x80, 0xCA, item, 0x00, le, 0x00}; }

class CardGetData : public CardTest {
protected:
    void SetUp() override { OpenCard(0x0205); }
};

TEST_F(CardGetData, EachItemSendsItsSixByteApdu) {
    const std::pair<std::uint8_t, std::uint8_t> items[] = {{0x02, 8}, {0x03, 2}, {0x04, 6}, {0x06, 1}, {0x07, 1},
                                                           {0x08, 2}, {0x09, 2}, {0x0A, 8}, {0x0B, 4}};
    for (const auto& [item, le] : items) {
        // Drops the previous item's traffic, since SentApdus returns everything since the last
        // Forget and exactly one APDU is expected.
        Forget();
        // A bare status word comes back as the result, 6A 81 as 0x6A81, so this table needs no
        // valid data for the items.
        card.Once(GetData(item, le), Bytes{0x6A, 0x81});
        std::uint8_t out[64];
        std::uint32_t length = 0;
        EXPECT_EQ(Card_GetData(info, item, out, sizeof out, &length), 0x6A81) << int(item);
        EXPECT_EQ(Hex(SentApdus()), Hex(std::vector<Bytes>{GetData(item, le)})) << int(item);
    }
    Forget();
    std::uint8_t out[8];
    // Item 05 and a null output for item 02 are refused before anything reaches the device.
    EXPECT_EQ(Card_GetData(info, 0x05, out, sizeof out, nullptr), kCardErrBadArgument);
    EXPECT_EQ(Card_GetData(info, 0x02, nullptr, 8, nullptr), kCardErrBadArgument);
    EXPECT_TRUE(device->received.empty());
}

TEST_F(CardGetData, CopiesAndNumbersRespectTheCapacity) {
    const Bytes gusn = {1, 2, 3, 4, 5, 6, 7, 8};
    struct Case {
        const char* name;
        std::uint8_t item;
        Bytes answer;
        std::uint32_t capacity;
        CardResult expected;
        std::uint32_t length;
        Bytes output; // what the first bytes of the output hold afterwards
    };
    // A buffer that is too small still learns the length it needed: 8 GUSN bytes into 4 report 8
    // and leave the 0xEE fill alone. Items 03, 08 and 09 arrive high byte first and are stored as
    // a machine number, so 12 34 becomes 34 12 on the little-endian machine these rows assume.
    const Case cases[] = {
        {"GUSN into 8", 0x02, Ok(gusn), 8, kCardOk, 8, gusn},
        {"GUSN into 4", 0x02, Ok(gusn), 4, kCardErrBufferTooSmall, 8, Bytes(8, 0xEE)},
        {"item 0A into 8", 0x0A, Ok(gusn), 8, kCardOk, 8, gusn},
        {"item 0A with 9 bytes", 0x0A, Ok({1, 2, 3, 4, 5, 6, 7, 8, 9}), 8, kCardErrBufferTooSmall, 9, Bytes(8, 0xEE)},
        {"item 03 in machine order", 0x03, Ok({0x12, 0x34}), 2, kCardOk, 2, {0x34, 0x12}},
        {"item 08 in machine order", 0x08, Ok({0x12, 0x34}), 2, kCardOk, 2, {0x34, 0x12}},
        {"item 09 in machine order", 0x09, Ok({0xAB, 0xCD}), 2, kCardOk, 2, {0xCD, 0xAB}},
        {"item 08 into 1", 0x08, Ok({0x12, 0x34}), 1, kCardErrBufferTooSmall, 2, {0xEE, 0xEE}},
        {"item 08 with 1 data byte", 0x08, Ok({0x12}), 2, kCardErrUnusableData, 0, {0xEE, 0xEE}},
        {"item 07 raw state byte", 0x07, Ok({0x8C}), 1, kCardOk, 1, {0x8C}},
        {"item 07 into 0", 0x07, Ok({0x8C}), 0, kCardErrBufferTooSmall, 1, {0xEE}},
        {"item 07 without data", 0x07, Ok(), 1, kCardErrUnusableData, 0, {0xEE}},
        {"no status word", 0x02, Bytes{0x01}, 8, kCardErrNoStatusWord, 0, Bytes(8, 0xEE)},
    };
    for (const Case& c : cases) {
        card.Once({0x80, 0xCA, c.item}, c.answer);
        std::uint8_t out[16];
        std::memset(out, 0xEE, sizeof out);
        std::uint32_t length = 0;
        EXPECT_EQ(Card_GetData(info, c.item, out, c.capacity, &length), c.expected) << c.name;
        EXPECT_EQ(length, c.length) << c.name;
        EXPECT_EQ(Hex(Bytes(out, out + c.output.size())), Hex(c.output)) << c.name;
        // Looks at the first byte beyond both the capacity and the bytes compared above. For GUSN
        // into 4 that is out[8].
        EXPECT_EQ(out[std::max<std::size_t>(c.capacity, c.output.size())], 0xEE) << c.name << ": past the capacity";
    }
}

TEST_F(CardGetData, PositionCheck) {
    // Item 04 is judged rather than copied, so a null output with capacity 0 is valid here. A
    // wrong last byte and a short answer are both a bad argument, while the card's own refusal is
    // passed on as 0x6985.
    const std::pair<Bytes, CardResult> cases[] = {
        {Ok({0x3F, 0x00, 0x00, 0x00, 0x00, 0x00}), kCardOk},
        {Ok({0x3F, 0x00, 0x00, 0x00, 0x00, 0x01}), kCardErrBadArgument},
        {Ok({0x3F, 0x00}), kCardErrBadArgument},
        {Bytes{0x69, 0x85}, 0x6985},
    };
    for (const auto& [answer, expected] : cases) {
        card.Once(GetData(0x04, 6), answer);
        EXPECT_EQ(Card_GetData(info, 0x04, nullptr, 0, nullptr), expected) << Hex(answer);
    }
}

// Reads item 0B and returns whatever the output then holds. After a failure that may be nothing
// but the 0xEE fill, so look at result before using the time.
CalendarTime ReadClock(const CardInfo& info, CardResult* result, std::uint32_t* length,
                       std::uint32_t capacity = sizeof(CalendarTime)) {
    // The spare bytes hold a guard: the one just after the structure must keep its fill.
    std::uint8_t out[sizeof(CalendarTime) + 4];
    std::memset(out, 0xEE, sizeof out);
    *result = Card_GetData(info, 0x0B, out, capacity, length);
    EXPECT_EQ(out[sizeof(CalendarTime)], 0xEE);
    CalendarTime time;
    std::memcpy(&time, out, sizeof time);
    return time;
}

TEST_F(CardGetData, ClockBecomesLocalCalendarTime) {
    struct Case {
        const char* name;
        Bytes seconds;
        // The four bytes are a signed count of seconds since 1970, high byte first. 0x5A000000 is
        // 1509949440, which is 17476 days and 23040 seconds, so 06:24:00 on 6 November 2017.
        // Months count from 0 (10) and years from 1900 (117).
        CalendarTime expected;
    };
    // The fake platform's local time zone is UTC.
    const Case cases[] = {
        {"0x5A000000", {0x5A, 0x00, 0x00, 0x00}, {0, 24, 6, 6, 10, 117, 1, 309, 0}},
        {"-1 keeps its sign", {0xFF, 0xFF, 0xFF, 0xFF}, {59, 59, 23, 31, 11, 69, 3, 364, 0}},
    };
    for (const Case& c : cases) {
        card.Once(GetData(0x0B, 4), Ok(c.seconds));
        CardResult result = -2;
        std::uint32_t length = 0;
        const CalendarTime t = ReadClock(info, &result, &length);
        ASSERT_EQ(result, kCardOk) << c.name;
        EXPECT_EQ(length, 36u);
        // Comparing raw bytes also covers the ninth field, which the message does not print.
        EXPECT_EQ(std::memcmp(&t, &c.expected, sizeof t), 0)
            << c.name << ": " << t.yearsSince1900 << "-" << t.month << "-" << t.dayOfMonth << " " << t.hours << ":"
            << t.minutes << ":" << t.seconds << " wd " << t.dayOfWeek << " yd " << t.dayOfYear;
    }
}

TEST_F(CardGetData, ClockOfTheWrongLengthGivesTheStatusWord) {
    // Three, five and no data bytes: a clock needs exactly four, otherwise the card's 0x9000 is
    // returned, which is not kCardOk.
    for (const Bytes& data : {Bytes{0x5A, 0x00, 0x00}, Bytes{0x5A, 0x00, 0x00, 0x00, 0x00}, Bytes{}}) {
        card.Once(GetData(0x0B, 4), Ok(data));
        CardResult result = -2;
        std::uint32_t length = 0;
        ReadClock(info, &result, &length);
        EXPECT_EQ(result, 0x9000) << Hex(data);
    }
}

TEST_F(CardGetData, ClockIntoTooSmallAnOutputGives17) {
    card.Once(GetData(0x0B, 4), Ok({0x5A, 0x00, 0x00, 0x00}));
    CardResult result = -2;
    std::uint32_t length = 0;
    // One byte less than the 36 of a CalendarTime; the needed length is still reported.
    ReadClock(info, &result, &length, 35);
    EXPECT_EQ(result, kCardErrBufferTooSmall);
    EXPECT_EQ(length, 36u);
}

// A platform whose calendar conversion fails, for the clock value the card reports.
bool FailingCalendar(std::int64_t, PlatformCalendar*) { return false; }

TEST_F(CardGetData, ClockThePlatformCannotConvertIsAFailure) {
    // A copy of the fake's table, so that only the calendar conversion differs.
    PlatformOps ops = FakePlatform::kOps;
    ops.localCalendar = FailingCalendar;
    const PlatformOps* previous = Platform_Install(&ops);
    card.Once(GetData(0x0B, 4), Ok({0x80, 0x00, 0x00, 0x00}));
    CardResult result = kCardOk;
    std::uint32_t length = 0;
    ReadClock(info, &result, &length);
    // Put back before the checks and before ops goes out of scope, so nothing later runs with the
    // failing conversion.
    Platform_Install(previous);
    EXPECT_NE(result, kCardOk);
    EXPECT_EQ(length, 0u);
}

} // namespace
} // namespace vorn::testing
