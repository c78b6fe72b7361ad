// The exchange trace over the two command tables: for every card command and
// every program command, what its row marks as secret never shows in the
// trace (neither as hex nor as text), and what it does not mark shows.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "api/exchange_trace.h"
#include "card/card_command_table.h"
#include "card/card_exchange.h"
#include "card/card_session.h"
#include "card/card_trace.h"
#include "dongle/applet.h"
#include "dongle/applet_commands.h"
#include "dongle/dongle_device.h"
#include "support/fake_platform.h"
#include "vorn_settings.h"

namespace vorn {
namespace {

using testing::Bytes;
using testing::FakeMessage;
using testing::FakePlatform;

// Printable and unlike anything else in a trace line, so that a leak shows
// in either form: as hex and as text.
const std::string kSent = "Qz#9Kw!x7Vp$";
// Both samples are 12 characters long, and the expected lines below spell out "12 bytes" and "Le
// 12", so a new sample needs the same length. They share no run of characters, which lets each be
// searched for on its own.
const std::string kAnswer = "Jm&4Rt?y2Hs%";
// Copied without a terminator into the dongle's access code, so it needs at least kAccessCodeBytes
// characters.
const std::string kAccessCode = "86420975";
constexpr std::uint32_t kAccessValue = 0x7B3D5E1F;

Bytes BytesOf(const std::string& text) { return Bytes(text.begin(), text.end()); }

// Formats each byte with a pattern that must give two digits, as digits has room for three
// characters and the NUL. The gap goes between bytes only: 0A and FF with a blank give "0A FF".
std::string Hex(const std::uint8_t* bytes, std::size_t count, const char* format, const char* gap) {
    std::string text;
    char digits[4];
    for (std::size_t i = 0; i < count; ++i) {
        if (i > 0) text += gap;
        std::snprintf(digits, sizeof digits, format, bytes[i]);
        text += digits;
    }
    return text;
}

// The form in which the trace prints data that is not secret: "Qz#" becomes "51 7A 23".
std::string SpacedHex(const std::string& text) {
    return Hex(reinterpret_cast<const std::uint8_t*>(text.data()), text.size(), "%02X", " ");
}

bool StartsWith(const Bytes& data, const Bytes& prefix) {
    return data.size() >= prefix.size() && std::equal(prefix.begin(), prefix.end(), data.begin());
}

// What must stay secret, kept here apart from the tables: a row that loses
// its flag fails here rather than trusting itself.
template <typename Command>
struct Secrecy {
    Command command;
    // A bit set: kSecretSent and kSecretReceived are tested separately, so a command can hide one
    // direction and show the other.
    std::uint8_t secret;
};
constexpr Secrecy<CardCommand> kCardSecrets[] = {
    {CardCommand::kUnnamed, kSecretBoth},     {CardCommand::kSelect, kSecretNone},
    {CardCommand::kVerify, kSecretSent},      {CardCommand::kGetData, kSecretNone},
    {CardCommand::kExecute, kSecretBoth},     {CardCommand::kCreateFile, kSecretNone},
    {CardCommand::kLinkKeyFiles, kSecretNone}, {CardCommand::kUpdateBinary, kSecretSent},
    {CardCommand::kWriteFile, kSecretSent},   {CardCommand::kCommand3A, kSecretSent},
};

// Keys, lock codes, private key pieces, plaintexts and data-area contents.
constexpr Secrecy<AppletCommand> kProgramSecrets[] = {
    {AppletCommand::TeaEncrypt, kSecretSent},       {AppletCommand::TeaDecrypt, kSecretReceived},
    {AppletCommand::TeaWriteKey, kSecretSent},      {AppletCommand::WriteTdesKey, kSecretSent},
    {AppletCommand::TdesEncrypt, kSecretSent},      {AppletCommand::TdesDecrypt, kSecretReceived},
    {AppletCommand::HmacSha1, kSecretSent},         {AppletCommand::WriteHmacKey, kSecretSent},
    {AppletCommand::SetTimer, kSecretNone},         {AppletCommand::GetTimer, kSecretNone},
    {AppletCommand::StartTimer, kSecretNone},       {AppletCommand::StopTimer, kSecretNone},
    {AppletCommand::GetRsaPublicKey, kSecretNone},  {AppletCommand::RsaDecrypt, kSecretReceived},
    {AppletCommand::WriteArea1, kSecretSent},       {AppletCommand::ReadArea1, kSecretReceived},
    {AppletCommand::WriteArea2, kSecretSent},       {AppletCommand::ReadArea2, kSecretReceived},
    {AppletCommand::GetArea2Size, kSecretNone},     {AppletCommand::LockArea2, kSecretSent},
    {AppletCommand::UnlockArea2, kSecretSent},      {AppletCommand::GetArea1Size, kSecretNone},
    {AppletCommand::GetSerialNo, kSecretNone},      {AppletCommand::GetRtcTime, kSecretNone},
    {AppletCommand::WriteRsaPrivateKey, kSecretSent}, {AppletCommand::WriteRsaPublicKey, kSecretNone},
    {AppletCommand::LockRsaKeyPair, kSecretSent},   {AppletCommand::UnlockRsaKeyPair, kSecretSent},
    {AppletCommand::LockArea1, kSecretSent},        {AppletCommand::UnlockArea1, kSecretSent},
};

// Linear search; N is deduced from the array. A command without an expectation fails the test but
// does not stop it, and counts as secret both ways, so the run goes on with the strictest check.
template <typename Command, std::size_t N>
std::uint8_t ExpectedSecret(const Secrecy<Command> (&expectations)[N], Command command) {
    for (const auto& e : expectations) {
        if (e.command == command) return e.secret;
    }
    ADD_FAILURE() << "a command of the table without an expectation here: " << static_cast<int>(command);
    return kSecretBoth;
}

// Matches the receiver's plain function form, so the vector comes in through the context pointer.
// The line is copied into a string and may be reused by the caller afterwards.
void Collect(void* context, const char* line) { static_cast<std::vector<std::string>*>(context)->push_back(line); }

// One card on a fake device, its session open, its exchanges traced as a
// library context's call traces them.
class TraceTables : public ::testing::Test {
protected:
    void SetUp() override {
        settings = DongleSettings_Default();
        settings.requestAccessValue = kAccessValue;
        auto& device = fake.AddDevice(kDeviceHid, "/dev/hidraw0");
        // The responder asks Answer at the time of each message, so a test can change reply and
        // answerEverything after SetUp and the next exchange follows.
        device.responder = [this](const FakeMessage& m) -> std::optional<Bytes> { return Answer(m); };
        // The size goes in as bytes and leaves room for exactly one CardInfo, which is the single
        // fake device added above.
        std::uint32_t size = sizeof(CardInfo);
        ASSERT_EQ(Card_Enumerate(&dongle.card, &size), 0);
        dongle.areaSize = 256;
        // The dongle keeps a pointer to the fixture's settings, so they must stay in place until
        // TearDown has closed it.
        dongle.settings = &settings;
        std::memcpy(dongle.accessCode, kAccessCode.data(), kAccessCodeBytes);
        target.receiver = Collect;
        target.context = &lines;
        // Opened with no TraceScope active, so the connection's own exchanges leave nothing in
        // lines.
        ASSERT_EQ(Dongle_Open(dongle), 1);
    }
    void TearDown() override { Dongle_Close(dongle); }

