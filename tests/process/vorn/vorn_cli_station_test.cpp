// vorn at a provisioning station, against two simulated dongles: status,
// provision from a manifest (a dry run sends nothing, a second run changes
// nothing, a failure half-way is reported per item), backup and restore,
// wipe, -q, and the settings profile.
#include <sys/stat.h>

#include "vorn_cli_fixture.h"

namespace vorn::testing {
namespace {

// 25 bytes in hex, used in the manifests' key files and given to openssl as the reference. The
// state files show it in upper case, so the tests look for "hmac-key A1B2C3" there.
constexpr char kHmacKeyHex[] = "a1163bd3fa130accb20d0e8bc7b77acb6cf952216b477faf29";

// Two dongles started without size options, so their areas have the simulator's default sizes.
// Most tests change a and use b as the witness that nothing else was touched, or as the target of
// a copy.
class VornStationTest : public VornCliTest {
protected:
    void SetUp() override {
        a = std::make_unique<SimDongle>(runtime.path(), work.path(), "a");
        b = std::make_unique<SimDongle>(runtime.path(), work.path(), "b");
        ASSERT_TRUE(a->ready() && b->ready());
        serialA = Capture(ReadFile(work / "a.state"), R"(serial (\d+))");
        serialB = Capture(ReadFile(work / "b.state"), R"(serial (\d+))");
        ASSERT_FALSE(serialA.empty() || serialB.empty());
    }
    // Reads the file anew on each call. A test keeps the returned string as a snapshot and
    // compares it with a later call to show that a command changed nothing.
    std::string StateA() const { return ReadFile(work / "a.state"); }
    std::string StateB() const { return ReadFile(work / "b.state"); }
    // A file only its owner may read, as key files must be.
    void WritePrivate(const std::string& name, const std::string& content) {
        WriteFile(WorkFile(name), content);
        chmod(WorkFile(name).c_str(), 0600);
    }
    // The argument list is taken by value because the option is put in front of it. Options that
    // belong before the command, such as -q or --json, can still lead the caller's list.
    RunResult OnA(std::vector<std::string> args) {
        args.insert(args.begin(), {"--dongle", serialA});
        return V(args);
    }

