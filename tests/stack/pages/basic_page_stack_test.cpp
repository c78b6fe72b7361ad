// The basic page over the whole stack and the simulated dongle: what each
// button shows, the LED state machine, the value fields against both data
// areas, the lock boxes, TEA and the lock probe at start.
#include <gtest/gtest.h>

#include <functional>
#include <regex>
#include <string>

#include "dongle/vorn_dongle.h"
#include "page_stack.h"
#include "pages/basic_page.h"
#include "pages/extended_page.h"
#include "pages/page_ids.h"
#include "pages/sample_wrappers.h"
#include "vorn_settings.h"

namespace vorn {
namespace {

using testing::LeBytes;
using testing::LeWord;
using Strings = std::vector<std::string>;
using BoxList = std::vector<std::pair<std::string, MessageKind>>;
constexpr MessageKind kWarning = MessageKind::kWarning;
constexpr MessageKind kInformation = MessageKind::kInformation;

// The box shown when a device command finds no dongle. Tests expecting a silent run compare
// against an empty message list instead, so this text would make them fail.
constexpr char kConnect[] = "Vornを接続してください";

// Couples a fresh page state with the view, simulator and request record inherited from PageStack.
// Tests go through Press for the whole dispatcher, or call a BasicPage_ handler directly when the
// dispatcher's refresh of the dongle list would spoil the situation being set up.
class BasicPageStack : public testing::PageStack {
protected:
    // Hands back the dispatcher's own result: true for close and cancel when no LED is blinking,
    // false for the device commands checked here and for commands ignored during blinking.
    bool Press(int id) { return BasicPage_OnCommand(page, view, id); }

    // Selects an area, enters values, holds Shift and answers Yes.
    void WriteValues(int area, const Strings& texts) {
        // Sets the chosen area's box but leaves the other one alone. A test that changes areas has
        // to clear the earlier selection first, or both boxes stay set.
        view.checks[area == 1 ? kIdArea1 : kIdArea2] = true;
        // Fields beyond the given texts keep what they held. With {"5"} just the first of the 15
        // value fields changes.
        for (std::size_t i = 0; i < texts.size(); ++i) view.texts[kIdFirstValue + static_cast<int>(i)] = texts[i];
        view.shiftHeld = true;
        // The answer must be queued before the press, because the confirmation box is raised and
        // answered inside the command.
        view.answers.push_back(MessageButton::kYes);
        Press(kIdReadWrite);
        // Shift is released so that a following press of the same button reads instead of writing.
        view.shiftHeld = false;
    }
    Strings ValueTexts() {
        Strings out;
        for (int id = kIdFirstValue; id <= kIdLastValue; ++id) out.push_back(view.GetText(id));
        return out;
    }
    // Looks at the simulated memory itself, past the page and the dongle API, so that a write is
    // not judged by the read path that might share its mistake.
    const std::vector<std::uint8_t>& Area(int area) {
        return area == 1 ? Dongle().State().area1.bytes : Dongle().State().area2.bytes;
    }