    // Plays the card. The answer to reset comes before the answerEverything shortcut, so the
    // device is recognised as the product's dongle in either mode. Otherwise only the EXECUTE
    // command (80 32) gets the test's reply, which lets login and selection succeed even when the
    // program's answer is meant to fail.
    std::optional<Bytes> Answer(const FakeMessage& m) {
        if (m.deviceRequest) {
            Bytes atr = {0x3B, 0x0F, 0x00, 0x02, 0x30, 0, 0, 0, 0};
            atr.insert(atr.end(), kProductCode, kProductCode + 8);
            return atr;
        }
        if (answerEverything) return reply;
        if (StartsWith(m.data, {0x80, 0xCA, 0x07})) return Bytes{0x00, 0x90, 0x00};
        if (StartsWith(m.data, {0x80, 0xCA, 0x00})) return Bytes{0x00, 0x90, 0x00}; // not verified yet
        if (StartsWith(m.data, {0x80, 0x32})) return reply;
        return Bytes{0x90, 0x00};
    }

    // The trace shows no three bytes of `secret` in a row, in any hex form,
    // and no four of its characters.
    void ExpectAbsent(const std::string& what, const std::string& secret) const {
        const auto* bytes = reinterpret_cast<const std::uint8_t*>(secret.data());
        // Slides a window over the secret, so a partial leak is found as well. A 12-byte secret
        // gives ten windows, at 0 to 9; the text form takes four characters, and three at the last
        // window. The secret needs at least three bytes for the loop to run, and writing at + 3 on
        // the left avoids an unsigned underflow for shorter ones.
        for (std::size_t at = 0; at + 3 <= secret.size(); ++at) {
            const std::string forms[] = {Hex(bytes + at, 3, "%02X", " "), Hex(bytes + at, 3, "%02X", ""),
                                         Hex(bytes + at, 3, "%02x", " "), Hex(bytes + at, 3, "%02x", ""),
                                         secret.substr(at, std::min<std::size_t>(4, secret.size() - at))};
            for (const std::string& line : lines) {
                for (const std::string& form : forms) {
                    // Inside a helper ASSERT leaves only the helper, so one leak is reported once
                    // and the test then continues.
                    ASSERT_EQ(line.find(form), std::string::npos) << what << " (" << form << ") in: " << line;
                }
            }
        }
    }
    // The bytes sent and answered: absent where `secret` marks them, else
    // shown in full after `sentAt` and `answerAt`.
    void ExpectMaskedAsMarked(std::uint8_t secret, const std::string& sentAt, const std::string& answerAt) const {
        // Each direction is judged alone. For data that may show, the prefix and the hex are
        // searched as one string, so the full data must follow directly after its label.
        if ((secret & kSecretSent) != 0) {
            ExpectAbsent("sent data", kSent);
        } else {
            EXPECT_TRUE(Has(sentAt + SpacedHex(kSent))) << Lines();
        }
        if ((secret & kSecretReceived) != 0) {
            ExpectAbsent("answer", kAnswer);
        } else {
            EXPECT_TRUE(Has(answerAt + SpacedHex(kAnswer))) << Lines();
        }
    }
    bool Has(const std::string& part) const {
        return std::any_of(lines.begin(), lines.end(),
                           [&](const std::string& line) { return line.find(part) != std::string::npos; });
    }
    std::string Lines() const {
        std::string text;
        for (const std::string& line : lines) text += line + "\n";
        return text;
    }

