// PEM export of a public key, read back by the openssl command.
#include <vorn/vorn1.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>

#include "openssl_key.h"
#include "support/temp_dir.h"

namespace {

// The standard output of a command, and whether it exited with 0.
bool Run(const std::string& command, std::string* output) {
    FILE* pipe = popen((command + " 2>&1").c_str(), "r");
    if (pipe == nullptr) return false;
    char buffer[512];
    std::size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) output->append(buffer, n);
    return pclose(pipe) == 0;
}

std::string Hex(const std::vector<std::uint8_t>& bytes) {
    std::string text;
    char digits[3];
    for (std::uint8_t b : bytes) {
        std::snprintf(digits, sizeof digits, "%02X", b);
        text += digits;
    }
    return text;
}

std::string Pem(const vorn_rsa_public_key& key) {
    char pem[512];
    std::size_t length = sizeof pem;
    if (vorn_public_key_pem(&key, pem, &length) != 1) return {};
    EXPECT_EQ(length, std::string(pem).size());
    return pem;
}

struct Parsed {
    bool ok;
    std::string text;
    std::string modulus;
};

Parsed OpenSslReads(const std::string& pem) {
    vorn::testing::TempDir dir;
    const std::string file = dir / "key.pem";
    std::ofstream(file) << pem;
    Parsed parsed{};
    parsed.ok = Run(std::string(VORN_OPENSSL) + " pkey -pubin -in " + file + " -noout -text", &parsed.text) &&
                Run(std::string(VORN_OPENSSL) + " rsa -pubin -in " + file + " -noout -modulus", &parsed.modulus);
    return parsed;
}

TEST(ApiPem, OpenSslReadsTheKeyBack) {
    vorn::testing::OpenSslKey key(1024);
    ASSERT_TRUE(key.ok());
    const vorn_rsa_private_key record = key.Record();
    vorn_rsa_public_key publicKey{};
    publicKey.bits = 1024;
    std::memcpy(publicKey.modulus, record.modulus, 128);
    std::memcpy(publicKey.exponent, record.public_exponent, 128);

    const std::string pem = Pem(publicKey);
    ASSERT_EQ(pem.rfind("-----BEGIN PUBLIC KEY-----\n", 0), 0u) << pem;
    const Parsed parsed = OpenSslReads(pem);
    ASSERT_TRUE(parsed.ok) << parsed.text << parsed.modulus;
    EXPECT_NE(parsed.text.find("(1024 bit)"), std::string::npos) << parsed.text;
    EXPECT_NE(parsed.text.find("Exponent: 65537"), std::string::npos) << parsed.text;
    EXPECT_EQ(parsed.modulus, "Modulus=" + Hex(key.Number(OSSL_PKEY_PARAM_RSA_N, 128)) + "\n");
}

TEST(ApiPem, SmallerKeysAndShortNumbersStayValidDer) {
    // 512 bits, a modulus without its top bit (no sign byte) and e = 3.
    vorn_rsa_public_key key{};
    key.bits = 512;
    for (int i = 64; i < 128; ++i) key.modulus[i] = static_cast<std::uint8_t>(i);
    key.exponent[127] = 3;
    const Parsed parsed = OpenSslReads(Pem(key));
    ASSERT_TRUE(parsed.ok) << parsed.text;
    EXPECT_NE(parsed.text.find("Exponent: 3 (0x3)"), std::string::npos) << parsed.text;
    EXPECT_EQ(parsed.modulus.substr(0, 12), "Modulus=4041");
}

TEST(ApiPem, CapacityAndUnusableKeys) {
    vorn_rsa_public_key key{};
    key.bits = 1024;
    key.modulus[0] = 0xC1;
    key.modulus[127] = 0x01;
    key.exponent[127] = 3;
    std::size_t needed = 0;
    EXPECT_EQ(vorn_public_key_pem(&key, nullptr, &needed), 0);
    ASSERT_GT(needed, 100u);
    EXPECT_LE(needed, 512u);

    std::string pem(needed, '\x7f');
    std::size_t length = needed - 1;
    EXPECT_EQ(vorn_public_key_pem(&key, pem.data(), &length), 0);
    EXPECT_EQ(length, needed);
    EXPECT_EQ(pem, std::string(needed, '\x7f')) << "nothing written when it does not fit";
    length = needed;
    EXPECT_EQ(vorn_public_key_pem(&key, pem.data(), &length), 1);
    EXPECT_EQ(length, needed - 1);
    EXPECT_EQ(pem.back(), '\0');

    for (auto spoil : {+[](vorn_rsa_public_key& k) { k.bits = 2048; }, +[](vorn_rsa_public_key& k) { k.bits = 0; },
                       +[](vorn_rsa_public_key& k) { std::memset(k.exponent, 0, 128); },
                       +[](vorn_rsa_public_key& k) { std::memset(k.modulus, 0, 128); }}) {
        vorn_rsa_public_key bad = key;
        spoil(bad);
        length = 512;
        char text[512];
        EXPECT_EQ(vorn_public_key_pem(&bad, text, &length), 0);
    }
}

} // namespace
