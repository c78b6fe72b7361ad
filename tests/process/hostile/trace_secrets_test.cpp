// Every vorn command that carries a secret, traced by the library
// (VORN_DEBUG=1) and by the simulator (--trace), run as an unprivileged user:
// no key, plaintext, data-area content, lock code or access code shows up in
// either trace, while the steps themselves do.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <vector>

#include "run_as.h"
#include "support/second_user.h"
#include "support/temp_dir.h"
#include "vorn_settings.h"

namespace vorn::testing {
namespace {

// Least significant byte first: 0x12345678 becomes 78 56 34 12.
std::string Le32(std::uint32_t value) {
    return {static_cast<char>(value), static_cast<char>(value >> 8), static_cast<char>(value >> 16),
            static_cast<char>(value >> 24)};
}

std::string HexLower(const std::string& bytes) {
    std::string text;
    char digits[3];
    for (unsigned char c : bytes) {
        std::snprintf(digits, sizeof digits, "%02x", c);
        text += digits;
    }
    return text;
}

// Bytes base, base+7, ...: recognisable in a hex dump.
std::string Pattern(unsigned base, std::size_t count) {
    // The step 7 is odd, so no value repeats within 256 bytes. Sums past 255 wrap: from 0xA1 the
    // bytes run A1, A8 and so on to FC, then 03.
    std::string bytes(count, '\0');
    for (std::size_t i = 0; i < count; ++i) bytes[i] = static_cast<char>(base + 7 * i);
    return bytes;
}

struct Secret {
    const char* what;
    std::string bytes;
};

class TracedCommands : public ::testing::Test {
protected:
    void SetUp() override {
        if (geteuid() != 0) GTEST_SKIP() << "needs root to become another user";
        // The user has to pass through base to reach the home below it.
        ASSERT_EQ(chmod(base.path().c_str(), 0755), 0);
        user = LocalUser_Make(base.path(), "user", kThirdUser);
        sim = std::make_unique<SimAs>(user.uid,
                                      std::vector<std::string>{"--name", "t", "--state", user.home + "/t.state", "--trace"},
                                      Environment_For(user), base / "sim.log");
        ASSERT_TRUE(sim->ready()) << sim->Log();
    }
    // Runs vorn traced (changes with --force); every trace line is kept for the check.
    AsRun Traced(const std::vector<std::string>& args) {
        // The library's trace arrives on standard error, which leaves standard output to the
        // result that the tests compare.
        AsRun run = Run_As(user.uid, VORN_CLI_PATH, args, Environment_For(user, true, {"VORN_DEBUG=1"}), user.home);
        // The message reads args[0] and args[1], so a command needs at least two words. A failure
        // is noted and the test goes on.
        EXPECT_EQ(run.exitCode, 0) << args[0] << " " << args[1] << ": " << run.err;
        traces += run.err;
        return run;
    }
    std::string File(const std::string& name) const { return user.home + "/" + name; }
    void Write(const std::string& name, const std::string& bytes) {
        const std::string path = File(name);
        FILE* file = std::fopen(path.c_str(), "wb");
        ASSERT_NE(file, nullptr);
        std::fwrite(bytes.data(), 1, bytes.size(), file);
        std::fclose(file);
        ASSERT_EQ(chown(path.c_str(), user.uid, static_cast<gid_t>(user.uid)), 0);
        ASSERT_EQ(chmod(path.c_str(), 0600), 0);
    }

