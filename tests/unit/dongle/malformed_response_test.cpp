// A card program's answer is outside input: every length it reports is
// checked before anything is copied, and a short or inconsistent answer is a
// failure, never a success with stale bytes.
#include <gtest/gtest.h>

#include <cstring>
#include <deque>

#include "card/card_session.h"
#include "dongle/vorn_dongle.h"
#include "support/fake_platform.h"
#include "vorn_settings.h"

namespace vorn {
namespace {

using testing::Bytes;
using testing::FakeMessage;
using testing::FakePlatform;

bool StartsWith(const Bytes& data, const Bytes& prefix) {
    // The size test must come first: std::equal reads as many bytes from data as the prefix has,
    // and would run past the end of a shorter message.
    return data.size() >= prefix.size() && std::equal(prefix.begin(), prefix.end(), data.begin());
}

// A card in state 0 with the access code verified, whose programs answer from a queue.
class ScriptedCard : public ::testing::Test {
protected:
    void SetUp() override {
        auto& device = fake.AddDevice(kDeviceHid, "/dev/hidraw0");
        // The responder holds this fixture's address and reads its queue at the time of each
        // message, so a test can change the answers after SetUp.
        device.responder = [this](const FakeMessage& m) -> std::optional<Bytes> { return Answer(m); };
        std::uint32_t size = sizeof(CardInfo);
        ASSERT_EQ(Card_Enumerate(&dongle.card, &size), 0);
        dongle.areaSize = 256;
        dongle.isOpen = 0;
        // A successful call leaves 1 here, so the tests put it back to 1 before a call whose code
        // they check.
        dongle.lastError = 1;
        std::memcpy(dongle.accessCode, "00000000", 8);
    }

    std::optional<Bytes> Answer(const FakeMessage& m) {
        if (m.deviceRequest) {
            Bytes atr = {0x3B, 0x0F, 0x00, 0x02, 0x30, 0, 0, 0, 0};
            atr.insert(atr.end(), kProductCode, kProductCode + 8);
            return atr;
        }
        if (StartsWith(m.data, {0x80, 0xCA, 0x07})) return Bytes{0x00, 0x90, 0x00};
        if (StartsWith(m.data, {0x80, 0xCA, 0x00})) return Bytes{0x06, 0x90, 0x00};
        // Returned as it stands, status word included, so a test can make it too short.
        if (StartsWith(m.data, {0x80, 0xCA, 0x02})) return gusnAnswer;
        if (StartsWith(m.data, {0x00, 0xA4})) return Bytes{0x90, 0x00};
        if (StartsWith(m.data, {0x80, 0x32})) {
            // Counts the program runs, which lets a test prove that a rejected call sent nothing.
            ++executes;
            Bytes program = {0x00}; // the program's own status byte: it ran
            // With nothing queued, the program reports status 0 and no data.
            Bytes answer = answers.empty() ? Bytes{0, 0, 0, 0, 0, 0} : answers.front();
            if (!answers.empty()) answers.pop_front();
            program.insert(program.end(), answer.begin(), answer.end());
            program.push_back(0x90);
            program.push_back(0x00);
            return program;
        }
        // The standard smart card status for an unknown instruction; a command the script does not
        // cover fails.
        return Bytes{0x6D, 0x00};
    }

    // An applet response: status, four bytes, data length, data.
    static Bytes Response(std::uint8_t status, const Bytes& data, int announced = -1) {
        // With announced left at -1 the length byte is the true size. Any other value goes in as
        // given, which is how a test builds an answer whose length disagrees with its data.
        Bytes r = {status, 0, 0, 0, 0, static_cast<std::uint8_t>(announced < 0 ? data.size() : announced)};
        r.insert(r.end(), data.begin(), data.end());
        return r;
    }

