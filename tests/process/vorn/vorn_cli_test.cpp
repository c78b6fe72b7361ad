// vorn list, info, led, timer and area against a simulated dongle, and the
// choice among two dongles with --dongle.
#include <ctime>

#include "vorn_cli_fixture.h"

namespace vorn::testing {
namespace {

// Reference for the clock text that info prints. gmtime_r breaks the time down in UTC, so the
// result doesn't depend on the machine's time zone: 0 gives 1970-01-01T00:00:00Z. With a
// four-digit year that is 20 characters plus the terminator, well inside the 32-byte buffer.
std::string Utc(std::time_t seconds) {
    std::tm calendar{};
    gmtime_r(&seconds, &calendar);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &calendar);
    return text;
}

TEST_F(VornOneDongleTest, ListAndInfoDescribeTheDongle) {
    const RunResult list = V({"list", "--json"});
    ASSERT_TRUE(Exited(list, 0));
    // The serial isn't known beforehand, so the one from list becomes the reference for both forms
    // of info below.
    const std::string serial = Capture(list.out, R"("serial":(\d+))");
    ASSERT_FALSE(serial.empty()) << list.out;
    EXPECT_NE(list.out.find(R"("kind":"hid")"), std::string::npos) << list.out;
    // The raw literal stops after "sim:" so that the fixture's runtime directory can be spliced
    // in. The escaped quote at the end pins the end of the path, so a longer one doesn't match.
    EXPECT_NE(list.out.find(R"("path":"sim:)" + runtime.path() + "/vorn-sim/one.hid\""), std::string::npos) << list.out;
    EXPECT_NE(list.out.find(R"("version":"0x0230")"), std::string::npos) << list.out;

