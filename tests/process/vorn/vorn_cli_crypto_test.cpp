// vorn tea, hmac, tdes and rsa against a simulated dongle, with results
// checked against published vectors, a reference TEA and openssl.
#include <sys/stat.h>

#include <cstdint>

#include "vorn_cli_fixture.h"

namespace vorn::testing {
namespace {

// Standard TEA, 32 cycles, words as the dongle takes them.
void TeaEncrypt(std::uint32_t v[2], const std::uint32_t k[4]) {
    // The arithmetic must stay unsigned and 32 bits wide, since the cipher relies on sums wrapping
    // modulo 2^32.
    std::uint32_t v0 = v[0], v1 = v[1], sum = 0;
    for (int i = 0; i < 32; ++i) {
        // Grows before it is used: 0x9E3779B9 in the first cycle, 0x3C6EF372 (wrapped) in the
        // second.
        sum += 0x9E3779B9u;
        v0 += ((v1 << 4) + k[0]) ^ (v1 + sum) ^ ((v1 >> 5) + k[1]);
        // Uses the v0 just changed by the line above, so the two lines cannot be swapped.
        v1 += ((v0 << 4) + k[2]) ^ (v0 + sum) ^ ((v0 >> 5) + k[3]);
    }
    v[0] = v0;
    v[1] = v1;
}

// The key is loaded once and every digest below depends on it; the openssl references repeat the
// same 25 bytes as hexkey.
TEST_F(VornOneDongleTest, HmacOfRfc2202CaseFourWithAHexKey) {
    // Test case 4: the 25-byte key 01..19 and 50 bytes 0xcd.
    WriteFile(WorkFile("key.hex"), "0102030405060708090a0b0c0d0e0f10111213141516171819\n");
    ASSERT_TRUE(Exited(V({"hmac", "key", "--force", "--in", WorkFile("key.hex"), "--in-format", "hex"}), 0));
    const RunResult digest = V({"hmac", "hash"}, std::string(50, '\xcd'));
    ASSERT_TRUE(Exited(digest, 0));
    EXPECT_EQ(digest.out, "4c9007f4026250c6bc8414f9bf50c86c2d7235da\n");

    // Empty input is hashed when asked for by name, from the line or from standard input.
    const RunResult ofNothing = OpenSsl({"dgst", "-sha1", "-mac", "HMAC", "-macopt",
                                         "hexkey:0102030405060708090a0b0c0d0e0f10111213141516171819", "-hex"});
    ASSERT_EQ(ofNothing.exitCode, 0) << ofNothing.err;
    // Takes only the 40 digits after "= ", because the label openssl prints in front of them is
    // not part of the digest. The check below stops a failed match from serving as the expected
    // value.
    const std::string emptyDigest = Capture(ofNothing.out, R"(= ([0-9a-f]{40}))");
    ASSERT_FALSE(emptyDigest.empty()) << ofNothing.out;
    // Both forms name the input explicitly. A bare "hmac hash" with nothing on standard input is a
    // usage error instead, as the table of bad arguments in the failure tests shows.
    for (const std::vector<std::string>& args : {std::vector<std::string>{"hmac", "hash", "--in", "-"},
                                                 std::vector<std::string>{"hmac", "hash", "--hex", ""}}) {
        const RunResult empty = V(args);
        ASSERT_TRUE(Exited(empty, 0));
        EXPECT_EQ(empty.out, emptyDigest + "\n");
    }

    // Another text under the same key, from the command line, the digest in Base64.
    const std::string text = "Test Using Larger Than Block-Size Key - Hash Key First";
    // Asks for the raw 20 bytes, which are then encoded separately. Their Base64 is 28 characters,
    // short enough for openssl to print on one line, so the two outputs can be compared whole,
    // newline included.
    const RunResult reference = OpenSsl({"dgst", "-sha1", "-mac", "HMAC", "-macopt",
                                         "hexkey:0102030405060708090a0b0c0d0e0f10111213141516171819", "-binary"},
                                        text);
    ASSERT_EQ(reference.exitCode, 0) << reference.err;
    ASSERT_EQ(reference.out.size(), 20u);
    const RunResult base64 = OpenSsl({"base64"}, reference.out);
    const RunResult other = V({"hmac", "hash", "--text", text, "--out-format", "base64"});
    ASSERT_TRUE(Exited(other, 0));
    EXPECT_EQ(other.out, base64.out);
}

TEST_F(VornOneDongleTest, TeaMatchesTheReferenceAndDecryptRestores) {
    // Each word travels with its lowest byte first: 0x01234567 is typed below as 67452301 and
    // 0x89ABCDEF as efcdab89.
    const std::uint32_t key[4] = {0x01234567u, 0x89ABCDEFu, 0xFEDCBA98u, 0x76543210u};
    // Four words as little-endian bytes, from standard input.
    ASSERT_TRUE(Exited(V({"tea", "key", "--force", "--in-format", "hex"}, "67452301 efcdab89 98badcfe 10325476\n"), 0));

    // 4000000000 lies above the signed 32-bit range, so a tool that took or printed values as
    // signed would show -294967296 after decryption.
    std::uint32_t block[2] = {123456789u, 4000000000u};
    TeaEncrypt(block, key);
    const RunResult encrypted = V({"tea", "encrypt", "--values", "123456789,4000000000", "--out-format", "values"});
    ASSERT_TRUE(Exited(encrypted, 0));
    EXPECT_EQ(encrypted.out, std::to_string(block[0]) + "," + std::to_string(block[1]) + "\n");
    // encrypted.out is passed with its trailing newline, so --values has to accept one.
    const RunResult decrypted = V({"tea", "decrypt", "--values", encrypted.out, "--out-format", "values"});
    ASSERT_TRUE(Exited(decrypted, 0));
    EXPECT_EQ(decrypted.out, "123456789,4000000000\n");
}

TEST_F(VornOneDongleTest, TdesMatchesOpensslWithEitherInitialValue) {
    // Sixteen bytes, the two-key form of triple DES, which is what -des-ede-cbc expects.
    const std::string key = "00112233445566778899aabbccddeeff";
    ASSERT_TRUE(Exited(V({"tdes", "key", "--force", "--in-format", "hex"}, key), 0));
    // 17 bytes do not fill a whole number of 8-byte blocks, so padding comes into play: 7 bytes
    // are added and the ciphertext is 24 bytes, or 48 hex digits.
    const std::string message = "seventeen bytes!!";
    for (const std::string iv : {"", "0001020304050607"}) {
        SCOPED_TRACE(iv);
        // Without --iv the tool is expected to use the eight ASCII bytes VornIV08, which openssl
        // must be given in hex as 566f726e49563038.
        const std::string opensslIv = iv.empty() ? Hex("VornIV08") : iv;
        const RunResult reference = OpenSsl({"enc", "-des-ede-cbc", "-K", key, "-iv", opensslIv}, message);
        ASSERT_EQ(reference.exitCode, 0) << reference.err;
        std::vector<std::string> encrypt{"tdes", "encrypt", "--text", message};
        if (!iv.empty()) encrypt.insert(encrypt.end(), {"--iv", iv});
        const RunResult encrypted = V(encrypt);
        ASSERT_TRUE(Exited(encrypted, 0));
        EXPECT_EQ(encrypted.out, Hex(reference.out) + "\n");

        // Raw output adds no newline, so the result can be compared with message directly, while
        // the hex input still ends in the newline printed by encrypt.
        std::vector<std::string> decrypt{"tdes", "decrypt", "--in-format", "hex", "--out-format", "raw"};
        if (!iv.empty()) decrypt.insert(decrypt.end(), {"--iv", iv});
        const RunResult decrypted = V(decrypt, encrypted.out);
        ASSERT_TRUE(Exited(decrypted, 0));
        EXPECT_EQ(decrypted.out, message);
    }
}

TEST_F(VornOneDongleTest, RsaPemIsReadByOpensslAndItsCiphertextDecrypts) {
    ASSERT_TRUE(Exited(V({"rsa", "generate", "2", "--force"}), 0));
    const RunResult blob = V({"rsa", "pubkey", "2"});
    ASSERT_TRUE(Exited(blob, 0));
    // 136 bytes as two hex digits each, plus the newline: 273 characters.
    ASSERT_EQ(blob.out.size(), 2 * 136 + 1u) << blob.out;
    EXPECT_EQ(blob.out.substr(0, 4), "6e80");
    // Byte 130 starts at digit 260, and the 12 digits from there are the last 6 bytes of the blob.
    EXPECT_EQ(blob.out.substr(2 * 130, 12), "650400010001");

    const std::string pem = WorkFile("pub.pem");
    ASSERT_TRUE(Exited(V({"rsa", "pubkey", "2", "--pem", "--out", pem}), 0));
    const RunResult parsed = OpenSsl({"pkey", "-pubin", "-noout", "-in", pem});
    EXPECT_EQ(parsed.exitCode, 0) << parsed.err;
    const RunResult text = OpenSsl({"pkey", "-pubin", "-noout", "-text", "-in", pem});
    EXPECT_NE(text.out.find("Public-Key: (1024 bit)"), std::string::npos) << text.out;
    EXPECT_NE(text.out.find("Exponent: 65537"), std::string::npos) << text.out;

    const std::string message = "provisioned by script";
    WriteFile(WorkFile("message"), message);
    // openssl has only the public key from the PEM file, so the decryption below succeeds only if
    // that file and the private key in the dongle belong together.
    const RunResult encrypted = OpenSsl({"pkeyutl", "-encrypt", "-pubin", "-inkey", pem, "-in", WorkFile("message"),
                                         "-out", WorkFile("ciphertext")});
    ASSERT_EQ(encrypted.exitCode, 0) << encrypted.err;
    const RunResult decrypted = V({"rsa", "decrypt", "2", "--in", WorkFile("ciphertext"), "--out-format", "raw"});
    ASSERT_TRUE(Exited(decrypted, 0));
    EXPECT_EQ(decrypted.out, message);

    // The tool's own encryption (host side, random padding) decrypts too.
    const RunResult first = V({"rsa", "encrypt", "2", "--text", message, "--out-format", "base64"});
    const RunResult again = V({"rsa", "encrypt", "2", "--text", message, "--out-format", "base64"});
    ASSERT_TRUE(Exited(first, 0));
    // Equal texts must give different ciphertexts, since the padding is drawn anew for each run.
    EXPECT_NE(first.out, again.out);
    const RunResult back = V({"rsa", "decrypt", "2", "--in-format", "base64", "--out-format", "raw"}, first.out);
    ASSERT_TRUE(Exited(back, 0));
    EXPECT_EQ(back.out, message);
    // Another key pair cannot decrypt it.
    ASSERT_TRUE(Exited(V({"rsa", "generate", "1", "--force"}), 0));
    // Pair 1 has just been generated, so the failure comes from the wrong key and not from a slot
    // without one.
    EXPECT_TRUE(Exited(V({"rsa", "decrypt", "1", "--in-format", "base64"}, first.out), 4));
}

TEST_F(VornOneDongleTest, LockedKeyPairRefusesANewKey) {
    ASSERT_TRUE(Exited(V({"rsa", "generate", "3", "--force"}), 0));
    // Kept to show that the refused generation leaves the old pair in place and that the one after
    // the unlock really replaces it.
    const std::string before = V({"rsa", "pubkey", "3"}).out;
    ASSERT_TRUE(Exited(V({"rsa", "lock", "3", "--force"}), 0));
    const RunResult refused = V({"rsa", "generate", "3", "--force"});
    // --force does not override a lock. Exit 4 means that the dongle refused, and -9 is the API
    // code for a locked area or slot.
    ASSERT_TRUE(Exited(refused, 4));
    EXPECT_NE(refused.err.find("API code -9"), std::string::npos) << refused.err;
    EXPECT_EQ(V({"rsa", "pubkey", "3"}).out, before);
    ASSERT_TRUE(Exited(V({"rsa", "unlock", "3"}), 0));
    ASSERT_TRUE(Exited(V({"rsa", "generate", "3", "--force"}), 0));
    EXPECT_NE(V({"rsa", "pubkey", "3"}).out, before);
}

// This fixture starts no simulator, so key generation has to work on the host alone. The command
// names no path, and the files are looked for in the work directory.
TEST_F(VornCliTest, KeyFilesNeedNoDongleAndAreNotOverwrittenUnasked) {
    ASSERT_TRUE(Exited(V({"rsa", "generate", "--files"}), 0));
    const std::string privateKey = ReadFile(WorkFile("vorndongle.privkey"));
    const std::string publicKey = ReadFile(WorkFile("vorndongle.pubkey"));
    // The sizes are asserted before the contents, because substr(130) throws on a string shorter
    // than that.
    ASSERT_EQ(privateKey.size(), 330u);
    ASSERT_EQ(publicKey.size(), 136u);
    EXPECT_EQ(Hex(publicKey.substr(0, 2)), "6e80");
    EXPECT_EQ(Hex(publicKey.substr(130)), "650400010001");
    struct stat info {};
    ASSERT_EQ(stat(WorkFile("vorndongle.privkey").c_str(), &info), 0);
    // The mask removes the file type bits; what is left must give access to the owner only, as
    // this file holds the private key.
    EXPECT_EQ(info.st_mode & 0777, 0600u);

    const RunResult refused = V({"rsa", "generate", "--files"});
    EXPECT_TRUE(Exited(refused, 2));
    EXPECT_NE(refused.err.find("vorndongle.privkey exists"), std::string::npos) << refused.err;
    // Besides the message, the refusal must leave the existing key untouched, since overwriting it
    // would lose it for good.
    EXPECT_EQ(ReadFile(WorkFile("vorndongle.privkey")), privateKey);

    ASSERT_TRUE(Exited(V({"rsa", "generate", "--files", "--force"}), 0));
    EXPECT_NE(ReadFile(WorkFile("vorndongle.privkey")), privateKey);
}

} // namespace
} // namespace vorn::testing