    FakePlatform fake;
    DongleDevice dongle{};
    std::deque<Bytes> answers;
    int executes = 0;
    Bytes gusnAnswer = {0x90, 0x00};
};

TEST_F(ScriptedCard, StatusAndShapeOfTheAnswer) {
    struct Case {
        const char* name;
        Bytes answer;
        int result;
        std::int16_t lastError;
    };
    // Status 0x80 leaves the code to the first data byte: 0x84 there gives -9, just as a plain
    // 0x84 does. That byte counts only if the answer is consistent, so announcing 9 bytes with 1
    // present gives -99. A plain refusal needs no such check.
    const Case cases[] = {
        {"well formed", Response(0, {0x78, 0x56, 0x34, 0x12}), 1, 1},
        {"shorter than the header", Bytes{0, 0, 0, 0, 0}, 0, -99},
        {"announces more than arrived", Response(0, {1, 2, 3, 4}, 10), 0, -99},
        {"locked", Response(0x84, {}), 0, -9},
        // A refusal's code counts as soon as its byte arrived, whatever its length byte says.
        {"locked, only the status byte", Bytes{0x84}, 0, -9},
        {"locked, announcing more than arrived", Response(0x84, {}, 12), 0, -9},
        {"locked, with more than announced", Response(0x84, {1, 2, 3}, 0), 0, -9},
        {"empty answer", Bytes{}, 0, -99},
        {"extended status, announcing more than arrived", Response(0x80, {0x84}, 9), 0, -99},
        {"extended status", Response(0x80, {0x84}), 0, -9},
        {"extended status without its code", Response(0x80, {}), 0, -99},
        {"extended status 0x80 in byte 6", Response(0x80, {0x80}), 0, -299},
        {"status not in the table", Response(0x7F, {}), 0, -299},
        {"too few bytes for the serial number", Response(0, {1, 2}), 0, -99},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        answers = {c.answer};
        dongle.lastError = 1;
        std::int32_t serial = 7;
        EXPECT_EQ(Dongle_GetSerialNo(dongle, &serial), c.result);
        EXPECT_EQ(dongle.lastError, c.lastError);
        // The bytes 78 56 34 12 are read lowest first and give 0x12345678. The 7 is a marker that
        // must survive each failure.
        EXPECT_EQ(serial, c.result == 1 ? 0x12345678 : 7) << "a failure writes no output";
    }
}

TEST_F(ScriptedCard, ReadReturnsExactlyWhatWasAskedFor) {
    std::uint8_t out[16];
    std::memset(out, 0xEE, sizeof out);
    // Twelve bytes for a request of eight: the surplus makes the read fail instead of being cut
    // off.
    answers = {Response(0, Bytes(12, 0x11))};
    EXPECT_EQ(Dongle_ReadMemory(dongle, kAreaOne, 0, 8, out), 0);
    EXPECT_EQ(dongle.lastError, -99);
    EXPECT_EQ(out[0], 0xEE);
    answers = {Response(0, Bytes(8, 0x11))};
    EXPECT_EQ(Dongle_ReadMemory(dongle, kAreaOne, 0, 8, out), 1);
    EXPECT_EQ(out[7], 0x11);
    EXPECT_EQ(out[8], 0xEE);
}

TEST_F(ScriptedCard, TeaNeedsEightBytesBack) {
    std::uint8_t block[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    // One byte too few and one too many. The block is both input and output, so after a failure it
    // must still hold the caller's data.
    for (std::size_t n : {7u, 9u}) {
        answers = {Response(0, Bytes(n, 0x22))};
        EXPECT_EQ(Dongle_Tea(dongle, kTeaEncrypt, block), 0);
        EXPECT_EQ(dongle.lastError, -99);
        EXPECT_EQ(block[0], 1);
    }
    const int before = executes;
    EXPECT_EQ(Dongle_Tea(dongle, 4, block), 0);
    // The refused mode sets 0, not one of the negative codes.
    EXPECT_EQ(dongle.lastError, 0);
    EXPECT_EQ(executes, before) << "an unknown mode sends nothing";
}

TEST_F(ScriptedCard, ClockNeverWritesPastTheCallersBuffer) {
    std::uint8_t clock[8];
    std::memset(clock, 0xEE, sizeof clock);
    // Capacity going in, byte count coming out. Eight bytes do not fit in 4 and nothing is copied;
    // later, four bytes fit in 8 and the length becomes 4.
    std::size_t length = 4;
    answers = {Response(0, {1, 2, 3, 4, 5, 6, 7, 8})};
    EXPECT_EQ(Dongle_GetRtcTime(dongle, clock, &length), 0);
    EXPECT_EQ(clock[0], 0xEE);
    length = 8;
    answers = {Response(0, {1, 2, 3, 4})};
    EXPECT_EQ(Dongle_GetRtcTime(dongle, clock, &length), 1);
    EXPECT_EQ(length, 4u);
    EXPECT_EQ(clock[4], 0xEE);
}

TEST_F(ScriptedCard, DecryptedTextMustFitWithItsZeroByte) {
    const std::uint8_t cipher[128] = {};
    std::uint8_t plain[32];
    std::memset(plain, 0xEE, sizeof plain);
    // The text has 20 bytes and needs one more for the closing zero, so a capacity of 20 is one
    // short and gives -54.
    std::int16_t length = 20;
    answers = {Response(0, Bytes(20, 0x33))};
    EXPECT_EQ(Dongle_RsaDecrypt(dongle, 0, cipher, 128, plain, &length), 0);
    EXPECT_EQ(dongle.lastError, -54);
    EXPECT_EQ(plain[0], 0xEE);
    length = 21;
    answers = {Response(0, Bytes(20, 0x33))};
    EXPECT_EQ(Dongle_RsaDecrypt(dongle, 0, cipher, 128, plain, &length), 1);
    // The zero byte needs room but is not counted: 21 bytes are written and the length is 20.
    EXPECT_EQ(length, 20);
    EXPECT_EQ(plain[19], 0x33);
    EXPECT_EQ(plain[20], 0);
    EXPECT_EQ(plain[21], 0xEE);
}

TEST_F(ScriptedCard, TdesOutputIsWhatArrivedAfterTheHeader) {
    const std::uint8_t iv[8] = {};
    std::uint8_t out[244];
    std::int16_t length = 0;
    answers = {Response(0, Bytes(16, 0x44), 3)}; // the announced length is not what counts here
    EXPECT_EQ(Dongle_Tdes(dongle, kTdesEncrypt, iv, reinterpret_cast<const std::uint8_t*>("abc"), 3, out, &length),
              0)
        << "an announced length below what arrived is still inconsistent";
    answers = {Response(0, Bytes(16, 0x44))};
    EXPECT_EQ(Dongle_Tdes(dongle, kTdesEncrypt, iv, reinterpret_cast<const std::uint8_t*>("abc"), 3, out, &length),
              1);
    // The 16 data bytes behind the 6-byte header, not the 3 bytes of input.
    EXPECT_EQ(length, 16);
}

// The GUSN is exactly 8 bytes; a shorter answer must not leave the rest of
// the caller's buffer to whatever the stack held.
TEST_F(ScriptedCard, GusnNeedsExactlyEightBytes) {
    struct Case {
        const char* name;
        Bytes answer;
        int result;
        std::int16_t lastError;
    };
    const Case cases[] = {
        {"eight bytes", {1, 2, 3, 4, 5, 6, 7, 8, 0x90, 0x00}, 1, 1},
        {"three bytes", {1, 2, 3, 0x90, 0x00}, 0, -99},
        {"none", {0x90, 0x00}, 0, -99},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        gusnAnswer = c.answer;
        ASSERT_EQ(Dongle_Open(dongle), 1);
        // Set after the open, so the code checked below comes from the GUSN call alone.
        dongle.lastError = 1;
        std::uint8_t gusn[8];
        // A known filling makes an untouched or half-written buffer visible; without it the bytes
        // would be arbitrary.
        std::memset(gusn, 0xEE, sizeof gusn);
        EXPECT_EQ(Dongle_GetGUSN(dongle, gusn), c.result);
        EXPECT_EQ(dongle.lastError, c.lastError);
        // The status word at the end of the answer is not part of the number, so ten bytes
        // received give eight bytes of output.
        const Bytes expected = c.result == 1 ? Bytes(c.answer.begin(), c.answer.begin() + 8) : Bytes(8, 0xEE);
        EXPECT_EQ(Bytes(gusn, gusn + 8), expected) << "a failure writes no output";
    }
}

} // namespace
} // namespace vorn
