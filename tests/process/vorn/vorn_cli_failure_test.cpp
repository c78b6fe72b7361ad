// What vorn does with bad arguments (a clear message, exit 2, nothing sent),
// with no dongle, with a dongle whose card refuses every session, and the
// table of API codes it explains.
#include <regex>

#include <vorn/vorn.h>

#include "vorn_cli_fixture.h"

namespace vorn::testing {
namespace {

// One row of the table: the arguments after the program name, the bytes on standard input, and a
// piece of text that the error output must contain.
struct BadArguments {
    std::vector<std::string> args;
    std::string input;
    const char* message;
};

TEST_F(VornOneDongleTest, BadArgumentsAreRefusedBeforeAnythingIsSent) {
    // Many rows sit just past a limit: 236 bytes against 235, 118 against 117 (128 minus 11 bytes
    // of PKCS #1 padding), 4294967296 against 32 bits. The key "0102" has no --in-format, so it
    // counts as four raw bytes. In "QR==" the R is 010001, of which only the first two bits belong
    // to the byte, so the rest should be zero and is not. The 32 A's with "AB==" would decode to
    // exactly 25 bytes, so the leftover bits are the one thing wrong with that key.
    const BadArguments cases[] = {
        {{}, "", "no command given"},
        {{"frobnicate"}, "", "unknown command 'frobnicate'"},
        {{"area"}, "", "vorn area needs one of: read, write, lock, unlock"},
        {{"area", "read", "3"}, "", "the data area is 1 or 2, not '3'"},
        {{"area", "read", "1", "--offset", "x"}, "", "--offset: a number from 0 to 32766"},
        {{"area", "read", "1", "--iv", "00"}, "", "--iv does not apply to vorn area read"},
        {{"area", "write", "1", "--hex", "abc"}, "", "--hex: an odd number of hexadecimal digits"},
        {{"area", "write", "1", "--hex", "00", "--text", "a"}, "", "give one of --hex and --text, not both"},
        {{"area", "write", "2", "--values", "1,,2"}, "", "--values: an empty value in the list"},
        {{"area", "write", "2", "--values", "4294967296"}, "", "--values: value 1 is not a 32-bit number"},
        {{"led", "blink", "256"}, "", "the blink parameter is a number from 0 to 255"},
        {{"timer", "pause"}, "", "unknown subcommand 'pause'"},
        {{"hmac", "key"}, "0102", "the HMAC key must be exactly 25 bytes, not 4"},
        {{"hmac", "key", "--in-format", "hex"}, "zz", "standard input: not a hexadecimal digit at character 1"},
        {{"hmac", "hash", "--in", "/nonexistent/text"}, "", "cannot open /nonexistent/text"},
        {{"hmac", "hash"}, std::string(236, 'a'), "standard input holds more than 235 bytes"},
        {{"tea", "encrypt", "--values", "1"}, "", "a TEA block must be exactly 8 bytes, not 4"},
        {{"tdes", "encrypt", "--iv", "0011"}, "", "--iv: the initial value is 8 bytes"},
        {{"tdes", "decrypt", "--base64", "AA=A"}, "", "--base64: misplaced Base64 padding"},
        {{"tdes", "decrypt", "--base64", "QR=="}, "", "--base64: Base64 text whose last group has bits left over"},
        {{"hmac", "key", "--in-format", "base64"}, std::string(32, 'A') + "AB==",
         "standard input: Base64 text whose last group has bits left over"},
        {{"rsa", "lock", "0"}, "", "the key pair is 1, 2 or 3, not '0'"},
        {{"rsa", "encrypt", "1", "--text", std::string(118, 'm')}, "", "the message must be at most 117 bytes, not 118"},
        {{"rsa", "decrypt", "1", "--hex", "00"}, "", "the ciphertext must be exactly 128 bytes, not 1"},
        {{"rsa", "decrypt", "1", "--hex", std::string(258, '0')}, "", "the ciphertext must be exactly 128 bytes, not 129"},
        {{"hmac", "hash"}, "", "standard input is empty and no input option was given"},
        {{"tdes", "encrypt", "--in-format", "hex"}, "", "standard input is empty and no input option was given"},
        {{"rsa", "pubkey", "1", "--pem", "--out-format", "hex"}, "", "--pem and --out-format exclude each other"},
        {{"--json", "rsa", "pubkey", "1", "--out-format", "raw"}, "", "raw cannot go into --json output"},
        {{"--dongle", "twelve", "info"}, "", "--dongle: a serial number as vorn list shows it"},
        {{"info", "--offset"}, "", "--offset needs a value"},
        {{"info", "extra"}, "", "unexpected argument 'extra'"},
    };
    for (const BadArguments& c : cases) {
        std::string line;
        // Arguments are cut to 20 characters so that the long generated ones do not swamp the
        // failure message.
        for (const std::string& a : c.args) line += a.substr(0, 20) + " ";
        SCOPED_TRACE(line);
        // Taken anew for each case and compared at the end of the loop. The simulator writes its
        // trace when it is addressed, so an unchanged trace shows that the arguments were refused
        // on the host.
        const std::string traceBefore = sim->Trace();
        const RunResult result = V(c.args, c.input);
        // rfind with position 0 tests for a prefix. A file that cannot be opened is an I/O error
        // (6), while the other rows are usage errors (2).
        const int expected = std::string(c.message).rfind("cannot open", 0) == 0 ? 6 : 2;
        EXPECT_TRUE(Exited(result, expected));
        EXPECT_NE(result.err.find(c.message), std::string::npos) << result.err;
        // Only with --json may a failure write to standard output, where the error object goes;
        // the message is expected on standard error in both modes. The empty() test protects
        // args[0] in the row without arguments.
        EXPECT_EQ(result.out.empty(), c.args.empty() || c.args[0] != "--json") << result.out;
        EXPECT_EQ(sim->Trace(), traceBefore) << "the dongle was addressed";
    }
}

TEST_F(VornOneDongleTest, FailuresInJsonModeAreAnErrorObject) {
    const RunResult result = V({"--json", "area", "read", "7"});
    EXPECT_TRUE(Exited(result, 2));
    // Compared as a whole, so the order of the keys, the command name in front of the message and
    // the final newline are all fixed. The exitCode inside must agree with the real exit status
    // checked above.
    EXPECT_EQ(result.out, R"({"error":{"exitCode":2,"message":"vorn area read: the data area is 1 or 2, not '7'"}})" "\n");
}

TEST_F(VornCliTest, WithoutADongleCommandsFailWithExitThree) {
    // Only the first element spells out its type. That fixes the element type of the list, and the
    // other braces convert to it.
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"info"}, {"led", "off"}, {"area", "read", "1"}, {"rsa", "pubkey", "1"}}) {
        const RunResult result = V(args);
        EXPECT_TRUE(Exited(result, 3));
        EXPECT_NE(result.err.find("no Vorn dongle is attached"), std::string::npos) << result.err;
    }
    // Listing nothing is an answer, not a failure.
    const RunResult list = V({"--json", "list"});
    EXPECT_TRUE(Exited(list, 0));
    // Both arrays are present even when empty, so a script can read them without first testing for
    // the keys.
    EXPECT_EQ(list.out, "{\"dongles\":[],\"unusable\":[]}\n");
}