    // Declared first and therefore destroyed last, so the platform is there for as long as the
    // other members exist.
    FakePlatform fake;
    DongleSettings settings{};
    DongleDevice dongle{};
    TraceTarget target;
    std::vector<std::string> lines;
    // What the card answers; left empty, it stands for a link that fails rather than for an empty
    // answer.
    std::optional<Bytes> reply;
    bool answerEverything = false;
};

TEST_F(TraceTables, EveryCardCommandShowsOnlyWhatItsRowDoesNotMarkSecret) {
    const Bytes sent = BytesOf(kSent);
    Bytes answer = BytesOf(kAnswer);
    // The status word 90 00 closes the answer but is not data: the trace shows it after "SW" and
    // counts 12 bytes, not 14.
    answer.insert(answer.end(), {0x90, 0x00});
    reply = answer;
    answerEverything = true;

    std::size_t count = 0;
    const CardCommandEntry* table = CardCommand_Table(&count);
    // Guards against an empty table, with which the loop would check nothing and still pass.
    ASSERT_GT(count, 1u);
    for (std::size_t i = 0; i < count; ++i) {
        const CardCommandEntry& row = table[i];
        SCOPED_TRACE(row.name);
        const std::uint8_t secret = ExpectedSecret(kCardSecrets, row.command);
        lines.clear();
        // An unnamed APDU comes as bytes through the spec's form; its header is any.
        const bool unnamed = row.command == CardCommand::kUnnamed;
        // Five header bytes and the data: P1 and P2 are 01 and 02, P3 is 0C for the 12 bytes, 17
        // bytes in all. The command line is expected to repeat these five bytes in hex before the
        // row's name.
        Bytes apdu = {unnamed ? std::uint8_t{0x80} : row.cla, unnamed ? std::uint8_t{0x99} : row.ins, 0x01, 0x02,
                      static_cast<std::uint8_t>(sent.size())};
        apdu.insert(apdu.end(), sent.begin(), sent.end());
        std::uint8_t response[kCardResponseCapacity];
        // Holds the buffer's capacity on entry and is passed by pointer, so it is set afresh for
        // each command.
        std::uint32_t length = sizeof response;
        {
            // The scope covers the exchange alone, so the lines checked below come from this one
            // command.
            const TraceScope scope(target);
            const CardResult result =
                unnamed ? Card_Transmit(dongle.card, apdu.data(), static_cast<std::uint32_t>(apdu.size()), response, &length)
                        : Card_Transmit(dongle.card, row.command, apdu.data(), static_cast<std::uint32_t>(apdu.size()),
                                        response, &length);
            ASSERT_EQ(result, kCardOk);
        }
        // One line for the command and one for the answer; a further line would mean that another
        // exchange slipped in.
        ASSERT_EQ(lines.size(), 2u) << Lines();
        EXPECT_NE(lines[0].find(std::string(" APDU ") + Hex(apdu.data(), 5, "%02X", " ") + " " + row.name),
                  std::string::npos)
            << lines[0];
        EXPECT_NE(lines[0].find(std::to_string(sent.size()) + " bytes"), std::string::npos) << "the length shows";
        EXPECT_EQ(lines[1].rfind("SW 90 00 data " + std::to_string(kAnswer.size()) + " bytes: ", 0), 0u) << lines[1];
        // Where the row says that P3 is the expected length, the trace puts "Le 12" before the
        // data, so the prefix to search for depends on the row.
        ExpectMaskedAsMarked(secret, row.name + std::string(" ") + (row.p3IsLe ? "Le 12 " : "") + "data 12 bytes: ",
                             "SW 90 00 data 12 bytes: ");
    }
}

// A row whose CLA and INS are not the APDU's is not trusted with its data.
TEST_F(TraceTables, ARowThatDoesNotDescribeTheApduMasksItsData) {
    reply = Bytes{0x90, 0x00};
    answerEverything = true;
    // INS D6 is UPDATE BINARY in ISO 7816, while the call below names kSelect, so the row found by
    // command does not fit the bytes sent.
    Bytes apdu = {0x00, 0xD6, 0x00, 0x00, static_cast<std::uint8_t>(kSent.size())};
    apdu.insert(apdu.end(), kSent.begin(), kSent.end());
    {
        const TraceScope scope(target);
        // The mismatch affects only what the trace shows; the command itself still goes out and
        // succeeds.
        EXPECT_EQ(Card_Command(dongle.card, CardCommand::kSelect, apdu.data()), kCardOk);
    }
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines[0].find("SELECT"), std::string::npos) << lines[0];
    ExpectAbsent("data under another command's row", kSent);
}

// A program's answer: status 0, four bytes, the data length, the data.
Bytes ProgramAnswer(const Bytes& data) {
    // For the 12-byte sample this makes 21 bytes: two status bytes, four more, the length 0C at
    // index 6, the data and the status word. The length is a single byte, so data may have at most
    // 255 bytes.
    Bytes answer = {0x00, 0x00, 0, 0, 0, 0, static_cast<std::uint8_t>(data.size())};
    answer.insert(answer.end(), data.begin(), data.end());
    answer.insert(answer.end(), {0x90, 0x00});
    return answer;
}

// The same answer announcing another data length (the data stay as they are).
Bytes WithAnnounced(Bytes answer, std::uint8_t announced) {
    // Index 6 is the length byte laid down by ProgramAnswer, so the answer must come from there.
    // It is taken by value, leaving the caller's copy as it was.
    answer[6] = announced;
    return answer;
}

TEST_F(TraceTables, EveryProgramCommandShowsOnlyWhatItsRowDoesNotMarkSecret) {
    const Bytes sent = BytesOf(kSent);
    // Every program gets the same well-formed answer, so differences between the traces come from
    // the command's row.
    reply = ProgramAnswer(BytesOf(kAnswer));

    std::size_t count = 0;
    const AppletCommandEntry* table = AppletCommand_Table(&count);
    ASSERT_GT(count, 1u);
    for (std::size_t i = 0; i < count; ++i) {
        const AppletCommandEntry& row = table[i];
        SCOPED_TRACE(row.name);
        const std::uint8_t secret = ExpectedSecret(kProgramSecrets, row.command);
        lines.clear();
        // The parameters 1 to 8 are not secret and must show in the trace. The request points into
        // sent, which therefore has to outlive the call.
        const AppletRequest request{row.command, {1, 2, 3, 4, 5, 6, 7, 8}, sent.data(), sent.size()};
        AppletResponse response{};
        {
            const TraceScope scope(target);
            ASSERT_EQ(CallApplet(dongle, kAppletMain, request, &response), 1) << Lines();
        }
        // The expected label is built from the row, for example "program AB03 ReadArea1(51)",
        // where the number is the command's value in decimal.
        const std::string program = "program AB03 " + std::string(row.name) + "(" +
                                    std::to_string(static_cast<unsigned>(row.command)) + ")";
        // The access value is masked for every program command, whatever its row says about the
        // data.
        EXPECT_TRUE(Has(program + " access value ******** params 01 02 03 04 05 06 07 08 data 12 bytes: ")) << Lines();
        EXPECT_TRUE(Has(program + " answer 00 data 12 bytes: ")) << Lines();
        EXPECT_TRUE(Has(" VERIFY data 8 bytes: ********")) << "the first call logs in: " << Lines();
        ExpectAbsent("access code", kAccessCode);
        // kAccessValue low byte first: 0x7B3D5E1F becomes 1F 5E 3D 7B. The length 4 is given
        // explicitly, and the search then covers the windows 1F 5E 3D and 5E 3D 7B.
        const std::uint8_t accessValue[4] = {0x1F, 0x5E, 0x3D, 0x7B};
        ExpectAbsent("request access value", std::string(reinterpret_cast<const char*>(accessValue), 4));
        ExpectMaskedAsMarked(secret, program + " access value ******** params 01 02 03 04 05 06 07 08 data 12 bytes: ",
                             program + " answer 00 data 12 bytes: ");
        Dongle_Close(dongle); // the next command logs in again
    }
}

// A program that gives no well-formed answer still leaves a line that says
// what came back, with nothing of the answer's data.
TEST_F(TraceTables, AnAnswerThatIsNoAnswerIsTracedAsWhatItIs) {
    struct Case {
        const char* name;
        std::optional<Bytes> reply; // to the EXECUTE; nothing: the link fails
        const char* line;
    };
    // The expected lines follow from the bytes. In 00 09 90 00 one byte is left after the
    // program's own status byte and without the status word, hence "09 in 1 bytes". A status byte
    // of 05 is reported shifted by 16 bits, as 0x50000, while a failing status word appears
    // unchanged. Twelve data bytes with 6 announced are counted as 12 and masked.
    const Case cases[] = {
        {"a refusal as its status byte alone", Bytes{0x00, 0x09, 0x90, 0x00},
         "program AB03 ReadArea1(51) answer 09 in 1 bytes, shorter than its header"},
        {"a status word of failure", Bytes{0x6A, 0x82}, "program AB03 ReadArea1(51) failed: card result 0x6A82"},
        {"the program's own status byte", Bytes{0x05, 0x90, 0x00},
         "program AB03 ReadArea1(51) failed: card result 0x50000"},
        {"more data than announced", WithAnnounced(ProgramAnswer(BytesOf(kAnswer)), 6),
         "program AB03 ReadArea1(51) answer 00 data 12 bytes: ******** (6 announced)"},
        {"no answer at all", std::nullopt, "program AB03 ReadArea1(51) failed: card result 0x3"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        reply = c.reply;
        lines.clear();
        // A request without parameters or data: the null pointer goes with a length of 0.
        const AppletRequest request{AppletCommand::ReadArea1, {}, nullptr, 0};
        AppletResponse response{};
        {
            const TraceScope scope(target);
            // All five answers make the call return 0, including the one that carries data,
            // because its length disagrees with what it announces.
            EXPECT_EQ(CallApplet(dongle, kAppletMain, request, &response), 0);
        }
        EXPECT_TRUE(Has(c.line)) << Lines();
        // Only the case without a reply breaks the link, and it leaves a line of its own besides
        // the program's.
        if (!c.reply) {
            EXPECT_TRUE(Has("link failed: ")) << Lines();
        }
        ExpectAbsent("answer data", kAnswer);
        // Closed so that each case starts with a new connection and login, also after the one
        // whose link failed.
        Dongle_Close(dongle);
    }
}

// Outside a scope, and in a scope whose target wants nothing, no step reaches a receiver.
TEST_F(TraceTables, ASilencedScopeAndNoScopeTraceNothing) {
    reply = ProgramAnswer({1, 2, 3, 4});
    const AppletRequest request{AppletCommand::GetSerialNo, {}, nullptr, 0};
    AppletResponse response{};
    // The calls must succeed here, otherwise an empty trace could merely mean that no exchange
    // took place.
    ASSERT_EQ(CallApplet(dongle, kAppletMain, request, &response), 1);
    TraceTarget silenced;
    silenced.silenced = true;
    {
        const TraceScope scope(silenced);
        // Tracing reports itself off inside the silenced scope, and the program call after it
        // still works as usual.
        EXPECT_FALSE(CardTrace_On());
        ASSERT_EQ(CallApplet(dongle, kAppletMain, request, &response), 1);
    }
    EXPECT_TRUE(lines.empty()) << Lines();
}

} // namespace
} // namespace vorn
