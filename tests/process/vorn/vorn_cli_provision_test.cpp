// vorn as an administrator provisions dongles: the choice among several
// dongles, the confirmation on a terminal, keys typed without echo, key
// pairs imported from files and from openssl, the trace of -v, JSON output
// of bytes that are not UTF-8, and the TDES limit.
#include "vorn_cli_fixture.h"
#include "vorn_settings.h"

namespace vorn::testing {
namespace {

// Fifty hex digits, so a key of 25 bytes. The tests type it in lower case, while the simulator's
// state file shows it in upper case, which is why both spellings appear below.
constexpr char kHmacKeyHex[] = "a1163bd3fa130accb20d0e8bc7b77acb6cf952216b477faf29";

// Two dongles on one runtime directory, so that vorn has to choose. The simulators are members of
// this class and the directories belong to its base, so the SimDongle objects are destroyed before
// the directories they were given.
class VornTwoSimsTest : public VornCliTest {
protected:
    void SetUp() override {
        a = std::make_unique<SimDongle>(runtime.path(), work.path(), "a");
        b = std::make_unique<SimDongle>(runtime.path(), work.path(), "b");
        // Readiness is asserted before the state files are read. A fatal failure in SetUp also
        // keeps gtest from running the test body, so the tests may use both simulators without
        // checking again.
        ASSERT_TRUE(a->ready() && b->ready());
        // The outer parentheses belong to the raw string literal, so the pattern has a single
        // group, the digits after "serial ".
        serialA = Capture(ReadFile(work / "a.state"), R"(serial (\d+))");
        serialB = Capture(ReadFile(work / "b.state"), R"(serial (\d+))");
        ASSERT_FALSE(serialA.empty() || serialB.empty());
    }
    std::unique_ptr<SimDongle> a;
    std::unique_ptr<SimDongle> b;
    std::string serialA;
    std::string serialB;
};

// Changes come first, without a choice of dongle and then with one; a read at the end may choose
// for itself. The order matters, since the state comparison must come before the writes that are
// meant to succeed.
TEST_F(VornTwoSimsTest, ChangesRefuseToGuessTheDongleAndReadsSayWhichTheyUse) {
    // Each command already carries its confirmation (--force, or --yes for tdes), so exit status 2
    // can't come from a missing one. Agreeing to a change doesn't replace naming the dongle.
    const std::vector<std::vector<std::string>> changes = {
        {"hmac", "key", "--hex", kHmacKeyHex, "--force"},
        {"rsa", "generate", "1", "--force"},
        {"area", "write", "1", "--hex", "01", "--force"},
        {"area", "lock", "2", "--force"},
        {"rsa", "lock", "1", "--force"},
        {"tdes", "key", "--hex", "00112233445566778899aabbccddeeff", "--yes"},
    };
    const std::string stateA = ReadFile(work / "a.state");
    const std::string stateB = ReadFile(work / "b.state");
    for (const auto& args : changes) {
        SCOPED_TRACE(args[0] + " " + args[1]);
        // The trace grows with each exchange, so its length is noted and only what this command
        // added is searched. Reading from a dongle is allowed here; a "Write" is not.
        const std::size_t traceA = a->Trace().size();
        const RunResult result = V(args);
        EXPECT_TRUE(Exited(result, 2));
        EXPECT_NE(result.err.find(serialA), std::string::npos) << result.err;
        EXPECT_NE(result.err.find(serialB), std::string::npos) << result.err;
        EXPECT_NE(result.err.find("needs --dongle SERIAL"), std::string::npos) << result.err;
        EXPECT_EQ(a->Trace().substr(traceA).find("Write"), std::string::npos) << "a write reached dongle a";
    }
    // Compared once after all six commands. This also covers dongle b, whose trace the loop
    // doesn't look at.
    EXPECT_EQ(ReadFile(work / "a.state"), stateA);
    EXPECT_EQ(ReadFile(work / "b.state"), stateB);

    // With --dongle (serial or path) or VORN_DONGLE the change goes to that dongle only.
    ASSERT_TRUE(Exited(V({"--dongle", serialB, "area", "write", "1", "--hex", "b0", "--force"}), 0));
    // Dongle a gets a0 where b got b0, so a write that went to the wrong dongle shows up in the
    // reads below. This call names the dongle by its path instead of its serial number.
    ASSERT_TRUE(Exited(V({"--dongle", "sim:" + runtime.path() + "/vorn-sim/a.hid", "area", "write", "1", "--hex", "a0",
                          "--force"}),
                       0));
    // vorn inherits the environment of the test process. The variable is removed right after the
    // run, before any check, so that the later commands and tests don't see it.
    setenv("VORN_DONGLE", serialB.c_str(), 1);
    const RunResult fromEnvironment = V({"area", "read", "1", "--length", "1"});
    unsetenv("VORN_DONGLE");
    EXPECT_TRUE(Exited(fromEnvironment, 0));
    EXPECT_EQ(fromEnvironment.out, "b0\n");
    // The option still selects dongle a, and the a0 there shows that neither the write to b nor
    // the environment variable touched it.
    EXPECT_EQ(V({"--dongle", serialA, "area", "read", "1", "--length", "1"}).out, "a0\n");

    // A read takes the first dongle and names it.
    const RunResult info = V({"--json", "info"});
    ASSERT_TRUE(Exited(info, 0));
    // Which dongle counts as the first is not assumed. The serial number in the JSON on standard
    // output has to be the one that the note on standard error names.
    const std::string used = Capture(info.out, R"("serial":(\d+))");
    EXPECT_NE(info.err.find("2 dongles are attached; using the first, " + used), std::string::npos) << info.err;
}

// One slot goes through all the cases in turn: empty, declined, piped, accepted and forced. The
// public key stands for the key pair, as a newly generated pair has a different one.
TEST_F(VornOneDongleTest, ReplacingAKeyPairAsksOnATerminalAndNeedsForceWithoutOne) {
    ASSERT_TRUE(Exited(V({"rsa", "generate", "1"}), 0)) << "an empty slot is written without a question";
    const std::string before = V({"rsa", "pubkey", "1"}).out;
    ASSERT_FALSE(before.empty());
    const std::string serial = Capture(ReadFile(work / "one.state"), R"(serial (\d+))");
    // The whole question is spelled out with the serial number, so the user is told which key pair
    // of which dongle is at stake before answering.
    const std::string question = "key pair 1 of dongle " + serial + " will be replaced; continue? [y/N] ";

    const RunResult no = VornOnTerminal({"rsa", "generate", "1"}, {runtime.path(), "", work.path()}, {{question, "n\n"}});
    EXPECT_TRUE(Exited(no, 7)) << "declined at the prompt has its own exit status";
    EXPECT_EQ(V({"rsa", "pubkey", "1"}).out, before) << "answered n, yet the key pair changed";

    // The same answer that is accepted on a terminal below arrives here through a pipe. Status 2
    // means the command was refused for lack of --force, as opposed to 7 for a question answered
    // with no.
    const RunResult piped = V({"rsa", "generate", "1"}, "y\n");
    EXPECT_TRUE(Exited(piped, 2)) << "no terminal: a y on standard input is no confirmation";
    EXPECT_NE(piped.err.find("--force"), std::string::npos) << piped.err;
    EXPECT_EQ(V({"rsa", "pubkey", "1"}).out, before);

    const RunResult yes = VornOnTerminal({"rsa", "generate", "1"}, {runtime.path(), "", work.path()}, {{question, "y\n"}});
    EXPECT_TRUE(Exited(yes, 0));
    // Kept as a new reference: the forced run below must replace the pair once more, so comparing
    // with the first key would prove nothing about it.
    const std::string afterYes = V({"rsa", "pubkey", "1"}).out;
    EXPECT_NE(afterYes, before);
    ASSERT_TRUE(Exited(V({"rsa", "generate", "1", "--force"}), 0));
    EXPECT_NE(V({"rsa", "pubkey", "1"}).out, afterYes);
}

TEST_F(VornOneDongleTest, KeyTypedAtATerminalIsNotEchoed) {
    // No key is given on the command line, so vorn asks for it. --force settles the question of
    // replacing a key beforehand and leaves the key prompt as the one thing to answer.
    const RunResult typed = VornOnTerminal({"hmac", "key", "--in-format", "hex", "--force"},
                                           {runtime.path(), "", work.path()},
                                           {{"(not shown): ", std::string(kHmacKeyHex) + "\n"}});
    EXPECT_TRUE(Exited(typed, 0));
    EXPECT_NE(typed.out.find("HMAC key written"), std::string::npos) << typed.out;
    EXPECT_EQ(typed.out.find(kHmacKeyHex), std::string::npos) << "the key was echoed: " << typed.out;
    // A search for the full key would miss an echo that stopped or was broken up part of the way,
    // so the first six digits are looked for as well.
    EXPECT_EQ(typed.out.find("a1b2c3"), std::string::npos) << typed.out;
    // Proves that the key really arrived. Without this, a run that dropped the input would pass
    // the echo checks too.
    EXPECT_NE(ReadFile(work / "one.state").find("hmac-key A1B2C3D4E5F60718293A4B5C6D7E8F90A1B2C3D4E5F6071829"),
              std::string::npos);
}

// Ctrl-Z while the key is typed hands the terminal back with echo on; when
// vorn goes on, echo is off again and the whole line is asked for anew.
TEST_F(VornOneDongleTest, KeyTypedAfterAStopIsNotEchoedEither) {
    // The byte 1a is Ctrl-Z, sent after four digits of a key. The second answer waits for a
    // different prompt, "type it again", so the real key is typed after vorn has resumed and not
    // while the terminal still echoes.
    const RunResult typed = VornOnTerminal({"hmac", "key", "--in-format", "hex", "--force"},
                                           {runtime.path(), "", work.path()},
                                           {{"(not shown): ", "ffee\x1a"},
                                            {"type it again (not shown): ", std::string(kHmacKeyHex) + "\n"}});
    EXPECT_TRUE(Exited(typed, 0)) << typed.out;
    EXPECT_EQ(typed.out.find(kHmacKeyHex), std::string::npos) << "the key was echoed: " << typed.out;
    EXPECT_EQ(typed.out.find("a1b2c3"), std::string::npos) << typed.out;
    // The key follows "hmac-key " directly, so the ffee typed before the stop was thrown away. Had
    // it been kept, the entry would begin with FFEEA1B2.
    EXPECT_NE(ReadFile(work / "one.state").find("hmac-key A1B2C3D4E5F60718293A4B5C6D7E8F90A1B2C3D4E5F6071829"),
              std::string::npos);
}

// Follows one key pair from files to a slot and back: generate, import, compare the public halves,
// encrypt with openssl, decrypt on the dongle.
TEST_F(VornTwoSimsTest, KeyPairFromFilesGoesOntoADongleAndDecryptsWhatOpensslEncrypts) {
    // With --files the pair goes into the work directory and no dongle is changed, so this
    // succeeds without --dongle although two are attached. The import on the next line changes one
    // and has to name it.
    ASSERT_TRUE(Exited(V({"rsa", "generate", "--files"}), 0));
    ASSERT_TRUE(Exited(V({"--dongle", serialB, "rsa", "import", "2", "--files"}), 0));
    // openssl is given the public key in PEM form, so vorn converts its own file format first. The
    // input is a file, and again no dongle has to be named.
    const RunResult pem = V({"rsa", "pubkey", "--in", WorkFile("vorndongle.pubkey"), "--pem", "--out", WorkFile("pub.pem")});
    ASSERT_TRUE(Exited(pem, 0));
    // The slot's public key is the file's.
    ASSERT_TRUE(Exited(V({"--dongle", serialB, "rsa", "pubkey", "2", "--out", WorkFile("slot.pubkey")}), 0));
    EXPECT_EQ(ReadFile(WorkFile("slot.pubkey")), ReadFile(WorkFile("vorndongle.pubkey")));

    WriteFile(WorkFile("message"), "provisioned once, used on many dongles");
    // The file names are relative and resolve in the work directory passed as the last argument.
    // The padding is named explicitly because both sides must agree on it for the decryption to
    // work.
    const RunResult encrypted = OpenSsl({"pkeyutl", "-encrypt", "-pubin", "-inkey", "pub.pem", "-pkeyopt",
                                         "rsa_padding_mode:pkcs1", "-in", "message", "-out", "cipher"},
                                        "", work.path());
    ASSERT_EQ(encrypted.exitCode, 0) << encrypted.err;
    // Raw output is the plaintext and nothing more, so it can be compared without hex digits or a
    // newline at the end.
    const RunResult decrypted =
        V({"--dongle", serialB, "rsa", "decrypt", "2", "--in", WorkFile("cipher"), "--out-format", "raw"});
    ASSERT_TRUE(Exited(decrypted, 0));
    EXPECT_EQ(decrypted.out, "provisioned once, used on many dongles");
}


// One key is written in three encodings, so a single ciphertext serves to test all the imports.
// Its 1024 bits are what a slot takes.
TEST_F(VornOneDongleTest, OpensslPrivateKeyIsImportedAndDecryptsOnTheDongle) {
    ASSERT_EQ(OpenSsl({"genrsa", "-out", "key.pem", "1024"}, "", work.path()).exitCode, 0);
    ASSERT_EQ(OpenSsl({"rsa", "-in", "key.pem", "-traditional", "-out", "key1.pem"}, "", work.path()).exitCode, 0);
    ASSERT_EQ(OpenSsl({"rsa", "-in", "key.pem", "-outform", "DER", "-out", "key.der"}, "", work.path()).exitCode, 0);
    ASSERT_EQ(OpenSsl({"rsa", "-in", "key.pem", "-pubout", "-out", "pub.pem"}, "", work.path()).exitCode, 0);
    WriteFile(WorkFile("message"), "from openssl to the dongle");
    ASSERT_EQ(OpenSsl({"pkeyutl", "-encrypt", "-pubin", "-inkey", "pub.pem", "-pkeyopt", "rsa_padding_mode:pkcs1",
                       "-in", "message", "-out", "cipher"},
                      "", work.path())
                  .exitCode,
              0);
    // PKCS #8 PEM (as genrsa writes it), PKCS #1 PEM, and DER on standard input.
    const struct {
        // The name is there for the failure message. The slot number is the third element of args
        // and is used again for the decryption, so a new form must keep it in that place.
        const char* name;
        std::vector<std::string> args;
        std::string input;
    } forms[] = {
        {"pkcs8", {"rsa", "import", "1", "--in", WorkFile("key.pem"), "--force"}, ""},
        {"pkcs1", {"rsa", "import", "2", "--in", WorkFile("key1.pem"), "--force"}, ""},
        {"der", {"rsa", "import", "3", "--force"}, ReadFile(WorkFile("key.der"))},
    };
    // Each form has a slot of its own. If they shared one, a decryption could succeed with the key
    // that an earlier form had left there.
    for (const auto& form : forms) {
        SCOPED_TRACE(form.name);
        ASSERT_TRUE(Exited(V(form.args, form.input), 0));
        const RunResult plain =
            V({"rsa", "decrypt", form.args[2], "--in", WorkFile("cipher"), "--out-format", "raw"});
        EXPECT_TRUE(Exited(plain, 0));
        EXPECT_EQ(plain.out, "from openssl to the dongle");
    }
    // Its public half is openssl's.
    const RunResult pem = V({"rsa", "pubkey", "1", "--pem"});
    // Compared byte for byte, so vorn's PEM must match openssl's in line length and final newline
    // as well as in the key.
    EXPECT_EQ(pem.out, ReadFile(WorkFile("pub.pem")));
}

// Three keys are sound but of the wrong kind or size, and three are damaged copies of a good one.
// All must be refused with --force given, so the refusal is about the key and not about replacing
// one.
TEST_F(VornOneDongleTest, KeysThatDoNotFitASlotAreRefusedWithTheReason) {
    ASSERT_EQ(OpenSsl({"genrsa", "-out", "big.pem", "2048"}, "", work.path()).exitCode, 0);
    ASSERT_EQ(OpenSsl({"genpkey", "-algorithm", "ed25519", "-out", "ed.pem"}, "", work.path()).exitCode, 0);
    ASSERT_EQ(OpenSsl({"genrsa", "-aes128", "-passout", "pass:x", "-out", "enc.pem", "1024"}, "", work.path()).exitCode, 0);
    ASSERT_EQ(OpenSsl({"genrsa", "-out", "good.pem", "1024"}, "", work.path()).exitCode, 0);
    ASSERT_EQ(OpenSsl({"rsa", "-in", "good.pem", "-outform", "DER", "-out", "good.der"}, "", work.path()).exitCode, 0);
    const std::string der = ReadFile(WorkFile("good.der"));
    std::string longLength = der; // the outer length claims one byte more than there is
    // DER writes a length above 255 as 30 82 and two length bytes, high byte first, so index 3 is
    // the low byte. A length of 02 5D, for example, becomes 02 5E and reaches one byte past the
    // end of the data.
    longLength[3] = static_cast<char>(static_cast<unsigned char>(longLength[3]) + 1);
    WriteFile(WorkFile("long.der"), longLength);
    WriteFile(WorkFile("cut.der"), der.substr(0, der.size() - 10));
    // The zero byte is built with a count, since appending the literal "\0" would add nothing: it
    // reads as an empty C string.
    WriteFile(WorkFile("trailing.der"), der + std::string(1, '\0'));
    for (const char* file : {"long.der", "cut.der", "trailing.der"}) {
        // Set so that the files are judged by their content. A key file that others may read could
        // be turned away for its mode before its DER is parsed.
        ASSERT_EQ(chmod(WorkFile(file).c_str(), 0600), 0) << "a private key file is the user's alone";
    }
    const struct {
        const char* file;
        const char* reason;
    } cases[] = {
        {"big.pem", "a 2048-bit key; a key-pair slot takes 1024-bit keys"},
        {"ed.pem", "not an RSA key"},
        {"enc.pem", "an encrypted PEM key"},
        {"long.der", "longer than what holds it"},
        {"cut.der", "DER"},
        {"trailing.der", "bytes after the DER"},
    };
    // Taken after all files are made and before the first import, then compared once at the end,
    // so it covers the six refusals together.
    const std::string state = ReadFile(work / "one.state");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        const RunResult result = V({"rsa", "import", "1", "--in", WorkFile(c.file), "--force"});
        EXPECT_TRUE(Exited(result, 2));
        EXPECT_NE(result.err.find(c.reason), std::string::npos) << result.err;
    }
    EXPECT_EQ(ReadFile(work / "one.state"), state) << "a refused key reached the dongle";
}


// The trace has to be there at all before its content means something: the check for "vorn: trace:
// " keeps an empty standard error from passing as one without secrets.
TEST_F(VornOneDongleTest, VerboseTraceShowsTheExchangesButNoKeyOrAccessCode) {
    const RunResult result = V({"-v", "hmac", "key", "--hex", kHmacKeyHex, "--force"});
    ASSERT_TRUE(Exited(result, 0));
    EXPECT_NE(result.err.find("vorn: trace: "), std::string::npos) << result.err;
    const std::string code = std::to_string(kAccessCodeNumber);
    // A trace can show the same bytes in several ways, so the key is looked for as typed, in upper
    // case and as spaced bytes, and the access code in similar forms. Prefixes are enough to catch
    // a key split over lines. The elements are all made std::string because a braced list in a
    // range-for needs one type.
    for (const std::string& secret :
         {std::string(kHmacKeyHex), std::string("A1B2C3D4E5F6"), std::string("A1 B2 C3 D4"), code, Hex(code),
          std::string("33 31 34 31 35 39 32 36")}) {
        EXPECT_EQ(result.err.find(secret), std::string::npos) << secret << " in\n" << result.err;
    }
}

TEST_F(VornOneDongleTest, JsonStaysValidUtf8WithBytesThatAreNotUtf8) {
    ASSERT_TRUE(Exited(V({"rsa", "generate", "1"}), 0));
    // The name mixes kinds of bad UTF-8: two bytes that are never valid, a lead byte followed by
    // "(", a three-byte sequence cut after two bytes, and an encoded surrogate. The last pair, c3
    // a9, is a valid character and has to survive.
    const std::string name = WorkFile(std::string("key-\xff\xfe-\xc3\x28-\xe2\x82-\xed\xa0\x80-\xc3\xa9.pem"));
    const RunResult written = V({"--json", "rsa", "pubkey", "1", "--pem", "--out", name});
    ASSERT_TRUE(Exited(written, 0));
    // The error path puts a file name into JSON too. The input doesn't exist, so the command fails
    // with the I/O status and its report carries the bad bytes.
    const RunResult failed = V({"--json", "area", "write", "1", "--in", WorkFile("missing-\x80\xbf"), "--force"});
    ASSERT_TRUE(Exited(failed, 6));
    for (const RunResult* result : {&written, &failed}) {
        // Python's strict decoding fails on any invalid byte, and ensure_ascii turns the result
        // into escapes that can be compared as plain text. The call is qualified because an
        // unqualified Run inside a test would find the member of gtest's own Test class.
        const RunResult parsed = testing::Run("/usr/bin/env",
                                     {"python3", "-c",
                                      "import json,sys; d=json.loads(sys.stdin.buffer.read().decode('utf-8')); "
                                      "print(json.dumps(d, ensure_ascii=True))"},
                                     {"", result->out, ""});
        EXPECT_EQ(parsed.exitCode, 0) << result->out << parsed.err;
        // Invalid bytes become U+FFFD; a valid character stays.
        if (result == &written) {
            // Each bad byte gives one replacement character, not each bad sequence: e2 82 gives
            // two and ed a0 80 three. The "(" after c3 is kept, since it is a valid character by
            // itself.
            EXPECT_NE(parsed.out.find("key-\\ufffd\\ufffd-\\ufffd(-\\ufffd\\ufffd-\\ufffd\\ufffd\\ufffd-\\u00e9.pem"),
                      std::string::npos)
                << parsed.out;
        }
    }
}

// Padding always adds at least one byte to reach a multiple of 8. So 231 bytes become 232, while
// 232 bytes would become 240, more than could be decrypted afterwards.
TEST_F(VornOneDongleTest, TdesPlaintextThatCouldNotBeDecryptedAgainIsRefused) {
    ASSERT_TRUE(Exited(V({"tdes", "key", "--hex", "00112233445566778899aabbccddeeff", "--force"}), 0));
    // Compared with the trace after the refusal, to show that the length is checked before
    // anything is sent.
    const std::string trace = sim->Trace();
    const RunResult refused = V({"tdes", "encrypt", "--text", std::string(232, 'p')});
    EXPECT_TRUE(Exited(refused, 2));
    EXPECT_NE(refused.err.find("at most 231 bytes, not 232"), std::string::npos) << refused.err;
    EXPECT_EQ(sim->Trace(), trace) << "the dongle was addressed";

    // The longest allowed text goes all the way round, so the limit is shown to be exact: one byte
    // more is refused, and this one comes back whole.
    const RunResult longest = V({"tdes", "encrypt", "--text", std::string(231, 'p'), "--out", WorkFile("c")});
    ASSERT_TRUE(Exited(longest, 0));
    EXPECT_EQ(ReadFile(WorkFile("c")).size(), 232u);
    const RunResult back = V({"tdes", "decrypt", "--in", WorkFile("c"), "--out-format", "raw"});
    EXPECT_TRUE(Exited(back, 0));
    EXPECT_EQ(back.out, std::string(231, 'p'));
    EXPECT_NE(V({"tdes", "--help"}).out.find("231"), std::string::npos);
}

// Derives from the fixture without a simulator, so the version must be printed with no dongle
// attached.
TEST_F(VornCliTest, VersionNamesToolAndLibrary) {
    const RunResult version = V({"--version"});
    EXPECT_TRUE(Exited(version, 0));
    // rfind with position 0 can only match at the start, so this is a prefix test that allows
    // further lines. VORN_TEST_VERSION has to be a string literal, as it is joined to its
    // neighbours at compile time.
    EXPECT_EQ(version.out.rfind("vorn " VORN_TEST_VERSION " (libvorn " VORN_TEST_VERSION ")\n", 0), 0u) << version.out;
}

} // namespace
} // namespace vorn::testing
