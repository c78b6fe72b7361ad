// The exchange trace: every step of the exchanges shows up, and no secret
// (access code, keys, lock codes, private key blob, plaintexts, data-area
// contents) does.
#include <vorn/vorn1.h>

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

void Collect(void* context, const char* line) { static_cast<std::vector<std::string>*>(context)->push_back(line); }

// Bytes 0xBASE, 0xBASE+1, ... : recognisable in a hex dump.
Bytes Pattern(std::uint8_t base, std::size_t count) {
    Bytes bytes(count);
    for (std::size_t i = 0; i < count; ++i) bytes[i] = static_cast<std::uint8_t>(base + 7 * i);
    return bytes;
}

Bytes Le32(std::uint32_t value) {
    return {static_cast<std::uint8_t>(value), static_cast<std::uint8_t>(value >> 8),
            static_cast<std::uint8_t>(value >> 16), static_cast<std::uint8_t>(value >> 24)};
}

std::string Hex(const std::uint8_t* bytes, std::size_t count) {
    std::string text;
    char digits[4];
    for (std::size_t i = 0; i < count; ++i) {
        std::snprintf(digits, sizeof digits, i == 0 ? "%02X" : " %02X", bytes[i]);
        text += digits;
    }
    return text;
}

class ApiTrace : public ::testing::Test {
protected:
    void SetUp() override {
        sim.AddDongle();
        vorn_set_trace(Collect, &lines); // from the first exchange: the refresh sends the access code
        ASSERT_EQ(vorn_refresh_list(), 1);
        dongle = vorn_first_dongle();
        ASSERT_NE(dongle, nullptr);
    }
    void TearDown() override {
        vorn_set_trace(nullptr, nullptr);
        vorn_clear_list();
    }

