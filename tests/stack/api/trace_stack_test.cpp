// The exchange trace: every step of the exchanges shows up, and no secret
// (access code, keys, lock codes, private key blob, plaintexts, data-area
// contents) does.
#include <vorn/vorn.h>

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "openssl_key.h"
#include "support/sim_platform.h"
#include "vorn_settings.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

// The library reads VORN_DEBUG once, at the first exchange without a
// receiver; this runs before any.
const bool kDebugSet = setenv("VORN_DEBUG", "1", 1) == 0;

// Trace receiver. The context is the fixture's vector of lines, handed over in vorn_ctx_set_trace;
// each line is copied into a std::string, so nothing depends on how long the library keeps its
// buffer.
void Collect(void* context, const char* line) { static_cast<std::vector<std::string>*>(context)->push_back(line); }

// Bytes 0xBASE, 0xBASE+1, ... : recognisable in a hex dump.
Bytes Pattern(std::uint8_t base, std::size_t count) {
    Bytes bytes(count);
    // Neighbouring bytes differ by 7 and wrap past FF, so base 0xA1 gives A1 A8 AF B6.
    for (std::size_t i = 0; i < count; ++i) bytes[i] = static_cast<std::uint8_t>(base + 7 * i);
    return bytes;
}

// Lowest byte first, the order in which the trace shows 32-bit values: 0x12345678 becomes 78 56 34
// 12.
Bytes Le32(std::uint32_t value) {
    return {static_cast<std::uint8_t>(value), static_cast<std::uint8_t>(value >> 8),
            static_cast<std::uint8_t>(value >> 16), static_cast<std::uint8_t>(value >> 24)};
}

// Must write bytes exactly as the trace does, in upper case with single spaces between them ("09
// 0A"), because the tests search for the result literally. With another format the absence checks
// would pass without finding anything. The four-byte buffer holds a space, two digits and the
// terminator.
std::string Hex(const std::uint8_t* bytes, std::size_t count) {
    std::string text;
    char digits[4];
    for (std::size_t i = 0; i < count; ++i) {
        std::snprintf(digits, sizeof digits, i == 0 ? "%02X" : " %02X", bytes[i]);
        text += digits;
    }
    return text;
}

// Each test gets one simulated dongle, opened with the receiver already set, so lines starts with
// the exchanges of the open. The receiver holds a pointer to lines, which therefore has to outlive
// the context; TearDown frees the context before any member is destroyed.
class ApiTrace : public ::testing::Test {
protected:
    void SetUp() override {
        sim.AddDongle();
        ctx = vorn_ctx_new(nullptr);
        vorn_ctx_set_trace(ctx, Collect, &lines); // from the first exchange: the open sends the access code
        ASSERT_EQ(vorn_dev_open(ctx, nullptr, &dongle), VORN_OK);
    }
    void TearDown() override {
        vorn_dev_close(&dongle);
        vorn_ctx_free(&ctx);
    }

    // A secret may not appear in the trace: no four of its bytes in a row.
    void ExpectAbsent(const char* what, const Bytes& secret) {
        // Slides a four-byte window over the secret: the 8-byte access code gives five windows, a
        // 32-bit lock code just one, and anything shorter none. Adding 4 to the index, rather than
        // subtracting it from the size, avoids unsigned wraparound for short input.
        for (std::size_t at = 0; at + 4 <= secret.size(); ++at) {
            const std::string window = Hex(secret.data() + at, 4);
            for (const std::string& line : lines) {
                // In a helper, ASSERT returns only from the helper. Each secret thus reports its
                // first hit and the test goes on to the next one.
                ASSERT_EQ(line.find(window), std::string::npos) << what << " in: " << line;
            }
        }
    }
    bool Has(const std::string& part) const {
        for (const std::string& line : lines) {
            if (line.find(part) != std::string::npos) return true;
        }
        return false;
    }

    vorn::testing::SimPlatform sim;
    vorn_ctx* ctx = nullptr;
    vorn_dev* dongle = nullptr;
    std::vector<std::string> lines;
};