// A dongle that is there but cannot be used is named with its reason, also
// when it was asked for by path, and is a device failure (exit 5), not "none
// attached" (exit 3); the udev hint belongs to permission failures only.
TEST_F(VornCliTest, ADongleThatCannotBeUsedIsNamedWithItsReason) {
    // ready() only says that the simulator is serving; the fault keeps the dongle from answering,
    // so this simulator passes the check below and still cannot be used.
    SimDongle silent(runtime.path(), work.path(), "silent", {"--fault", "notready=1000000"});
    ASSERT_TRUE(silent.ready()) << silent.Console();
    // The simulator names its node after --name, inside the vorn-sim directory of the runtime
    // directory.
    const std::string path = "sim:" + runtime.path() + "/vorn-sim/silent.hid";
    const std::string reason = path + ": the dongle did not answer in time";
    const RunResult alone = V({"info"});
    EXPECT_TRUE(Exited(alone, 5));
    EXPECT_NE(alone.err.find(reason), std::string::npos) << alone.err;
    EXPECT_EQ(alone.err.find("udev"), std::string::npos) << alone.err;

    // With a second, working dongle attached, asking for the silent one by path must still report
    // why that one fails and not fall back on the healthy one.
    SimDongle healthy(runtime.path(), work.path(), "healthy");
    ASSERT_TRUE(healthy.ready()) << healthy.Console();
    const RunResult byPath = V({"--dongle", path, "info"});
    EXPECT_TRUE(Exited(byPath, 5));
    EXPECT_NE(byPath.err.find(reason), std::string::npos) << byPath.err;
    // A serial number no usable dongle has may be the silent one's: a device failure too.
    EXPECT_TRUE(Exited(V({"--dongle", "12345", "info"}), 5));
    // A path that names nothing attached is "no dongle".
    EXPECT_TRUE(Exited(V({"--dongle", "sim:" + runtime.path() + "/vorn-sim/absent.hid", "info"}), 3));
}