    TempDir base;
    LocalUser user{};
    // Declared after base and therefore destroyed before it: the simulator stops while its
    // directory is still there.
    std::unique_ptr<SimAs> sim;
    std::string traces;
};

TEST_F(TracedCommands, NoSecretOfAnyCommandReachesEitherTrace) {
    // The four patterns have no byte value in common, so a hit in a trace belongs to one secret
    // only.
    const std::string hmacKey = Pattern(0xA1, 25);
    const std::string tdesKey = Pattern(0x13, 16);
    const std::string teaKey = Pattern(0x35, 16);
    const std::string teaBlock = Pattern(0x47, 8);
    const std::string plaintext = "the plaintext of the message";
    const std::string area1 = "AREA-ONE-SECRET-CONTENT";
    const std::string area2 = "AREA-TWO-SECRET-CONTENT";

    Traced({"hmac", "key", "--hex", HexLower(hmacKey), "--force"});
    Traced({"hmac", "hash", "--text", plaintext});
    Traced({"tdes", "key", "--hex", HexLower(tdesKey), "--force"});
    Traced({"tdes", "encrypt", "--text", plaintext, "--out", File("tdes.bin"), "--out-format", "raw"});
    // The round trips show that key and plaintext really went through the dongle; a secret that
    // was never sent would be missing from the traces anyway.
    const AsRun tdesBack = Traced({"tdes", "decrypt", "--in", File("tdes.bin"), "--out-format", "raw"});
    EXPECT_EQ(tdesBack.out, plaintext);
    Traced({"tea", "key", "--hex", HexLower(teaKey), "--force"});
    Traced({"tea", "encrypt", "--hex", HexLower(teaBlock), "--out", File("tea.bin"), "--out-format", "raw"});
    const AsRun teaBack = Traced({"tea", "decrypt", "--in", File("tea.bin"), "--out-format", "raw"});
    EXPECT_EQ(teaBack.out, teaBlock);
    Traced({"area", "write", "1", "--text", area1, "--force"});
    Traced({"area", "write", "2", "--text", area2, "--force"});
    EXPECT_EQ(Traced({"area", "read", "1", "--length", std::to_string(area1.size()), "--out-format", "raw"}).out, area1);
    EXPECT_EQ(Traced({"area", "read", "2", "--length", std::to_string(area2.size()), "--out-format", "raw"}).out, area2);
    // Locking and unlocking are here for their lock codes, which are among the secrets searched
    // for below.
    Traced({"area", "lock", "1", "--force"});
    Traced({"area", "unlock", "1"});
    Traced({"area", "lock", "2", "--force"});
    Traced({"area", "unlock", "2"});

    // A key pair from outside: its private numbers go to the dongle.
    const AsRun made = Run_As(user.uid, "/usr/bin/openssl", {"genrsa", "-traditional", "-out", "key.pem", "1024"},
                              Environment_For(user), user.home);
    ASSERT_EQ(made.exitCode, 0) << made.err;
    // PEM holds the key as base64, so the DER form is needed to get the raw bytes that a hex dump
    // would show.
    const AsRun der = Run_As(user.uid, "/usr/bin/openssl", {"rsa", "-in", "key.pem", "-outform", "DER", "-out", "key.der"},
                             Environment_For(user), user.home);
    ASSERT_EQ(der.exitCode, 0) << der.err;
    Traced({"rsa", "import", "1", "--in", File("key.pem"), "--force"});
    Traced({"rsa", "lock", "1", "--force"});
    Traced({"rsa", "unlock", "1"});
    Traced({"rsa", "encrypt", "1", "--text", plaintext, "--out", File("rsa.bin"), "--out-format", "raw"});
    EXPECT_EQ(Traced({"rsa", "decrypt", "1", "--in", File("rsa.bin"), "--out-format", "raw"}).out, plaintext);
    Traced({"rsa", "generate", "2", "--force"});

    char accessCode[16];
    std::snprintf(accessCode, sizeof accessCode, "%ld", kAccessCodeNumber);
    // The private key file is DER inside: its longest integers are the
    // private exponent and the primes, far into the file.
    const std::string keyDer = File_Read(File("key.der"));
    // Keeps the subtraction below from wrapping around. The slice takes 180 bytes and leaves out
    // the last 20: in a file of 600 bytes it covers offsets 400 to 579.
    ASSERT_GT(keyDer.size(), 400u);
    // Each secret stands in the form to search for: the access code as its decimal digits, the
    // request value and the lock codes as four little-endian bytes.
    const Secret secrets[] = {
        {"HMAC key", hmacKey},
        {"TDES key", tdesKey},
        {"TEA key", teaKey},
        {"TEA plaintext", teaBlock},
        {"plaintext", plaintext},
        {"data area 1", area1},
        {"data area 2", area2},
        {"access code", std::string(accessCode)},
        {"request access value", Le32(kRequestAccessValue)},
        {"area 1 lock code", Le32(kArea1LockCode)},
        {"area 2 lock code", Le32(kArea2LockCode)},
        {"RSA lock code", Le32(kRsaLockCode)},
        {"private key", keyDer.substr(keyDer.size() - 200, 180)},
    };
    // Taken after the last command, so one copy covers them all.
    const std::string simTrace = sim->Log();
    // Both traces must show a known step first, since an empty trace would pass every search that
    // follows.
    ASSERT_NE(traces.find("vorn: program AB03 WriteArea1(50)"), std::string::npos) << "the library traced";
    ASSERT_NE(simTrace.find("WriteArea1(50)"), std::string::npos) << "the simulator traced";
    for (const Secret& secret : secrets) {
        // No four bytes of a secret in a row, in either trace.
        for (std::size_t at = 0; at + 4 <= secret.bytes.size(); ++at) {
            // Written with spaces and capitals as the traces print bytes. A key of 25 bytes gives
            // 22 overlapping windows, a lock code exactly one, so a dump of only part of a secret
            // is found too.
            const std::string window = Hex_Upper(secret.bytes.substr(at, 4));
            ASSERT_EQ(traces.find(window), std::string::npos) << secret.what << " in the library's trace";
            ASSERT_EQ(simTrace.find(window), std::string::npos) << secret.what << " in the simulator's trace";
        }
        // The second search is for the bytes printed as they are, not in hex. It is kept to
        // secrets of eight bytes or more without a zero byte, so the four-byte codes are checked
        // in hex only. The length 1 matters: "\0" alone would make an empty set, and find_first_of
        // would then never find a zero.
        if (secret.bytes.size() >= 8 && secret.bytes.find_first_of(std::string("\0", 1)) == std::string::npos) {
            EXPECT_EQ(traces.find(secret.bytes), std::string::npos) << secret.what;
            EXPECT_EQ(simTrace.find(secret.bytes), std::string::npos) << secret.what;
        }
    }
}

} // namespace
} // namespace vorn::testing