// All operations run first and only then are the collected lines searched, since a search covers
// just what has been traced so far. A new operation belongs before the first ExpectAbsent.
TEST_F(ApiTrace, SecretsAreMaskedInEveryStep) {
    char accessCode[16];
    std::snprintf(accessCode, sizeof accessCode, "%ld", vorn::kAccessCodeNumber);
    // The first eight characters of the decimal text, matching the 8 data bytes of the VERIFY line
    // expected below.
    const Bytes access(accessCode, accessCode + 8);

    const Bytes hmacKey = Pattern(0xA1, VORN_HMAC_KEY_BYTES);
    const Bytes tdesKey = Pattern(0x13, VORN_TDES_KEY_BYTES);
    const Bytes teaKey = Pattern(0x35, 16);
    const Bytes plaintext = Pattern(0x57, 24);
    ASSERT_EQ(vorn_dev_hmac_write_key(dongle, hmacKey.data(), hmacKey.size()), VORN_OK);
    std::uint8_t digest[VORN_HMAC_DIGEST_BYTES];
    std::size_t digestLength = sizeof digest;
    ASSERT_EQ(vorn_dev_hmac_sha1(dongle, plaintext.data(), 24, digest, &digestLength), VORN_OK);

    ASSERT_EQ(vorn_dev_tdes_write_key(dongle, tdesKey.data()), VORN_OK);
    std::uint8_t cipher[256], back[256];
    std::size_t cipherLength = sizeof cipher, backLength = sizeof back;
    ASSERT_EQ(vorn_dev_tdes_encrypt(dongle, nullptr, plaintext.data(), 24, cipher, &cipherLength), VORN_OK);
    // Encryption sends the plaintext and decryption brings it back, so the masking has to hold for
    // requests and for answers.
    ASSERT_EQ(vorn_dev_tdes_decrypt(dongle, nullptr, cipher, cipherLength, back, &backLength), VORN_OK);

    ASSERT_EQ(vorn_dev_tea_write_key(dongle, teaKey.data()), VORN_OK);
    // TEA works on one 8-byte block, here in place: the same buffer is input and output, and after
    // both calls it must hold the original bytes again.
    Bytes block(plaintext.begin(), plaintext.begin() + 8);
    ASSERT_EQ(vorn_dev_tea_encrypt(dongle, block.data(), block.data()), VORN_OK);
    ASSERT_EQ(vorn_dev_tea_decrypt(dongle, block.data(), block.data()), VORN_OK);
    ASSERT_EQ(block, Bytes(plaintext.begin(), plaintext.begin() + 8));

    // The data areas hold what the user keeps secret, both ways.
    const Bytes areaData = Pattern(0x79, 20);
    std::uint8_t areaBack[20] = {};
    // Each area has commands of its own in the trace, such as WriteArea1(50) and ReadArea2(53), so
    // both have to be exercised.
    for (const int area : {VORN_AREA_1, VORN_AREA_2}) {
        ASSERT_EQ(vorn_dev_area_write(dongle, area, 0, areaData.data(), 20), VORN_OK);
        std::size_t length = sizeof areaBack;
        ASSERT_EQ(vorn_dev_area_read(dongle, area, 0, areaBack, &length), VORN_OK);
        ASSERT_EQ(Bytes(areaBack, areaBack + 20), areaData);
    }

    ASSERT_EQ(vorn_dev_area_lock(dongle, VORN_AREA_1, 1), VORN_OK);
    ASSERT_EQ(vorn_dev_area_lock(dongle, VORN_AREA_1, 0), VORN_OK);

    // A key pair from outside: its private blob goes to slot 1.
    vorn::testing::OpenSslKey key(1024);
    ASSERT_TRUE(key.ok());
    vorn_rsa_key* outside = vorn::testing::OpenSslKey::Key(key.Parts());
    std::uint8_t privateBlob[VORN_PRIVATE_BLOB_BYTES], publicBlob[300];
    std::size_t privateLength = sizeof privateBlob, publicLength = sizeof publicBlob;
    // The blobs are exported here to know which bytes to look for: the private one must be absent
    // from the trace, while the start of the public one must be present. This has to happen before
    // the key is freed.
    ASSERT_EQ(vorn_rsa_key_to_blobs(outside, privateBlob, &privateLength, publicBlob, &publicLength), VORN_OK);
    ASSERT_EQ(vorn_dev_rsa_write_key(dongle, 1, outside), VORN_OK);
    vorn_rsa_key_free(&outside);
    ASSERT_EQ(vorn_dev_rsa_lock(dongle, 1, 1), VORN_OK);
    ASSERT_EQ(vorn_dev_rsa_lock(dongle, 1, 0), VORN_OK);
    std::uint8_t rsaCipher[VORN_RSA_BYTES], rsaPlain[VORN_RSA_BYTES];
    std::size_t rsaCipherLength = sizeof rsaCipher, rsaPlainLength = sizeof rsaPlain;
    ASSERT_EQ(vorn_dev_rsa_encrypt(dongle, 1, plaintext.data(), 24, rsaCipher, &rsaCipherLength), VORN_OK);
    ASSERT_EQ(vorn_dev_rsa_decrypt(dongle, 1, rsaCipher, rsaCipherLength, rsaPlain, &rsaPlainLength), VORN_OK);
    // The round trip shows that the pair written to slot 1 really works, so the trace covers a
    // real decryption.
    ASSERT_EQ(Bytes(rsaPlain, rsaPlain + rsaPlainLength), plaintext);

    ExpectAbsent("access code", access);
    ExpectAbsent("HMAC key", hmacKey);
    ExpectAbsent("TDES key", tdesKey);
    ExpectAbsent("TEA key", teaKey);
    ExpectAbsent("plaintext", plaintext);
    ExpectAbsent("data-area contents", areaData);
    ExpectAbsent("area 1 lock code", Le32(vorn::kArea1LockCode));
    ExpectAbsent("RSA lock code", Le32(vorn::kRsaLockCode));
    ExpectAbsent("request access value", Le32(vorn::kRequestAccessValue));
    ExpectAbsent("private key blob", Bytes(privateBlob, privateBlob + privateLength));

    // Every step is there, with what is not secret.
    EXPECT_TRUE(Has(" APDU 00 20 00 AA 08 VERIFY data 8 bytes: ********"));
    // Masking hides the contents but not the length, and the parameters stay readable.
    EXPECT_TRUE(Has("WriteHmacKey(17) access value ******** params 00 00 00 00 00 00 00 00 data 25 bytes: ********"));
    EXPECT_TRUE(Has("program AB01 HmacSha1(16)"));
    // The digest is a result, not a secret, and must appear in clear. This guards against a trace
    // that passes the absence checks by masking everything.
    EXPECT_TRUE(Has("data 20 bytes: " + Hex(digest, 20)));
    EXPECT_TRUE(Has("WriteRsaPrivateKey(74)"));
    EXPECT_TRUE(Has("WriteRsaPublicKey(75)"));
    EXPECT_TRUE(Has(Hex(publicBlob, 16)));
    EXPECT_TRUE(Has("RsaDecrypt(31)"));
    EXPECT_TRUE(Has("WriteArea1(50) access value ******** params 00 00 00 00 00 00 00 00 data 20 bytes: ********"));
    EXPECT_TRUE(Has("ReadArea2(53)"));
    EXPECT_TRUE(Has("SW 90 00"));
    // In an answer the status 00 and the length stay visible; only the area's contents are masked.
    EXPECT_TRUE(Has("program AB03 ReadArea2(53) answer 00 data 20 bytes: ********"));
    EXPECT_TRUE(Has("EXECUTE data "));
}