    const RunResult info = V({"--json", "info"});
    ASSERT_TRUE(Exited(info, 0));
    EXPECT_EQ(Capture(info.out, R"("serial":(\d+))"), serial);
    // The pattern itself contains a parenthesis followed by a quote, which would end a plain raw
    // string early; hence the x delimiter here and in the clock check.
    EXPECT_NE(Capture(info.out, R"x("gusn":"([0-9a-f]{16})")x"), "") << info.out;
    EXPECT_EQ(Capture(info.out, R"("area1Size":(\d+))"), "128");
    EXPECT_EQ(Capture(info.out, R"("area2Size":(\d+))"), "600");
    const std::string seconds = Capture(info.out, R"("clockSeconds":(\d+))");
    ASSERT_FALSE(seconds.empty()) << info.out;
    // Both clock values come from the same info answer, so the comparison can't fail because time
    // passed between two calls. The check for an empty capture has to come first, since std::stoll
    // throws on an empty string.
    EXPECT_EQ(Capture(info.out, R"x("clock":"([^"]+)")x"), Utc(std::stoll(seconds)));

    // The text form names the same values, one per line.
    const RunResult text = V({"info"});
    ASSERT_TRUE(Exited(text, 0));
    EXPECT_NE(text.out.find("serial: " + serial + "\n"), std::string::npos) << text.out;
    EXPECT_NE(text.out.find("area2Size: 600\n"), std::string::npos) << text.out;
}

TEST_F(VornOneDongleTest, LedAndTimerReachTheDongle) {
    // Exit code 0 shows only that the command was content. The simulator's console shows that the
    // request arrived, with its argument 7 intact.
    ASSERT_TRUE(Exited(V({"led", "blink", "7"}), 0));
    EXPECT_NE(sim->Console().find("LED blinking (argument 7)"), std::string::npos) << sim->Console();
    ASSERT_TRUE(Exited(V({"led", "off"}), 0));
    EXPECT_NE(sim->Console().rfind("LED off"), std::string::npos) << sim->Console();

    ASSERT_TRUE(Exited(V({"timer", "start"}), 0));
    const RunResult stop = V({"--json", "timer", "stop"});
    ASSERT_TRUE(Exited(stop, 0));
    // A stopped timer keeps its count, and the count reads the same each time.
    const RunResult first = V({"--json", "timer", "read"});
    const RunResult second = V({"timer", "read"});
    ASSERT_TRUE(Exited(first, 0));
    ASSERT_TRUE(Exited(second, 0));
    const std::string count = Capture(first.out, R"("count":(\d+))");
    ASSERT_FALSE(count.empty()) << first.out;
    // The count in the stop answer may be equal to or below the one read afterwards, but not above
    // it.
    EXPECT_LE(std::stoull(Capture(stop.out, R"("count":(\d+))")), std::stoull(count));
    EXPECT_EQ(Capture(second.out, R"(count: (\d+))"), count);
    char milliseconds[32];
    // One count is 2.7 microseconds, so dividing by 1000 gives milliseconds: a count of 1000
    // becomes "2.700". The comparison is on text, so the command must print exactly three
    // decimals.
    std::snprintf(milliseconds, sizeof milliseconds, "%.3f", std::stoull(count) * 2.7 / 1000);
    EXPECT_EQ(Capture(first.out, R"("milliseconds":([0-9.]+))"), milliseconds);
}

// One row is a write followed by a read of the same area. The rows run in order on one dongle, so
// a row also sees what earlier rows left behind.
struct AreaCase {
    const char* name;
    std::vector<std::string> write; // after "area write"
    std::string input;              // standard input of the write
    std::vector<std::string> read;  // after "area read"
    std::string expected;           // standard output of the read
};

TEST_F(VornOneDongleTest, AreaWritesReadBackInEveryForm) {
    WriteFile(WorkFile("bytes.bin"), std::string("\x01\x02\xFF", 3));
    std::string big;
    // Each byte is the low byte of i * 7 (00, 07, 0e, ...). As 7 is odd, the sequence repeats only
    // after 256 bytes, so a chunk written at a wrong offset shows up unless it is off by a
    // multiple of 256.
    for (int i = 0; i < 600; ++i) big.push_back(static_cast<char>(i * 7));
    std::string bigHex;
    // The loop variable must be unsigned: where char is signed, a byte such as 0xfc would reach
    // %02x as a negative int and print as fffffffc, cut to "ff" by the three-byte buffer.
    for (unsigned char c : big) {
        char digits[3];
        std::snprintf(digits, sizeof digits, "%02x", c);
        bigHex += digits;
    }
    // A read without --length runs to the end of the area. Row one fills 124 to 127 and reads from
    // 120, so four untouched zero bytes come first. Values are 32-bit, so -2 reads back as
    // 4294967294, and three of them take 12 bytes. The file row ends at 597 + 3 = 600; reading
    // from 596 gives 00 01 02 ff, which is AAEC/w== in base64. The last row must stay last among
    // the area 2 rows, because the check after the loop expects its bytes.
    const AreaCase cases[] = {
        {"hex at an offset", {"1", "--hex", "DE AD be ef", "--offset", "124"}, "", {"1", "--offset", "120"},
         "00000000deadbeef\n"},
        {"values", {"1", "--values", "1,4294967295,-2"}, "", {"1", "--length", "12", "--out-format", "values"},
         "1,4294967295,4294967294\n"},
        {"raw file into area 2", {"2", "--in", WorkFile("bytes.bin"), "--offset", "597"}, "",
         {"2", "--offset", "596", "--out-format", "base64"}, "AAEC/w==\n"},
        {"base64 standard input", {"2", "--in-format", "base64"}, "SGVs\nbG8=\n", {"2", "--length", "5", "--out-format", "raw"},
         "Hello"},
        {"all of area 2 in chunks", {"2"}, big, {"2"}, bigHex + "\n"},
    };
    for (const AreaCase& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> write{"area", "write", "--force"};
        write.insert(write.end(), c.write.begin(), c.write.end());
        ASSERT_TRUE(Exited(V(write, c.input), 0));
        std::vector<std::string> read{"area", "read"};
        read.insert(read.end(), c.read.begin(), c.read.end());
        const RunResult result = V(read);
        ASSERT_TRUE(Exited(result, 0));
        // The whole output is compared, so line ends count too: the raw form adds none after
        // "Hello", while the other forms end with one.
        EXPECT_EQ(result.out, c.expected);
    }
    // Into a file the bytes go raw.
    const RunResult file = V({"area", "read", "2", "--offset", "597", "--out", WorkFile("back.bin")});
    ASSERT_TRUE(Exited(file, 0));
    EXPECT_EQ(file.out, "");
    // Offsets 597 to 599 of the pattern are 53 5a 61, left by the last row of the table.
    EXPECT_EQ(ReadFile(WorkFile("back.bin")), big.substr(597));
}

// The steps build on each other. Known bytes go in before the lock, the refused writes carry
// different bytes so that even a partial write would show, and the same write succeeds after the
// unlock, which pins the refusal on the lock.
TEST_F(VornOneDongleTest, LockedAreaRefusesWritesAndKeepsItsData) {
    ASSERT_TRUE(Exited(V({"area", "write", "--force", "2", "--hex", "aabb"}), 0));
    ASSERT_TRUE(Exited(V({"area", "lock", "2", "--force"}), 0));
    const RunResult refused = V({"area", "write", "--force", "2", "--hex", "0000"});
    ASSERT_TRUE(Exited(refused, 4));
    EXPECT_NE(refused.err.find("API code -9"), std::string::npos) << refused.err;
    EXPECT_NE(refused.err.find("applet status byte 0x84: the data area or key-pair slot is locked"), std::string::npos)
        << refused.err;
    // The one internal code that happened, not every one behind API code -9.
    EXPECT_EQ(refused.err.find("from "), refused.err.rfind("from ")) << refused.err;
    // The same refusal as JSON arrives on standard output instead of standard error, and its code
    // 132 is the status byte 0x84 in decimal.
    const RunResult json = V({"--json", "area", "write", "--force", "2", "--hex", "0000"});
    ASSERT_TRUE(Exited(json, 4));
    EXPECT_NE(json.out.find(R"("apiCode":-9)"), std::string::npos) << json.out;
    EXPECT_NE(json.out.find(R"("kind":0,"code":132)"), std::string::npos) << json.out;
    // Reading still works while the area is locked.
    EXPECT_EQ(V({"area", "read", "2", "--length", "2"}).out, "aabb\n");
    // Area 1 has a lock of its own.
    ASSERT_TRUE(Exited(V({"area", "write", "--force", "1", "--hex", "01"}), 0));

    ASSERT_TRUE(Exited(V({"area", "unlock", "2"}), 0));
    ASSERT_TRUE(Exited(V({"area", "write", "--force", "2", "--hex", "0000"}), 0));
    EXPECT_EQ(V({"area", "read", "2", "--length", "2"}).out, "0000\n");
}

TEST_F(VornOneDongleTest, RangesOutsideTheAreaAreRefusedBeforeWriting) {
    ASSERT_TRUE(Exited(V({"area", "write", "--force", "1", "--hex", "11223344", "--offset", "124"}), 0));
    // Each row is just past a limit: 124 + 5 = 129 exceeds 128, offset 128 is one past the last
    // byte, and 590 + 11 = 601 exceeds 600.
    const struct {
        std::vector<std::string> args;
        const char* message;
    } cases[] = {
        {{"area", "write", "1", "--hex", "0102030405", "--offset", "124"}, "5 bytes at offset 124 do not fit data area 1 (128 bytes)"},
        {{"area", "read", "1", "--offset", "128"}, "offset 128 is not inside data area 1 (128 bytes)"},
        {{"area", "read", "2", "--offset", "590", "--length", "11"}, "11 bytes at offset 590 do not fit data area 2 (600 bytes)"},
    };
    for (const auto& c : cases) {
        const RunResult result = V(c.args);
        EXPECT_TRUE(Exited(result, 2));
        EXPECT_NE(result.err.find(c.message), std::string::npos) << result.err;
    }
    // Had the refused write stored the part that fits, this would read 01020304.
    EXPECT_EQ(V({"area", "read", "1", "--offset", "124"}).out, "11223344\n");
}

// Both simulators share one runtime directory, so one command sees two dongles, while each keeps a
// state file under its own name. A failed assertion in SetUp makes GoogleTest skip the test body.
class VornTwoDonglesTest : public VornCliTest {
protected:
    void SetUp() override {
        first = std::make_unique<SimDongle>(runtime.path(), work.path(), "first");
        second = std::make_unique<SimDongle>(runtime.path(), work.path(), "second");
        ASSERT_TRUE(first->ready() && second->ready());
    }
    // Takes the serial from the simulator's state file, so the expected value doesn't come from
    // the command under test.
    std::string SerialOf(const std::string& name) {
        return Capture(ReadFile(work / (name + ".state")), R"(serial (\d+))");
    }
    std::unique_ptr<SimDongle> first;
    std::unique_ptr<SimDongle> second;
};

TEST_F(VornTwoDonglesTest, DongleOptionChoosesBySerial) {
    const std::string a = SerialOf("first");
    const std::string b = SerialOf("second");
    // An empty serial would be found in every output, and two equal ones couldn't show which
    // dongle was chosen.
    ASSERT_FALSE(a.empty() || b.empty());
    ASSERT_NE(a, b);
    const RunResult list = V({"list"});
    ASSERT_TRUE(Exited(list, 0));
    EXPECT_NE(list.out.find(a), std::string::npos) << list.out;
    EXPECT_NE(list.out.find(b), std::string::npos) << list.out;

    for (const std::string& serial : {a, b}) {
        const RunResult info = V({"--dongle", serial, "info", "--json"});
        ASSERT_TRUE(Exited(info, 0));
        EXPECT_EQ(Capture(info.out, R"("serial":(\d+))"), serial);
    }
    // A write through --dongle reaches that dongle only.
    ASSERT_TRUE(Exited(V({"area", "write", "--force", "1", "--hex", "0000", "--dongle", a}), 0));
    ASSERT_TRUE(Exited(V({"area", "write", "--force", "1", "--hex", "b2b2", "--dongle", b}), 0));
    // The two writes differ. If both had gone to one dongle, these two reads couldn't both match.
    EXPECT_EQ(V({"--dongle", a, "area", "read", "1", "--length", "2"}).out, "0000\n");
    EXPECT_EQ(V({"--dongle", b, "area", "read", "1", "--length", "2"}).out, "b2b2\n");

    // --dongle narrows vorn list to that dongle; one not attached is "no dongle".
    const RunResult onlyB = V({"--dongle", b, "list"});
    ASSERT_TRUE(Exited(onlyB, 0));
    EXPECT_NE(onlyB.out.find(b), std::string::npos) << onlyB.out;
    EXPECT_EQ(onlyB.out.find(a), std::string::npos) << onlyB.out;
    EXPECT_TRUE(Exited(V({"--dongle", "17", "list"}), 3));

    const RunResult missing = V({"--dongle", "17", "info"});
    ASSERT_TRUE(Exited(missing, 3));
    EXPECT_NE(missing.err.find("no attached dongle has serial number 17"), std::string::npos) << missing.err;
    // The message also names the serials that are attached, so the user can pick one.
    EXPECT_NE(missing.err.find(a), std::string::npos) << missing.err;
}

} // namespace
} // namespace vorn::testing