    // A secret may not appear in the trace: no four of its bytes in a row.
    void ExpectAbsent(const char* what, const Bytes& secret) {
        for (std::size_t at = 0; at + 4 <= secret.size(); ++at) {
            const std::string window = Hex(secret.data() + at, 4);
            for (const std::string& line : lines) {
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
    vorn_dongle* dongle = nullptr;
    std::vector<std::string> lines;
};

TEST_F(ApiTrace, SecretsAreMaskedInEveryStep) {
    vorn_settings settings{};
    vorn_get_settings(&settings);
    char accessCode[16];
    std::snprintf(accessCode, sizeof accessCode, "%ld", vorn::kAccessCodeNumber);
    const Bytes access(accessCode, accessCode + VORN_ACCESS_CODE_BYTES);

    const Bytes hmacKey = Pattern(0xA1, VORN_HMAC_KEY_BYTES);
    const Bytes tdesKey = Pattern(0x13, VORN_TDES_KEY_BYTES);
    const Bytes teaKey = Pattern(0x35, 16);
    const Bytes plaintext = Pattern(0x57, 24);
    ASSERT_EQ(vorn_write_hmac_key(dongle, hmacKey.data()), 1);
    std::uint8_t digest[VORN_HMAC_DIGEST_BYTES + 1];
    std::int16_t digestLength = VORN_HMAC_DIGEST_BYTES;
    ASSERT_EQ(vorn_hmac_sha1(dongle, plaintext.data(), 24, digest, &digestLength), 1);

    ASSERT_EQ(vorn_write_tdes_key(dongle, tdesKey.data()), 1);
    std::uint8_t cipher[VORN_MAX_RESPONSE_DATA], back[VORN_MAX_RESPONSE_DATA];
    std::int16_t cipherLength = 0, backLength = 0;
    ASSERT_EQ(vorn_tdes(dongle, VORN_TDES_ENCRYPT, settings.tdes_iv, plaintext.data(), 24, cipher, &cipherLength), 1);
    ASSERT_EQ(vorn_tdes(dongle, VORN_TDES_DECRYPT, settings.tdes_iv, cipher, cipherLength, back, &backLength), 1);

    Bytes teaBlock(teaKey);
    ASSERT_EQ(vorn_tea(dongle, VORN_TEA_WRITE_KEY, teaBlock.data()), 1);
    Bytes block(plaintext.begin(), plaintext.begin() + 8);
    ASSERT_EQ(vorn_tea(dongle, VORN_TEA_ENCRYPT, block.data()), 1);
    ASSERT_EQ(vorn_tea(dongle, VORN_TEA_DECRYPT, block.data()), 1);
    ASSERT_EQ(block, Bytes(plaintext.begin(), plaintext.begin() + 8));

    // The data areas hold what the user keeps secret, both ways.
    const Bytes areaData = Pattern(0x79, 20);
    std::uint8_t areaBack[20] = {};
    for (const std::uint16_t area : {VORN_AREA_ONE, VORN_AREA_TWO}) {
        ASSERT_EQ(vorn_write_memory(dongle, area, 0, 20, areaData.data()), 1);
        ASSERT_EQ(vorn_read_memory(dongle, area, 0, 20, areaBack), 1);
        ASSERT_EQ(Bytes(areaBack, areaBack + 20), areaData);
    }

    ASSERT_EQ(vorn_lock_memory(dongle, VORN_AREA_ONE, 1, settings.area1_lock_code), 1);
    ASSERT_EQ(vorn_lock_memory(dongle, VORN_AREA_ONE, 0, settings.area1_lock_code), 1);

    // A key pair from outside: its private blob goes to slot 0.
    vorn::testing::OpenSslKey key(1024);
    ASSERT_TRUE(key.ok());
    const vorn_rsa_private_key record = key.Record();
    std::uint8_t privateBlob[VORN_PRIVATE_BLOB_BYTES], publicBlob[VORN_PUBLIC_BLOB_CAPACITY];
    std::size_t privateLength = sizeof privateBlob, publicLength = sizeof publicBlob;
    ASSERT_EQ(vorn_encode_key_blobs(&record, privateBlob, &privateLength, publicBlob, &publicLength), 0);
    ASSERT_EQ(vorn_write_rsa_key_blobs(dongle, 0, privateBlob, privateLength, publicBlob, publicLength), 1)
        << vorn_dongle_last_error(dongle);
    ASSERT_EQ(vorn_lock_rsa_key_pair(dongle, 0, 1), 1);
    ASSERT_EQ(vorn_lock_rsa_key_pair(dongle, 0, 0), 1);
    std::uint8_t rsaCipher[VORN_RSA_BYTES], rsaPlain[VORN_RSA_BYTES];
    std::int32_t rsaCipherLength = 0;
    std::int16_t rsaPlainLength = sizeof rsaPlain;
    ASSERT_EQ(vorn_rsa_encrypt(dongle, 0, plaintext.data(), 24, rsaCipher, &rsaCipherLength), 1);
    ASSERT_EQ(vorn_rsa_decrypt(dongle, 0, rsaCipher, static_cast<std::int16_t>(rsaCipherLength), rsaPlain,
                               &rsaPlainLength),
              1);
    ASSERT_EQ(Bytes(rsaPlain, rsaPlain + rsaPlainLength), plaintext);

    ExpectAbsent("access code", access);
    ExpectAbsent("HMAC key", hmacKey);
    ExpectAbsent("TDES key", tdesKey);
    ExpectAbsent("TEA key", teaKey);
    ExpectAbsent("plaintext", plaintext);
    ExpectAbsent("data-area contents", areaData);
    ExpectAbsent("area 1 lock code", Le32(settings.area1_lock_code));
    ExpectAbsent("RSA lock code", Le32(settings.rsa_lock_code));
    ExpectAbsent("request access value", Le32(vorn::kRequestAccessValue));
    ExpectAbsent("private key blob", Bytes(privateBlob, privateBlob + privateLength));

    // Every step is there, with what is not secret.
    EXPECT_TRUE(Has("VERIFY P2"));
    EXPECT_TRUE(Has("WriteHmacKey(17) access value ******** params 00 00 00 00 00 00 00 00 data 25 bytes: ********"));
    EXPECT_TRUE(Has("program AB01 HmacSha1(16)"));
    EXPECT_TRUE(Has("data 20 bytes: " + Hex(digest, 20)));
    EXPECT_TRUE(Has("WriteRsaPrivateKey(74)"));
    EXPECT_TRUE(Has("WriteRsaPublicKey(75)"));
    EXPECT_TRUE(Has(Hex(publicBlob, 16)));
    EXPECT_TRUE(Has("RsaDecrypt(31)"));
    EXPECT_TRUE(Has("WriteArea1(50) access value ******** params 00 00 00 00 00 00 00 00 data 20 bytes: ********"));
    EXPECT_TRUE(Has("ReadArea2(53)"));
    EXPECT_TRUE(Has("SW 90 00"));
    EXPECT_TRUE(Has("program status 00 answer 00"));
}

TEST_F(ApiTrace, OneLinePerStepAndNothingWithoutAReceiverBeyondStderr) {
    std::int32_t serial = 0;
    ASSERT_EQ(vorn_get_serial_no(dongle, &serial), 1);
    ASSERT_FALSE(lines.empty());
    const Bytes le = Le32(static_cast<std::uint32_t>(serial));
    EXPECT_TRUE(Has("GetSerialNo(71)"));
    EXPECT_TRUE(Has("data 4 bytes: " + Hex(le.data(), 4)));
    for (const std::string& line : lines) EXPECT_EQ(line.find('\n'), std::string::npos) << line;

    // Turned off: the receiver gets nothing more.
    vorn_set_trace(nullptr, nullptr);
    const std::size_t before = lines.size();
    std::FILE* capture = std::tmpfile();
    ASSERT_NE(capture, nullptr);
    std::fflush(stderr);
    const int saved = dup(STDERR_FILENO);
    dup2(fileno(capture), STDERR_FILENO);
    const int served = vorn_get_serial_no(dongle, &serial);
    std::fflush(stderr);
    dup2(saved, STDERR_FILENO);
    close(saved);
    ASSERT_EQ(served, 1);
    EXPECT_EQ(lines.size(), before);

    // VORN_DEBUG=1 writes the same lines to stderr.
    ASSERT_TRUE(kDebugSet);
    std::rewind(capture);
    std::string text;
    char buffer[512];
    std::size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, capture)) > 0) text.append(buffer, n);
    std::fclose(capture);
    EXPECT_NE(text.find("vorn: "), std::string::npos) << text;
    EXPECT_NE(text.find("GetSerialNo(71)"), std::string::npos) << text;
}

} // namespace