    BasicPage page;
};

std::string Hex(const std::array<std::uint8_t, 8>& bytes) {
    std::string out;
    // Room for two hex digits and the terminator that snprintf adds. The zero padding matters:
    // byte 0x0a must give "0a", so that eight bytes always make 16 characters.
    char two[3];
    for (std::uint8_t b : bytes) {
        std::snprintf(two, sizeof two, "%02x", b);
        out += two;
    }
    return out;
}

TEST_F(BasicPageStack, DeviceInformationShowsTheDonglesValues) {
    AddDongle();
    EXPECT_FALSE(Press(kIdSerialButton));
    EXPECT_EQ(Messages(), Strings{});
    // The page shows the serial number as a signed 32-bit value, hence the cast: a serial of
    // 0xFFFFFFFF would read "-1", not "4294967295".
    EXPECT_EQ(view.GetText(kIdSerialNo), std::to_string(static_cast<std::int32_t>(Dongle().State().serial)));
    EXPECT_EQ(view.GetText(kIdGusn), Hex(Dongle().State().gusn));
    EXPECT_EQ(view.GetText(kIdMemSize1), "256");
    EXPECT_EQ(view.GetText(kIdMemSize2), "1024");
    // The dispatcher cleared the list: the session is closed again.
    EXPECT_EQ(TheDongleList().count, 0);
    EXPECT_EQ(sim.OpenHandleCount(), 0);
}

TEST_F(BasicPageStack, AFailedReadingShowsItsCodeInItsFieldWithoutABox) {
    AddDongle();
    // The card program refuses the serial number (71) and both size queries (70, 54).
    spoilWhen = [](const testing::SentRequest& r) {
        return r.command() == 71 || r.command() == 70 || r.command() == testing::kCmdGetArea2Size;
    };
    Press(kIdSerialButton);
    EXPECT_EQ(Messages(), Strings{});
    // The tests fix the form of the code, a minus sign and digits, and leave its value open.
    // regex_match needs the whole text to fit, so stray words around the number would fail.
    const std::regex code("-[0-9]+");
    EXPECT_TRUE(std::regex_match(view.GetText(kIdSerialNo), code)) << view.GetText(kIdSerialNo);
    EXPECT_TRUE(std::regex_match(view.GetText(kIdMemSize1), code)) << view.GetText(kIdMemSize1);
    EXPECT_TRUE(std::regex_match(view.GetText(kIdMemSize2), code)) << view.GetText(kIdMemSize2);
    EXPECT_NE(view.GetText(kIdMemSize1), "-1"); // the device's code, not the size marker
    // The GUSN request was not refused, so its field is still filled: one failed reading does not
    // stop the others.
    EXPECT_EQ(view.GetText(kIdGusn), Hex(Dongle().State().gusn));
}

TEST_F(BasicPageStack, AGusnFailureIsShownAfterTheOtherFields) {
    AddDongle();
    // Asking for the first device puts it in the list before the dongle is pulled. The handler is
    // then called directly, since a press would refresh the list, find no dongle and end with the
    // request to connect one.
    ASSERT_NE(FirstDevice(), nullptr);
    sim.Unplug(); // the listed device stays, its handle fails
    view.texts[kIdGusn] = "kept";
    BasicPage_ShowDeviceInfo(page, view);
    // The raw messages are checked before Messages() is called, because that call hands the
    // messages over and leaves the record empty.
    ASSERT_EQ(view.messages.size(), 1u);
    EXPECT_EQ(view.messages[0].textWritesBefore, 3); // serial number and both sizes first
    const Strings shown = Messages();
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_TRUE(std::regex_match(shown[0], std::regex("GUSN取得エラー : -[0-9]+"))) << shown[0];
    EXPECT_EQ(view.GetText(kIdGusn), "kept");
    for (int id : {kIdSerialNo, kIdMemSize2}) {
        EXPECT_TRUE(std::regex_match(view.GetText(id), std::regex("-[0-9]+"))) << view.GetText(id);
    }
    EXPECT_EQ(view.GetText(kIdMemSize1), "256"); // cached when the device was created
}

TEST_F(BasicPageStack, WithoutADongleEveryDeviceCommandAsksForOne) {
    // 151 is the id of a text field that another test types a value into. It is in the list to
    // show that the dongle check comes before the dispatcher looks at what the id stands for.
    for (int id : {kIdSerialButton, kIdArea1, kIdReadWrite, kIdArea1Lock, kIdTeaEncrypt, kIdTeaWriteKey, 151,
                   kIdLedButton}) {
        SCOPED_TRACE(id);
        EXPECT_FALSE(Press(id));
        // Exactly one box is expected in each round without clearing the record, which works
        // because Boxes() also takes the messages away.
        EXPECT_EQ(Boxes(), (BoxList{{kConnect, kWarning}}));
        EXPECT_EQ(view.textWrites, 0);
        EXPECT_EQ(page.ledBlinking, 0);
    }
    // OK and cancel do not touch the list: they only hide the page.
    EXPECT_TRUE(Press(kIdClose));
    EXPECT_TRUE(Press(kIdCancel | 0x10000)); // the notification code in the high half is ignored
    EXPECT_EQ(Messages(), Strings{});
    // One hide for each of the two presses, and no show in between.
    EXPECT_EQ(view.visibility, (std::vector<bool>{false, false}));
}

TEST_F(BasicPageStack, ASecondRefreshThatFindsADongleLetsTheCommandGoOn) {
    // No dongle for the first refresh; one appears before the second, which
    // looks at the machine once and finds it.
    int hidListings = 0;
    beforeListing = [&](std::int32_t kind) {
        // Other device kinds may be listed in the same refresh. Counting the HID listings alone
        // makes the counter stand for the number of looks at the machine.
        if (kind != kDeviceHid) return;
        // The hook runs before the listing is made, so a dongle added at the second count is
        // already seen by that same listing.
        if (++hidListings == 2) {
            sim::SimConfig config;
            config.name = "late";
            AddDongle(config);
        }
    };
    Press(kIdTeaEncrypt);
    EXPECT_EQ(hidListings, 2);
    EXPECT_EQ(Messages(), Strings{}); // no request to connect a dongle: the handler ran
    // The plaintext fields are empty and count as zeros, so even without input a successful
    // encryption leaves a number here.
    EXPECT_NE(view.GetText(kIdTeaCipher1), "");
}

// Calls the handlers directly, without the dispatcher that would have stopped at the request to
// connect a dongle. This shows that each handler copes with an empty list by itself and reports -1
// under its own heading.
TEST_F(BasicPageStack, HandlersWithoutADeviceReportMinusOne) {
    // std::function is needed because the handlers take different arguments; the lambdas bind the
    // page, the view and, where there is one, the area number.
    const std::pair<std::function<void()>, Strings> cases[] = {
        {[&] { BasicPage_ReadFields(page, view, 1); }, {"フィールド読込エラー : -1"}},
        {[&] { BasicPage_ReadFields(page, view, 2); }, {"フィールド読込エラー : -1"}},
        {[&] { BasicPage_WriteFields(page, view, 1); }, {"フィールド書込エラー : -1"}},
        {[&] { BasicPage_WriteFields(page, view, 2); }, {"フィールド書込エラー : -1"}},
        {[&] { BasicPage_LockArea(page, view, 1); }, {"ロックエラー : -1"}},
        {[&] { BasicPage_LockArea(page, view, 2); }, {"ロックエラー : -1"}},
        {[&] { BasicPage_WriteTeaKey(page, view); }, {"TEA暗号鍵書込エラー : -1"}},
        {[&] { BasicPage_TeaEncrypt(page, view); }, {"TEA暗号込エラー : -1"}},
        {[&] { BasicPage_TeaDecrypt(page, view); }, {"TEA復号エラー : -1"}},
        {[&] { BasicPage_StartStopwatch(page, view); }, {"Dongle_SetTimerエラー : -1"}},
        {[&] { BasicPage_ShowElapsed(page, view); }, {"Dongle_GetTimerエラー : -1"}},
        {[&] { BasicPage_StopStopwatch(page, view); }, {"Dongle_StopTimerエラー : -1"}},
        {[&] { BasicPage_ShowDeviceInfo(page, view); }, {"GUSN取得エラー : -1"}},
    };
    for (const auto& [handler, expected] : cases) {
        SCOPED_TRACE(expected[0]);
        handler();
        EXPECT_EQ(Messages(), expected);
    }
    // These fields were filled by the last case, the device information. Serial number and sizes
    // carry their error in the field, while the GUSN error went to a box and left its field empty.
    EXPECT_EQ(view.GetText(kIdSerialNo), "-1");
    EXPECT_EQ(view.GetText(kIdMemSize1), "-1");
    EXPECT_EQ(view.GetText(kIdMemSize2), "-1");
    EXPECT_EQ(view.GetText(kIdGusn), "");
}

TEST_F(BasicPageStack, LedButtonBlinksTimesAndGoesBackToIdle) {
    AddDongle();
    // The old text proves that starting a new measurement empties the elapsed field.
    view.texts[kIdElapsed] = "old";
    Press(kIdLedButton);
    EXPECT_EQ(Messages(), Strings{});
    EXPECT_EQ(view.GetText(kIdLedButton), "LED消灯");
    EXPECT_EQ(view.GetText(kIdElapsed), "");
    // Two separate flags, because the LED can blink without a running stopwatch. The button's next
    // press looks at both: one decides between on and off, the other whether there is a time to
    // show.
    EXPECT_EQ(page.ledBlinking, 1);
    EXPECT_EQ(page.stopwatchRunning, 1);
    EXPECT_TRUE(Dongle().Led().blinking);
    EXPECT_EQ(Dongle().Led().argument, 5);
    EXPECT_EQ(TheDongleList().count, 1); // the session that blinks stays open

    // While it blinks, every other command of the page is ignored.
    ClearRecord();
    // Later presses are compared with this count, so the label and elapsed-time writes made by
    // starting the LED do not disturb the check.
    const int writes = view.textWrites;
    for (int id : {kIdSerialButton, kIdReadWrite, kIdArea1Lock, kIdTeaEncrypt, kIdClose, kIdCancel}) {
        EXPECT_FALSE(Press(id)) << id;
    }
    EXPECT_EQ(Messages(), Strings{});
    EXPECT_EQ(view.textWrites, writes);
    EXPECT_TRUE(view.visibility.empty());
    // Not even a refresh may take place while the LED blinks: it would close the open session that
    // the LED and the stopwatch depend on.
    EXPECT_TRUE(requests.empty());
    EXPECT_EQ(TheDongleList().count, 1);

    Press(kIdLedButton);
    EXPECT_EQ(Messages(), Strings{});
    EXPECT_EQ(view.GetText(kIdLedButton), "LED点滅");
    // Seconds with exactly six decimals, such as "0.001234". The value depends on how fast the
    // test runs, so just its form is checked.
    EXPECT_TRUE(std::regex_match(view.GetText(kIdElapsed), std::regex("[0-9]+\\.[0-9]{6}")))
        << view.GetText(kIdElapsed);
    EXPECT_EQ(page.ledBlinking, 0);
    EXPECT_EQ(page.stopwatchRunning, 0);
    EXPECT_FALSE(Dongle().Led().blinking);
    EXPECT_EQ(TheDongleList().count, 0);
}

TEST_F(BasicPageStack, TheExtendedPageWorksWhileTheLedBlinks) {
    AddDongle();
    Press(kIdLedButton);
    ASSERT_EQ(page.ledBlinking, 1);
    // Both pages use the same view and the same global dongle list, but the extended page knows
    // nothing of ledBlinking, so its commands are not held back.
    ExtendedPage extended;
    ExtendedPage_OnCommand(extended, view, kIdGetTime);
    EXPECT_NE(view.GetText(kIdTime), "");
    // Its refresh closed the kept session; stopping takes a new device and still ends idle.
    Press(kIdLedButton);
    EXPECT_EQ(view.GetText(kIdLedButton), "LED点滅");
    EXPECT_EQ(page.ledBlinking, 0);
    EXPECT_FALSE(Dongle().Led().blinking);
}

// A failure while switching off must not leave the page stuck in the blinking state, where it
// ignores its other commands. The flags, the label and the list therefore return to idle whatever
// the device answers.
TEST_F(BasicPageStack, LedOffThatFailsStillReturnsTheButton) {
    AddDongle();
    Press(kIdLedButton);
    ASSERT_EQ(page.ledBlinking, 1);
    sim.Unplug(); // the kept device's handle now fails
    Press(kIdLedButton);
    const Strings shown = Messages();
    // Three boxes in this order show that the steps do not depend on each other: LED off, reading
    // the timer and stopping it are each tried although the one before has failed.
    ASSERT_EQ(shown.size(), 3u);
    EXPECT_TRUE(std::regex_match(shown[0], std::regex("LED消灯エラー : -[0-9]+"))) << shown[0];
    EXPECT_TRUE(std::regex_match(shown[1], std::regex("Dongle_GetTimerエラー : -[0-9]+"))) << shown[1];
    EXPECT_TRUE(std::regex_match(shown[2], std::regex("Dongle_StopTimerエラー : -[0-9]+"))) << shown[2];
    EXPECT_EQ(view.GetText(kIdLedButton), "LED点滅");
    EXPECT_EQ(page.ledBlinking, 0);
    EXPECT_EQ(page.stopwatchRunning, 0);
    EXPECT_EQ(TheDongleList().count, 0);
}

TEST_F(BasicPageStack, LedBlinksWithoutStopwatchWhenTheTimerCannotStart) {
    AddDongle();
    // Refuses the one request that starts the timer; the LED itself does not go through it, so
    // blinking still succeeds.
    failWhen = [](const testing::SentRequest& r) { return r.applet == "ab05" && r.command() == 20; };
    Press(kIdLedButton);
    const Strings shown = Messages();
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_TRUE(std::regex_match(shown[0], std::regex("Dongle_SetTimerエラー : -[0-9]+"))) << shown[0];
    EXPECT_EQ(view.GetText(kIdLedButton), "LED消灯");
    // The LED state moves on although the stopwatch failed, so the next press switches off rather
    // than on.
    EXPECT_EQ(page.ledBlinking, 1);
    EXPECT_EQ(page.stopwatchRunning, 0);

    view.texts[kIdElapsed] = "kept";
    ClearRecord();
    Press(kIdLedButton);
    EXPECT_EQ(Messages(), Strings{});
    EXPECT_EQ(view.GetText(kIdElapsed), "kept"); // no elapsed time without a stopwatch
    // The LED did go off with an empty request record, so LED control is not among the recorded
    // requests. The empty record also shows that the kept session was used without a refresh.
    EXPECT_TRUE(requests.empty());               // no timer read, no timer stop
    EXPECT_EQ(view.GetText(kIdLedButton), "LED点滅");
    EXPECT_FALSE(Dongle().Led().blinking);
}

TEST_F(BasicPageStack, ReadWriteNeedsAnArea) {
    AddDongle();
    // With Shift held this would be a write. The single box shows that the missing area is noticed
    // before the question whether to write.
    view.shiftHeld = true;
    Press(kIdReadWrite);
    EXPECT_EQ(Boxes(), (BoxList{{"対象領域を選択してください", kWarning}}));
    for (std::uint8_t command : {testing::kCmdWriteArea1, testing::kCmdReadArea1, testing::kCmdWriteArea2,
                                 testing::kCmdReadArea2}) {
        EXPECT_TRUE(RequestsOf(command).empty());
    }
}

TEST_F(BasicPageStack, ShiftAndNoWritesNothing) {
    AddDongle();
    view.checks[kIdArea1] = true;
    view.texts[151] = "77";
    view.shiftHeld = true;
    view.answers.push_back(MessageButton::kNo);
    Press(kIdReadWrite);
    ASSERT_EQ(view.messages.size(), 1u);
    EXPECT_EQ(view.messages[0].text, "フィールドデータを書込みますか？");
    EXPECT_EQ(view.messages[0].kind, MessageKind::kWarningYesNo);
    EXPECT_TRUE(RequestsOf(testing::kCmdWriteArea1).empty());
    // Answering No ends the command; it does not fall back to reading, which would replace the
    // text just typed.
    EXPECT_TRUE(RequestsOf(testing::kCmdReadArea1).empty());
    EXPECT_EQ(LeWord(Area(1), 0), 0u);
}

TEST_F(BasicPageStack, ValuesRoundTripThroughBothAreas) {
    AddDongle();
    // One case per parsing rule. Values are read as signed 32-bit: 4294967295 saturates to
    // 2147483647, -2147483649 to -2147483648 (0x80000000), and -1 is stored as 0xFFFFFFFF. Empty
    // and non-numeric texts give 0, and "7x" gives the leading 7.
    Strings typed = {"4294967295", "", "-1", "123", "abc", "-2147483649", "7x"};
    for (int i = 8; i <= 15; ++i) typed.push_back(std::to_string(1000 * i));
    const std::uint32_t stored[] = {2147483647, 0, 4294967295u, 123, 0, 0x80000000u, 7};
    for (int area : {1, 2}) {
        SCOPED_TRACE(area);
        // WriteValues sets one area box and never clears the other, so area 1 would still be
        // selected in the second round.
        view.checks.clear();
        WriteValues(area, typed);
        EXPECT_EQ(Boxes(), (BoxList{{"フィールドデータを書込みますか？", MessageKind::kWarningYesNo},
                                  {"フィールド書込み成功!", kInformation}}));
        // Field i occupies four bytes from offset 4 * i, low byte first. The last field, index 14,
        // starts at byte 56, so the fields take 60 bytes in all.
        for (std::size_t i = 0; i < 7; ++i) EXPECT_EQ(LeWord(Area(area), 4 * i), stored[i]) << i;
        EXPECT_EQ(LeWord(Area(area), 4 * 14), 15000u);

        // Blanked so that the texts compared below must have come from the dongle.
        for (int id = kIdFirstValue; id <= kIdLastValue; ++id) view.texts[id] = "";
        Press(kIdReadWrite); // without Shift: read
        EXPECT_EQ(Messages(), Strings{});
        // Reading shows the words unsigned, so a text need not come back as typed: "-1" returns as
        // "4294967295" and "-2147483649" as "2147483648".
        Strings expected = {"2147483647", "0", "4294967295", "123", "0", "2147483648", "7"};
        for (int i = 8; i <= 15; ++i) expected.push_back(std::to_string(1000 * i));
        EXPECT_EQ(ValueTexts(), expected);
    }
}

TEST_F(BasicPageStack, AnArea2SmallerThanTheFieldsReportsItsSize) {
    sim::SimConfig config;
    // 32 bytes hold 8 of the 15 fields, which need 60. The error box then carries the positive
    // byte count 32, not a negative error code.
    config.area2Size = 32;
    config.area2SizeGiven = true;
    AddDongle(config);
    Strings typed;
    for (int i = 1; i <= 15; ++i) typed.push_back(std::to_string(i));
    WriteValues(2, typed);
    EXPECT_EQ(Messages(), (Strings{"フィールドデータを書込みますか？", "フィールド書込エラー : 32"}));
    for (std::size_t i = 0; i < 8; ++i) EXPECT_EQ(LeWord(Area(2), 4 * i), i + 1); // what fitted was written

    for (int id = kIdFirstValue; id <= kIdLastValue; ++id) view.texts[id] = "x";
    Press(kIdReadWrite);
    EXPECT_EQ(Messages(), Strings{"フィールド読込エラー : 32"});
    // A short read changes nothing on the page, although the first eight values did arrive.
    EXPECT_EQ(ValueTexts(), Strings(15, "x")); // the fields keep their texts
}

TEST_F(BasicPageStack, LockBoxesLockAndUnlockWithTheAreasCode) {
    AddDongle();
    struct Case {
        int area;
        int box;
        std::uint8_t lock;
        std::uint8_t unlock;
        std::uint32_t code;
    };
    const Case cases[] = {{1, kIdArea1Lock, testing::kCmdLockArea1, testing::kCmdUnlockArea1, kArea1LockCode},
                          {2, kIdArea2Lock, testing::kCmdLockArea2, testing::kCmdUnlockArea2, kArea2LockCode}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.area);
        // Refers to the simulator's lock record for the area, so the checks below see the lock
        // itself and not the page's box.
        const auto& lock = c.area == 1 ? Dongle().State().area1.lock : Dongle().State().area2.lock;
        ClearRecord();
        view.checks[c.box] = true; // the click toggled the box before the command
        Press(c.box);
        EXPECT_EQ(Boxes(), (BoxList{{"ロック成功!", kInformation}}));
        ASSERT_EQ(RequestsOf(c.lock).size(), 1u);
        EXPECT_EQ(RequestsOf(c.lock)[0].data(), LeBytes({c.code}));
        EXPECT_TRUE(lock.locked);

        // Both selections are removed because WriteValues adds one without clearing the other; the
        // second round would otherwise start with area 1 still chosen.
        view.checks.erase(kIdArea1);
        view.checks.erase(kIdArea2);
        WriteValues(c.area, {"5"});
        // The write is really tried after the Yes, and the dongle's refusal -9 shows that the lock
        // holds.
        EXPECT_EQ(Boxes(), (BoxList{{"フィールドデータを書込みますか？", MessageKind::kWarningYesNo},
                                  {"フィールド書込エラー : -9", kWarning}}));

        view.checks[c.box] = false;
        Press(c.box);
        // Unlocking reports the same text as locking. What tells them apart is the command sent,
        // which carries the same code in both directions.
        EXPECT_EQ(Messages(), Strings{"ロック成功!"});
        ASSERT_EQ(RequestsOf(c.unlock).size(), 1u);
        EXPECT_EQ(RequestsOf(c.unlock)[0].data(), LeBytes({c.code}));
        EXPECT_FALSE(lock.locked);
    }
}

TEST_F(BasicPageStack, TeaRoundTripAgainstAReferenceTea) {
    AddDongle();
    // The key as the dongle should hold it after parsing: 4294967295 saturates to 2147483647, and
    // -4 becomes 0xFFFFFFFC.
    const std::uint32_t key[4] = {2147483647, 2, 3, 0xFFFFFFFCu};
    view.texts[kIdTeaKey1] = "4294967295"; // signed: saturates
    view.texts[kIdTeaKey2] = "2";
    view.texts[kIdTeaKey3] = "3";
    view.texts[kIdTeaKey4] = "-4";
    Press(kIdTeaWriteKey);
    EXPECT_EQ(Boxes(), (BoxList{{"TEA暗号鍵書込み成功", kInformation}}));

    // TEA of the block (0, 4294967295): an empty field and -1.
    std::uint32_t v0 = 0, v1 = 0xFFFFFFFFu, sum = 0;
    // Plain TEA with 32 cycles and its standard constant. The arithmetic relies on uint32_t
    // wrapping: sum ends at 0xC6EF3720, the low 32 bits of 32 times the constant.
    for (int i = 0; i < 32; ++i) {
        sum += 0x9E3779B9u;
        v0 += ((v1 << 4) + key[0]) ^ (v1 + sum) ^ ((v1 >> 5) + key[1]);
        v1 += ((v0 << 4) + key[2]) ^ (v0 + sum) ^ ((v0 >> 5) + key[3]);
    }
    view.texts[kIdTeaPlain2] = "-1";
    Press(kIdTeaEncrypt);
    EXPECT_EQ(Messages(), Strings{});
    EXPECT_EQ(view.GetText(kIdTeaCipher1), std::to_string(v0));
    EXPECT_EQ(view.GetText(kIdTeaCipher2), std::to_string(v1));

    view.texts[kIdTeaPlain1] = "x";
    view.texts[kIdTeaPlain2] = "x";
    Press(kIdTeaDecrypt);
    EXPECT_EQ(Messages(), Strings{});
    EXPECT_EQ(view.GetText(kIdTeaPlain1), "0");
    // The -1 typed before encryption comes back unsigned, as with the value fields. The "x" texts
    // were there to show that both fields are rewritten.
    EXPECT_EQ(view.GetText(kIdTeaPlain2), "4294967295");
}

// The lock probe at start.
class BasicPageInit : public BasicPageStack {
protected:
    void Init() { BasicPage_Init(page, view); }
    bool Box(int id) { return view.IsChecked(id); }
};

TEST_F(BasicPageInit, LimitsTheInputFields) {
    Init();
    // Ten characters are enough for 4294967295, the largest number the page displays.
    for (int id = kIdFirstValue; id <= kIdLastValue; ++id) EXPECT_EQ(view.limits[id], 10) << id;
    for (int id = kIdTeaKey1; id <= kIdTeaCipher2; ++id) EXPECT_EQ(view.limits[id], 10) << id;
    // 15 value fields and 8 TEA fields (four key, two plaintext, two ciphertext). The total
    // catches a limit set on some other field.
    EXPECT_EQ(view.limits.size(), 23u);
}

TEST_F(BasicPageInit, SetsTheBoxesOfLockedAreas) {
    struct Case {
        bool lock1;
        bool lock2;
    };
    for (const Case& c : {Case{false, false}, Case{true, false}, Case{false, true}, Case{true, true}}) {
        SCOPED_TRACE(std::to_string(c.lock1) + std::to_string(c.lock2));
        // A new view drops the boxes set in the round before; a box left on would pass for a
        // detected lock.
        view = {};
        sim::SimConfig config;
        config.name = "dongle" + std::to_string(sim.DongleCount());
        sim::Simulator& dongle = AddDongle(config);
        // A known value in each area, then the locks.
        ASSERT_NE(FirstDevice(), nullptr);
        const std::uint32_t value = 0xDEADBEEF;
        // The values have to go in before the locks, since a locked area refuses writing with -9.
        ASSERT_EQ(Dongle_WriteFields(*FirstDevice(), 1, &value), 1);
        const std::vector<std::uint8_t> four = LeBytes({0x01020304});
        ASSERT_EQ(Sample_WriteArea2(four.data(), 4), 4);
        if (c.lock1) {
            ASSERT_EQ(Sample_LockArea1(1), 1);
        }
        if (c.lock2) {
            ASSERT_EQ(Sample_LockArea2(1), 1);
        }
        // Closes the session used for the setup, so that Init finds and opens the dongle itself.
        // The state copy and the cleared record that follow then isolate what Init does.
        Dongle_ClearList();
        const sim::DongleState before = dongle.State();
        ClearRecord();

        Init();
        EXPECT_EQ(Box(kIdArea1Lock), c.lock1);
        EXPECT_EQ(Box(kIdArea2Lock), c.lock2);
        EXPECT_EQ(Messages(), Strings{});
        EXPECT_TRUE(dongle.State() == before); // it wrote back what it read
        // One write reaches each area even when it is locked. The probe sends back the bytes it
        // has just read, so an unlocked area accepts the write without changing its contents.
        ASSERT_EQ(RequestsOf(testing::kCmdWriteArea1).size(), 1u);
        EXPECT_EQ(RequestsOf(testing::kCmdWriteArea1)[0].data(), LeBytes({value}));
        ASSERT_EQ(RequestsOf(testing::kCmdWriteArea2).size(), 1u);
        EXPECT_EQ(RequestsOf(testing::kCmdWriteArea2)[0].data(), four);
        EXPECT_EQ(TheDongleList().count, 0);
        // Pulled so that the next round's dongle is the one that Init meets.
        sim.Unplug(sim.DongleCount() - 1);
    }
}

TEST_F(BasicPageInit, WithoutADongleShowsNothing) {
    // Unlike a button, the start raises no request to connect a dongle; the boxes simply stay off.
    Init();
    EXPECT_FALSE(Box(kIdArea1Lock));
    EXPECT_FALSE(Box(kIdArea2Lock));
    EXPECT_EQ(Messages(), Strings{});
}

TEST_F(BasicPageInit, NeverWritesBackWhatItCouldNotRead) {
    AddDongle();
    for (std::uint8_t failing : {testing::kCmdReadArea1, testing::kCmdReadArea2}) {
        SCOPED_TRACE(static_cast<int>(failing));
        ClearRecord();
        // The code is captured by value because failWhen keeps the function after this round's
        // variable is gone.
        failWhen = [failing](const testing::SentRequest& r) { return r.command() == failing; };
        Init();
        const std::uint8_t write = failing == testing::kCmdReadArea1 ? testing::kCmdWriteArea1 : testing::kCmdWriteArea2;
        // Without a successful read there is nothing valid to send back, and a write would destroy
        // the area's contents. The area's lock state stays unknown and its box stays off.
        EXPECT_TRUE(RequestsOf(write).empty());
        EXPECT_FALSE(Box(kIdArea1Lock));
        EXPECT_FALSE(Box(kIdArea2Lock));
        EXPECT_EQ(Messages(), Strings{});
    }
}

} // namespace
} // namespace vorn