TEST_F(VornCliTest, CardThatRefusesSessionsIsADeviceFailure) {
    // Card state 2: the client stack refuses the card; the scan names it unusable with the reason.
    SimDongle sim(runtime.path(), work.path(), "refusing", {"--card-state", "0xC0"});
    ASSERT_TRUE(sim.ready());
    // The dongle is present but its card is refused, so the status is 5 and not the 3 of an empty
    // bus.
    const RunResult result = V({"info"});
    EXPECT_TRUE(Exited(result, 5));
    EXPECT_NE(result.err.find("refusing.hid: the card's state does not allow the operation"), std::string::npos)
        << result.err;
    const RunResult list = V({"list"});
    // Listing succeeds even when no dongle is usable: the reason goes to standard output as part
    // of the answer, and standard error must not claim that none is attached.
    EXPECT_TRUE(Exited(list, 0));
    EXPECT_NE(list.out.find("cannot be used: sim:"), std::string::npos) << list.out;
    EXPECT_EQ(list.err.find("no Vorn dongle is attached"), std::string::npos) << list.err;
}

TEST_F(VornCliTest, ErrorsListsEveryRowOfTheErrorMap) {
    const RunResult all = V({"--json", "errors"});
    ASSERT_TRUE(Exited(all, 0));
    EXPECT_EQ(all.out.find(R"("meaning":"")"), std::string::npos) << "an empty meaning";
    // Walks the library's own table, so a row added there is checked here without a change to the
    // test. The loop ends at the first index for which vorn_error_entry returns non-zero.
    for (std::size_t index = 0;; ++index) {
        int kind = 0;
        std::int32_t internalCode = 0;
        int apiCode = 0;
        if (vorn_error_entry(index, &kind, &internalCode, &apiCode, nullptr) != 0) break;
        SCOPED_TRACE(internalCode);
        // The comma at the end matters: without it, code -1 would also be found in -10 or -1003.
        // The same holds for the head of the record below.
        const std::string row = R"({"kind":)" + std::to_string(kind) + R"(,"code":)" + std::to_string(internalCode) + ",";
        // The row appears inside the record of its API code.
        const std::string head = R"({"apiCode":)" + std::to_string(apiCode) + ",";
        const std::size_t record = all.out.find(head);
        ASSERT_NE(record, std::string::npos);
        // The record reaches up to the next apiCode. For the last record find returns npos, the
        // largest value, so the comparison with at still holds.
        const std::size_t next = all.out.find(R"({"apiCode":)", record + 1);
        const std::size_t at = all.out.find(row, record);
        EXPECT_TRUE(at != std::string::npos && at < next) << head << row;
    }
    for (const char* code : {"-99", "-299", "-399", "-1000", "-1011"}) {
        EXPECT_NE(all.out.find(std::string(R"({"apiCode":)") + code + ","), std::string::npos) << code;
    }

    // Status words carry their ISO 7816-4 names; classes give the exit status.
    const struct {
        // The codes start with a dash, so the command has to take them as values and not as
        // options.
        const char* code;
        std::string text;
    } cases[] = {
        {"-62", "status word 0x6A82: file or application not found"},
        {"-73", "status word 0x6700: wrong length"},
        {"-9", "-9: the data area or key-pair slot is locked (exit 4)"},
        {"-1", std::string("-1: ") + vorn_strerror(-1) + " (exit 3)"},
        {"-1003", std::string("-1003: ") + vorn_strerror(VORN_ERR_BUSY) + " (exit 5)"},
        {"-306", "host-cryptography result 0x406: the message is too long for the key"},
    };
    for (const auto& c : cases) {
        // Explaining a code is a success whatever the code stands for: "-9" describes a failure
        // with exit 4, yet the command itself exits with 0.
        const RunResult one = V({"errors", c.code});
        EXPECT_TRUE(Exited(one, 0));
        EXPECT_NE(one.out.find(c.text), std::string::npos) << one.out;
    }
    // A number outside the table is a usage error, not an empty answer.
    EXPECT_TRUE(Exited(V({"errors", "-219"}), 2)) << "-219 is not an API code";
}

TEST_F(VornCliTest, HelpDescribesEveryCommandAndExitStatus) {
    const RunResult help = V({"--help"});
    ASSERT_TRUE(Exited(help, 0));
    // The entries that begin with two spaces and a digit are rows of the exit status table, so
    // their layout is fixed here as well as their wording.
    for (const char* text : {"list", "info", "led blink", "timer start", "area read", "area write", "area lock",
                             "tea key", "hmac key", "tdes key", "rsa generate", "rsa pubkey", "--dongle SERIAL",
                             "--json", "  2  usage error", "  3  no dongle", "  4  the dongle refused",
                             "  5  device or link failure", "  6  I/O error", "  7  declined", "process list"}) {
        EXPECT_NE(help.out.find(text), std::string::npos) << text;
    }
    for (const char* group : {"list", "info", "led", "timer", "area", "tea", "hmac", "tdes", "rsa", "errors"}) {
        const RunResult one = V({group, "--help"});
        EXPECT_TRUE(Exited(one, 0));
        // rfind with position 0 returns 0 only when the output begins with this text, so a usage
        // line further down would not pass.
        EXPECT_EQ(one.out.rfind(std::string("Usage: vorn ") + group, 0), 0u) << one.out;
    }
}

} // namespace
} // namespace vorn::testing
