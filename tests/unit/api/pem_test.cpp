// PEM export of a public key, read back by the openssl command.
#include <vorn/vorn.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>

#include "openssl_key.h"
#include "support/temp_dir.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

// The standard output of a command, and whether it exited with 0.
bool Run(const std::string& command, std::string* output) {
    // The error stream is merged into the output, so a failing command's message shows up in the
    // test's report.
    FILE* pipe = popen((command + " 2>&1").c_str(), "r");
    if (pipe == nullptr) return false;
    char buffer[512];
    std::size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) output->append(buffer, n);
    // pclose gives the wait status, which is 0 only when the command ran and exited with 0.
    return pclose(pipe) == 0;
}

// Uses upper-case digits, as the openssl command does when it prints a modulus.
std::string Hex(const Bytes& bytes) {
    std::string text;
    char digits[3];
    for (std::uint8_t b : bytes) {
        std::snprintf(digits, sizeof digits, "%02X", b);
        text += digits;
    }
    return text;
}

std::string Pem(const Bytes& n, const Bytes& e) {
    vorn_rsa_key* key = vorn_rsa_key_new();
    vorn_rsa_key_set(key, VORN_RSA_N, n.data(), n.size());
    vorn_rsa_key_set(key, VORN_RSA_E, e.data(), e.size());
    char pem[VORN_PUBLIC_KEY_PEM_MAX];
    std::size_t length = sizeof pem;
    const int result = vorn_rsa_key_public_pem(key, pem, &length);
    vorn_rsa_key_free(&key);
    if (result != VORN_OK) return {};
    // The reported length counts the terminating zero, hence the 1 added to the text's size.
    EXPECT_EQ(length, std::string(pem).size() + 1);
    return pem;
}

struct Parsed {
    bool ok;
    std::string text;
    std::string modulus;
};

// Lets the openssl command judge the PEM text. If the first command fails, the second does not run
// and the modulus stays empty.
Parsed OpenSslReads(const std::string& pem) {
    vorn::testing::TempDir dir;
    const std::string file = dir / "key.pem";
    // The temporary stream closes at the end of this statement, so the text is on disk before
    // openssl opens the file.
    std::ofstream(file) << pem;
    Parsed parsed{};
    parsed.ok = Run(std::string(VORN_OPENSSL) + " pkey -pubin -in " + file + " -noout -text", &parsed.text) &&
                Run(std::string(VORN_OPENSSL) + " rsa -pubin -in " + file + " -noout -modulus", &parsed.modulus);
    return parsed;
}

TEST(ApiPem, OpenSslReadsTheKeyBack) {
    vorn::testing::OpenSslKey key(1024);
    ASSERT_TRUE(key.ok());
    const Bytes n = key.Number(OSSL_PKEY_PARAM_RSA_N, 128);
    // The exponent goes in as 128 bytes, 125 of them leading zeros, and must still be read as
    // 65537.
    const std::string pem = Pem(n, key.Number(OSSL_PKEY_PARAM_RSA_E, 128));
    // Searching backwards from position 0 can match only at the start, so this tests the prefix.
    ASSERT_EQ(pem.rfind("-----BEGIN PUBLIC KEY-----\n", 0), 0u) << pem;
    const Parsed parsed = OpenSslReads(pem);
    ASSERT_TRUE(parsed.ok) << parsed.text << parsed.modulus;
    EXPECT_NE(parsed.text.find("(1024 bit)"), std::string::npos) << parsed.text;
    EXPECT_NE(parsed.text.find("Exponent: 65537"), std::string::npos) << parsed.text;
    EXPECT_EQ(parsed.modulus, "Modulus=" + Hex(n) + "\n");
}

TEST(ApiPem, SmallerKeysAndShortNumbersStayValidDer) {
    // 512 bits, a modulus without its top bit (no sign byte) and e = 3.
    Bytes n(64);
    // The bytes run from 0x40 to 0x7F. With the top bit clear, the DER integer needs no 00 byte in
    // front to stay positive.
    for (int i = 0; i < 64; ++i) n[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(64 + i);
    const Parsed parsed = OpenSslReads(Pem(n, Bytes{3}));
    ASSERT_TRUE(parsed.ok) << parsed.text;
    EXPECT_NE(parsed.text.find("Exponent: 3 (0x3)"), std::string::npos) << parsed.text;
    // Twelve characters are the 8 of the label and the digits of the first two bytes, 0x40 and
    // 0x41.
    EXPECT_EQ(parsed.modulus.substr(0, 12), "Modulus=4041");
}

TEST(ApiPem, AKeyWithoutItsNumbersHasNoPem) {
    vorn_rsa_key* key = vorn_rsa_key_new();
    char pem[VORN_PUBLIC_KEY_PEM_MAX];
    std::size_t length = sizeof pem;
    EXPECT_EQ(vorn_rsa_key_public_pem(key, pem, &length), VORN_ERR_EMPTY);
    // With a modulus set, only the missing exponent can cause the next empty error.
    const std::uint8_t n[2] = {0xC1, 0x01};
    vorn_rsa_key_set(key, VORN_RSA_N, n, sizeof n);
    EXPECT_EQ(vorn_rsa_key_public_pem(key, pem, &length), VORN_ERR_EMPTY) << "no exponent";
    EXPECT_EQ(vorn_rsa_key_public_pem(nullptr, pem, &length), VORN_ERR_ARGUMENT);
    vorn_rsa_key_free(&key);
    // Freeing takes the pointer's address and sets it to null.
    EXPECT_EQ(key, nullptr);
}

} // namespace