TEST_F(ApiTrace, OneLinePerStepAndStderrOnlyForContextsWithoutAReceiver) {
    std::uint32_t serial = 0;
    ASSERT_EQ(vorn_dev_serial(dongle, &serial), VORN_OK);
    ASSERT_FALSE(lines.empty());
    // The serial isn't secret, so the trace shows its four bytes, lowest first.
    const Bytes le = Le32(serial);
    EXPECT_TRUE(Has("GetSerialNo(71)"));
    EXPECT_TRUE(Has("program AB03 GetSerialNo(71) answer 00 data 4 bytes: " + Hex(le.data(), 4)));
    for (const std::string& line : lines) EXPECT_EQ(line.find('\n'), std::string::npos) << line;

    // Turned off: the receiver gets nothing more, and neither does stderr;
    // a context that never had a receiver writes the lines there (VORN_DEBUG=1).
    ASSERT_TRUE(kDebugSet);
    vorn_ctx_set_trace(ctx, nullptr, nullptr);
    // Taken after the receiver is removed, so any later growth means that a line still reached
    // Collect.
    const std::size_t before = lines.size();
    vorn_ctx* plain = vorn_ctx_new(nullptr);
    vorn_dev* other = nullptr;
    // Opened before stderr is redirected, so the lines of this open don't end up in the captured
    // text.
    ASSERT_EQ(vorn_dev_open(plain, nullptr, &other), VORN_OK);
    std::string silenced, debug;
    // The first pass captures stderr for the context whose receiver was removed, the second for
    // the one that never had a receiver.
    for (std::string* text : {&silenced, &debug}) {
        std::FILE* capture = std::tmpfile();
        ASSERT_NE(capture, nullptr);
        // Flushes what is already buffered to the real stderr before the descriptor is switched;
        // otherwise it would land in the capture.
        std::fflush(stderr);
        const int saved = dup(STDERR_FILENO);
        dup2(fileno(capture), STDERR_FILENO);
        const int served = vorn_dev_serial(text == &silenced ? dongle : other, &serial);
        std::fflush(stderr);
        // stderr is restored before the assertion on served, so a failure there is reported on the
        // real stderr and the next pass starts from the original descriptor.
        dup2(saved, STDERR_FILENO);
        close(saved);
        ASSERT_EQ(served, VORN_OK);
        // The duplicated descriptor shares its file position with the capture, which therefore
        // stands at the end of the written text; without the rewind the loop would read nothing.
        std::rewind(capture);
        char buffer[512];
        std::size_t n;
        while ((n = std::fread(buffer, 1, sizeof buffer, capture)) > 0) text->append(buffer, n);
        std::fclose(capture);
    }
    vorn_dev_close(&other);
    vorn_ctx_free(&plain);
    EXPECT_EQ(lines.size(), before);
    EXPECT_EQ(silenced, "");
    EXPECT_NE(debug.find("vorn: "), std::string::npos) << debug;
    EXPECT_NE(debug.find("GetSerialNo(71)"), std::string::npos) << debug;
}

} // namespace