    std::unique_ptr<SimDongle> a;
    std::unique_ptr<SimDongle> b;
    std::string serialA;
    std::string serialB;
};

// The serial number as the 4 bytes vorn --values stores, in hex.
std::string SerialValueHex(const std::string& serial) {
    // Low byte first: serial 305419896 is 0x12345678 and gives "78563412". std::stoul throws on an
    // empty string, which SetUp rules out for the serials of the fixture. The buffer holds eight
    // digits and the terminating zero.
    const auto value = static_cast<std::uint32_t>(std::stoul(serial));
    char text[9];
    std::snprintf(text, sizeof text, "%02x%02x%02x%02x", value & 0xFF, (value >> 8) & 0xFF, (value >> 16) & 0xFF,
                  value >> 24);
    return text;
}

// Computes the fingerprint independently of vorn: openssl turns the PEM public key into DER and
// hashes that. With -r the digest comes first on the line, so its 64 hex digits are cut off the
// front.
std::string Sha256OfPemKey(const std::string& pem, const std::string& workDir) {
    const RunResult der = OpenSsl({"pkey", "-pubin", "-outform", "DER"}, pem, workDir);
    const RunResult digest = OpenSsl({"dgst", "-sha256", "-r"}, der.out, workDir);
    return digest.out.substr(0, 64);
}

// Dongle a gets a key pair and data so that both kinds of content show up; b stays empty for the
// comparison in the second half.
TEST_F(VornStationTest, StatusShowsEachDongleAndSaysWhatCannotBeKnown) {
    ASSERT_TRUE(Exited(OnA({"rsa", "generate", "1", "--force"}), 0));
    ASSERT_TRUE(Exited(OnA({"area", "write", "2", "--hex", "01", "--force"}), 0));
    // Taken after the preparations, so that the comparison below covers the status command alone.
    const std::string before = StateA();
    const RunResult status = V({"--json", "status"});
    ASSERT_TRUE(Exited(status, 0));
    EXPECT_EQ(StateA(), before) << "status changed the dongle";
    const std::string pem = OnA({"rsa", "pubkey", "1", "--pem"}).out;
    const std::string fingerprint = "SHA256:" + Sha256OfPemKey(pem, work.path());
    EXPECT_NE(status.out.find(R"("serial":)" + serialA), std::string::npos) << status.out;
    EXPECT_NE(status.out.find(R"("serial":)" + serialB), std::string::npos) << status.out;
    // Number, key flag and fingerprint are matched as one piece of text, which ties the
    // fingerprint to key pair 1 and not just to some slot.
    EXPECT_NE(status.out.find(R"({"number":1,"holdsKey":true,"fingerprint":")" + fingerprint + "\""), std::string::npos)
        << fingerprint << "\n" << status.out;
    // The lock state is null, not false: status can't read it from the dongle and must not claim
    // that the area is open. The text form below says "unknown" for the same reason.
    EXPECT_NE(status.out.find(R"({"number":2,"size":1024,"blank":false,"locked":null)"), std::string::npos) << status.out;
    EXPECT_NE(status.out.find(R"("hmacKey":"unknown)"), std::string::npos) << status.out;

    const RunResult one = V({"--dongle", serialB, "status"});
    ASSERT_TRUE(Exited(one, 0));
    // With a dongle named, the other one must not appear at all, unlike in the JSON run above,
    // which listed both.
    EXPECT_EQ(one.out.find(serialA), std::string::npos) << one.out;
    EXPECT_NE(one.out.find("key pair 1: empty"), std::string::npos) << one.out;
    EXPECT_NE(one.out.find("locked: unknown"), std::string::npos) << one.out;
}

// Three runs of one manifest: dry, real and repeated. The checks of the second run rest on
// snapshots taken after the first, so the order can't be changed.
TEST_F(VornStationTest, ProvisionDryRunSendsNothingAndASecondRunChangesNothing) {
    // The file ends in a newline as an editor would leave it, and the key has to be accepted all
    // the same.
    WritePrivate("hmac.key.hex", std::string(kHmacKeyHex) + "\n");
    // No format is given for this key in the manifest, so its 16 characters are the key bytes
    // themselves. That is why openssl gets them through Hex() below.
    WritePrivate("tdes.key", "0123456789abcdef");
    // "{serial}" is filled in per dongle, in the stored values as well as in the file name, so two
    // dongles don't overwrite each other's public key. "if-empty" is what lets a second run leave
    // the key pair and the area alone.
    WriteFile(WorkFile("station.toml"), R"(
[hmac-key]
file = "hmac.key.hex"
format = "hex"

[tdes-key]
file = "tdes.key"

[[key-pair]]
number = 1
generate = true
mode = "if-empty"
lock = true
public-key-pem = "pub-{serial}.pem"

[[area]]
number = 1
values = "{serial},1"
mode = "if-empty"
lock = true
)");
    const std::string stateA = StateA();
    const std::string stateB = StateB();
    // No --dongle and no --force: a dry run addresses both dongles and has nothing to confirm.
    const RunResult dry = V({"provision", WorkFile("station.toml"), "--dry-run"});
    ASSERT_TRUE(Exited(dry, 0));
    EXPECT_EQ(StateA(), stateA) << "a dry run changed dongle a";
    EXPECT_EQ(StateB(), stateB) << "a dry run changed dongle b";
    EXPECT_NE(dry.out.find("would be provisioned (dry run: nothing was sent)"), std::string::npos) << dry.out;
    EXPECT_NE(dry.out.find("key pair 1: generate: would write"), std::string::npos) << dry.out;

    const RunResult first = V({"provision", WorkFile("station.toml"), "--force"});
    ASSERT_TRUE(Exited(first, 0));
    // One run provisions both dongles, so everything is checked for each of them.
    for (const std::string& serial : {serialA, serialB}) {
        SCOPED_TRACE(serial);
        EXPECT_NE(first.out.find("dongle " + serial + " ("), std::string::npos) << first.out;
        // Eight bytes are the two values of 4 bytes each: the serial number, then 1, which is
        // stored low byte first as 01000000.
        EXPECT_EQ(V({"--dongle", serial, "area", "read", "1", "--length", "8"}).out, SerialValueHex(serial) + "01000000\n");
        const std::string pem = V({"--dongle", serial, "rsa", "pubkey", "1", "--pem"}).out;
        EXPECT_EQ(ReadFile(WorkFile("pub-" + serial + ".pem")), pem);
        // The HMAC key is the manifest's: the dongle's digest is openssl's.
        const RunResult reference = OpenSsl({"dgst", "-sha1", "-mac", "HMAC", "-macopt", std::string("hexkey:") + kHmacKeyHex});
        // A SHA-1 digest has 40 hex digits; cutting there drops vorn's newline. openssl may print
        // a label in front of its digest, hence a search instead of a comparison.
        EXPECT_NE(reference.out.find(V({"--dongle", serial, "hmac", "hash", "--text", ""}).out.substr(0, 40)),
                  std::string::npos);
        // And the TDES key.
        const RunResult tdes = OpenSsl({"enc", "-des-ede-cbc", "-K", Hex("0123456789abcdef"), "-iv", "0000000000000000"},
                                       "text");
        EXPECT_EQ(V({"--dongle", serial, "tdes", "encrypt", "--text", "text", "--iv", "0000000000000000"}).out,
                  Hex(tdes.out) + "\n");
        // Locked last: key pair 1 and area 1 refuse changes now.
        EXPECT_TRUE(Exited(V({"--dongle", serial, "area", "write", "1", "--hex", "00", "--force"}), 4));
        EXPECT_TRUE(Exited(V({"--dongle", serial, "rsa", "generate", "1", "--force"}), 4));
    }

    // Taken after the refused changes above, so they also count as having left no trace by the
    // time the second run is judged.
    const std::string afterA = StateA();
    const std::string afterB = StateB();
    const RunResult second = V({"--json", "provision", WorkFile("station.toml"), "--force"});
    ASSERT_TRUE(Exited(second, 0)) << second.out;
    EXPECT_EQ(StateA(), afterA) << "a second run changed dongle a";
    EXPECT_EQ(StateB(), afterB) << "a second run changed dongle b";
    // The lock of a key pair can't be read back, so vorn can't know that it is set and sends it
    // again. The unchanged state shows that repeating it does no harm.
    EXPECT_NE(second.out.find("already provisioned: nothing changed but key pair locks sent again"), std::string::npos)
        << second.out;
    EXPECT_EQ(second.out.find(R"("result":"done")"), std::string::npos) << second.out;
}

// The failure is placed in the middle on purpose, so that the report has to tell apart what was
// done, what failed and what was never tried.
TEST_F(VornStationTest, ProvisionFailingHalfWayReportsEachItemAndLocksNothing) {
    WritePrivate("hmac.key.hex", std::string(kHmacKeyHex) + "\n");
    ASSERT_EQ(OpenSsl({"genrsa", "-out", WorkFile("key.pem"), "1024"}).exitCode, 0);
    chmod(WorkFile("key.pem").c_str(), 0600);
    // The HMAC key stands first here but is reported as not done after key pair 2 fails. The items
    // are therefore written in vorn's own order, key pairs before the HMAC key and locks after the
    // data, and not in the order of the manifest.
    WriteFile(WorkFile("station.toml"), R"(
[hmac-key]
file = "hmac.key.hex"
format = "hex"

[[key-pair]]
number = 1
generate = true

[[key-pair]]
number = 2
import = "key.pem"
lock = true

[[area]]
number = 2
text = "provisioned"
lock = true
)");
    // Key pair 2 of dongle a is locked: no check can see it, its write fails.
    ASSERT_TRUE(Exited(OnA({"rsa", "lock", "2", "--force"}), 0));
    const RunResult run = V({"--json", "provision", WorkFile("station.toml"), "--force"});
    // The status is that of the failure, although dongle b succeeded: one dongle that is not
    // finished makes the whole run fail.
    EXPECT_TRUE(Exited(run, 4));
    // Both pieces run to the end of the output, so the items of a are cut off before its public
    // key files. The check that b has no failed item relies on b being reported after a.
    const std::string reportA = run.out.substr(run.out.find(R"("serial":)" + serialA));
    const std::string reportB = run.out.substr(run.out.find(R"("serial":)" + serialB));
    const std::string itemsA = reportA.substr(0, reportA.find(R"("publicKeyFiles")"));
    // The key pair written before the failure stays and is reported as done; nothing is rolled
    // back.
    EXPECT_NE(itemsA.find(R"({"item":"key pair 1: generate","action":"write","result":"done"})"), std::string::npos) << itemsA;
    EXPECT_NE(itemsA.find(R"("item":"key pair 2: import key.pem","action":"write","result":"failed")"), std::string::npos)
        << itemsA;
    EXPECT_NE(itemsA.find(R"("apiCode":-9)"), std::string::npos) << itemsA;
    EXPECT_NE(itemsA.find(R"({"item":"HMAC key","action":"write","result":"not done"})"), std::string::npos) << itemsA;
    EXPECT_NE(itemsA.find(R"("item":"data area 2: lock","action":"write","result":"not done")"), std::string::npos) << itemsA;
    EXPECT_EQ(StateA().find("hmac-key A1B2C3"), std::string::npos) << "a step after the failure was done";
    EXPECT_TRUE(Exited(OnA({"area", "write", "2", "--hex", "00", "--force"}), 0)) << "area 2 was locked after a failure";
    // Dongle b was provisioned whole.
    EXPECT_EQ(reportB.find(R"("result":"failed")"), std::string::npos) << reportB;
    // A failure on one dongle doesn't stop the run: the next one is still provisioned.
    EXPECT_NE(StateB().find("hmac-key A1B2C3"), std::string::npos);

    // A check that fails writes nothing on that dongle: an area that cannot hold the data.
    WriteFile(WorkFile("too-long.toml"), "[[key-pair]]\nnumber = 3\ngenerate = true\n\n[[area]]\nnumber = 1\noffset = 250\nhex = \"0011223344556677\"\n");
    // The manifest also asks for key pair 3, which by itself could be written. The unchanged state
    // shows that all items are checked before the first one is written. Eight bytes from offset
    // 250 would end at 258, past the end of area 1.
    const std::string before = StateB();
    const RunResult refused = V({"--dongle", serialB, "provision", WorkFile("too-long.toml"), "--force"});
    EXPECT_TRUE(Exited(refused, 4));
    EXPECT_NE(refused.out.find("do not fit"), std::string::npos) << refused.out;
    EXPECT_EQ(StateB(), before);

    // A manifest that is wrong is refused before any dongle is addressed.
    WriteFile(WorkFile("typo.toml"), "[[area]]\nnumber = 1\nhex = \"00\"\nlokc = true\n");
    // The unknown name is on the fourth line of the manifest, which the message has to give.
    // Ignoring it would leave the area unlocked without a word.
    const RunResult typo = V({"provision", WorkFile("typo.toml"), "--force"});
    EXPECT_TRUE(Exited(typo, 2));
    EXPECT_NE(typo.err.find("typo.toml:4: an area takes no 'lokc'"), std::string::npos) << typo.err;
}

// Both areas are copied from a to b by way of a file. Key pair 1 is there to show what a backup
// can't carry over.
TEST_F(VornStationTest, BackupRestoresOntoAnotherDongle) {
    // Written at offset 4, so the bytes in front of the data have to come through the backup at
    // their own positions too.
    ASSERT_TRUE(Exited(OnA({"area", "write", "1", "--hex", "00112233", "--offset", "4", "--force"}), 0));
    ASSERT_TRUE(Exited(OnA({"area", "write", "2", "--text", "the second area", "--force"}), 0));
    ASSERT_TRUE(Exited(OnA({"rsa", "generate", "1", "--force"}), 0));
    ASSERT_TRUE(Exited(OnA({"backup", "--out", WorkFile("a.json")}), 0));
    struct stat info{};
    ASSERT_EQ(stat(WorkFile("a.json").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u) << "the backup holds the areas' data";
    const std::string backup = ReadFile(WorkFile("a.json"));
    // A prefix test: the format marker and the serial number must open the file, in this order.
    EXPECT_EQ(backup.rfind(R"({"vornBackup":1,"serial":)" + serialA + ",", 0), 0u) << backup;
    EXPECT_TRUE(Exited(V({"backup"}), 2)) << "with two dongles a backup must name one";

    const std::string areaA1 = OnA({"area", "read", "1"}).out;
    const std::string areaA2 = OnA({"area", "read", "2"}).out;
    // Makes sure that the areas differ beforehand. If they were equal already, the comparison
    // after the restore would pass without a restore.
    ASSERT_NE(V({"--dongle", serialB, "area", "read", "2"}).out, areaA2);
    const RunResult restored = V({"--dongle", serialB, "restore", WorkFile("a.json"), "--force"});
    ASSERT_TRUE(Exited(restored, 0));
    EXPECT_EQ(V({"--dongle", serialB, "area", "read", "1"}).out, areaA1);
    EXPECT_EQ(V({"--dongle", serialB, "area", "read", "2"}).out, areaA2);
    EXPECT_NE(restored.out.find("key pair 1: not restored: a backup holds only the public key"), std::string::npos)
        << restored.out;

    // Not a backup, or a cut one: refused, nothing written.
    const std::string before = StateB();
    // Valid JSON without the expected members, a backup cut in half, and JSON that isn't an object
    // at all. The good backup is accepted above, so the refusals are due to the content.
    for (const std::string& bad : {std::string("{}"), backup.substr(0, backup.size() / 2), std::string("[1,2]")}) {
        WritePrivate("bad.json", bad);
        const RunResult refused = V({"--dongle", serialB, "restore", WorkFile("bad.json"), "--force"});
        EXPECT_TRUE(Exited(refused, 2));
    }
    EXPECT_EQ(StateB(), before);
}

// Areas and key pairs each come in a locked and an unlocked form, and key pair 3 is never written,
// so each outcome of a wipe has an example.
TEST_F(VornStationTest, WipeErasesWhatIsNotLockedAndSaysWhatIs) {
    ASSERT_TRUE(Exited(OnA({"area", "write", "1", "--hex", "0102", "--force"}), 0));
    ASSERT_TRUE(Exited(OnA({"area", "write", "2", "--hex", "0304", "--force"}), 0));
    ASSERT_TRUE(Exited(OnA({"area", "lock", "2", "--force"}), 0));
    ASSERT_TRUE(Exited(OnA({"rsa", "generate", "1", "--force"}), 0));
    ASSERT_TRUE(Exited(OnA({"rsa", "generate", "2", "--force"}), 0));
    ASSERT_TRUE(Exited(OnA({"rsa", "lock", "2", "--force"}), 0));
    const std::string before = StateA();
    const std::string stateB = StateB();

    EXPECT_TRUE(Exited(OnA({"wipe"}), 2)) << "without a terminal a wipe needs --force";
    // Only the end of the question is waited for. Declining gives 7, as opposed to 2 when there is
    // no terminal to ask on.
    const RunResult declined = VornOnTerminal({"--dongle", serialA, "wipe"}, {runtime.path(), "", work.path()},
                                              {{"continue? [y/N] ", "n\n"}});
    EXPECT_TRUE(Exited(declined, 7));
    EXPECT_EQ(StateA(), before);

    const RunResult wiped = OnA({"wipe", "--force"});
    // Locked parts don't stop the wipe: the rest is erased, and the status still says that the
    // dongle is not blank.
    EXPECT_TRUE(Exited(wiped, 4)) << "a locked area and key pair are left";
    for (const char* line : {"data area 1: zeroed", "data area 2: not wiped: locked", "key pair 1: erased",
                             "key pair 2: not erased: locked", "key pair 3: already empty"}) {
        EXPECT_NE(wiped.out.find(line), std::string::npos) << line << "\n" << wiped.out;
    }
    EXPECT_EQ(OnA({"area", "read", "1", "--length", "2"}).out, "0000\n");
    // Reading the locked area shows its data intact, which backs the "not wiped" line with the
    // dongle's own content.
    EXPECT_EQ(OnA({"area", "read", "2", "--length", "2"}).out, "0304\n");
    EXPECT_TRUE(Exited(OnA({"rsa", "pubkey", "1"}), 4)) << "key pair 1 holds no key now";
    EXPECT_TRUE(Exited(OnA({"rsa", "pubkey", "2"}), 0));
    EXPECT_EQ(StateB(), stateB) << "the other dongle was touched";
}

// What -q drops is the confirmation of a change. Data that was read, JSON output and errors are
// still printed.
TEST_F(VornStationTest, QuietLeavesOutConfirmationsButNotWhatWasAskedFor) {
    const RunResult write = OnA({"-q", "area", "write", "1", "--hex", "5a", "--force"});
    ASSERT_TRUE(Exited(write, 0));
    EXPECT_EQ(write.out, "");
    EXPECT_EQ(OnA({"-q", "area", "read", "1", "--length", "1"}).out, "5a\n");
    // The same write as above prints its result here, because --json asks for output explicitly.
    EXPECT_NE(OnA({"-q", "--json", "area", "write", "1", "--hex", "5a", "--force"}).out, "");
    // Two bytes from offset 255 would reach one byte past the end of the area. The command is
    // refused as wrong usage with 2, whereas provision reports data that doesn't fit with 4.
    const RunResult failed = OnA({"-q", "area", "write", "1", "--offset", "255", "--hex", "0000", "--force"});
    EXPECT_TRUE(Exited(failed, 2));
    EXPECT_NE(failed.err.find("do not fit"), std::string::npos) << "-q silences success only";
}

// The profile sets the initial value for TDES, so the ciphertext tells which profile was used,
// with openssl as the reference.
TEST_F(VornStationTest, SettingsProfileIsReadOnlyFromAPrivateFile) {
    const std::string key = "00112233445566778899aabbccddeeff";
    ASSERT_TRUE(Exited(OnA({"tdes", "key", "--hex", key, "--force"}), 0));
    // The eight characters are taken as the eight bytes of the initial value; in hex they are
    // 4142434445464748, which openssl gets below. The first line shows that comments are allowed.
    WritePrivate("profile", "# a vendor's settings\ntdes-iv = ABCDEFGH\n");
    const RunResult own = OnA({"--profile", WorkFile("profile"), "tdes", "encrypt", "--text", "hello"});
    ASSERT_TRUE(Exited(own, 0));
    const RunResult reference = OpenSsl({"enc", "-des-ede-cbc", "-K", key, "-iv", "4142434445464748"}, "hello");
    EXPECT_EQ(own.out, Hex(reference.out) + "\n") << "the profile's initial value was not used";

    // From $XDG_CONFIG_HOME/vorn/profile when --profile is not given.
    mkdir((work / "config").c_str(), 0700);
    mkdir((work / "config/vorn").c_str(), 0700);
    WriteFile(work / "config/vorn/profile", "tdes-iv = ABCDEFGH\n");
    chmod((work / "config/vorn/profile").c_str(), 0600);
    // Set for the test process and inherited by vorn. It stays set over the next two runs, which
    // differ only in the mode of the file.
    setenv("XDG_CONFIG_HOME", (work / "config").c_str(), 1);
    const RunResult found = OnA({"tdes", "encrypt", "--text", "hello"});
    // The same text, key and initial value give the same ciphertext, so equality with the first
    // run shows that the file was found and read.
    EXPECT_EQ(found.out, own.out);
    // One that others may read is refused, not passed over for the default.
    chmod((work / "config/vorn/profile").c_str(), 0644);
    const RunResult open = OnA({"tdes", "encrypt", "--text", "hello"});
    // Removed before the checks, so that the last command below sees no profile but the one it
    // names.
    unsetenv("XDG_CONFIG_HOME");
    EXPECT_TRUE(Exited(open, 6));
    EXPECT_NE(open.err.find("the settings profile is refused"), std::string::npos) << open.err;
    WriteFile(WorkFile("bad-profile"), "tdes-iv = short\n");
    chmod(WorkFile("bad-profile").c_str(), 0600);
    // The value has five characters where eight are needed. info doesn't encrypt anything, yet it
    // fails too: the profile is checked whatever the command is.
    EXPECT_TRUE(Exited(OnA({"--profile", WorkFile("bad-profile"), "info"}), 2));
}

} // namespace
} // namespace vorn::testing
