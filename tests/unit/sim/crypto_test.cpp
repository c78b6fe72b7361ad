// The card programs' cryptography against independent references: the TEA
// reference vector, RFC 2202, a DES-EDE-CBC vector of the openssl command,
// OpenSSL's own DES-EDE-CBC, and RSA blocks that OpenSSL encrypted.
#include <gtest/gtest.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/rsa.h>

#include <cstring>

#include "sim/sim_crypto.h"
#include "sim_test_util.h"

namespace vorn::sim::test {
namespace {

TEST(SimTea, ZeroKeyZeroBlockGivesTheReferenceVectorAndDecryptsBack) {
    const std::uint32_t key[4] = {0, 0, 0, 0};
    std::uint32_t block[2] = {0, 0};
    Tea_Encrypt(key, block);
    EXPECT_EQ(block[0], 0x41EA3A0Au);
    EXPECT_EQ(block[1], 0x94BAA940u);
    Tea_Decrypt(key, block);
    EXPECT_EQ(block[0], 0u);
    EXPECT_EQ(block[1], 0u);
}

TEST(SimTea, ProgramUsesTheStoredKeyWithLittleEndianWords) {
    auto sim = MakeVerifiedSim();
    // The zero key of a new dongle: the reference vector, words little-endian.
    Reply encrypted = Call(*sim, kAb03, 1, {}, Bytes(8, 0));
    ASSERT_EQ(encrypted.status, 0);
    EXPECT_EQ(encrypted.data, (Bytes{0x0A, 0x3A, 0xEA, 0x41, 0x40, 0xA9, 0xBA, 0x94}));

    const Bytes key = {1, 0, 0, 0, 2, 0, 0, 0, 3, 0, 0, 0, 4, 0, 0, 0};
    ASSERT_EQ(Call(*sim, kAb03, 3, {}, key).status, 0);
    const Bytes block = {0x78, 0x56, 0x34, 0x12, 0xF0, 0xDE, 0xBC, 0x9A};
    encrypted = Call(*sim, kAb03, 1, {}, block);
    ASSERT_EQ(encrypted.status, 0);
    const std::uint32_t words[4] = {1, 2, 3, 4};
    std::uint32_t expected[2] = {0x12345678u, 0x9ABCDEF0u};
    Tea_Encrypt(words, expected);
    Bytes expectedBytes = Le32Bytes(expected[0]);
    const Bytes high = Le32Bytes(expected[1]);
    expectedBytes.insert(expectedBytes.end(), high.begin(), high.end());
    EXPECT_EQ(encrypted.data, expectedBytes);
    const Reply decrypted = Call(*sim, kAb03, 2, {}, encrypted.data);
    EXPECT_EQ(decrypted.data, block);
}

// RFC 2202, HMAC-SHA1 test case 4: the 25-byte key 01..19 and 50 bytes CD.
TEST(SimHmac, Rfc2202CaseWithA25ByteKeyThroughTheProgram) {
    Bytes key;
    for (int i = 1; i <= 25; ++i) key.push_back(static_cast<std::uint8_t>(i));
    const Bytes text(50, 0xCD);
    Bytes expected;
    ASSERT_TRUE(Hex_Decode("4C9007F4026250C6BC8414F9BF50C86C2D7235DA", &expected));

    std::uint8_t digest[20];
    ASSERT_TRUE(HmacSha1(key.data(), key.size(), text.data(), text.size(), digest));
    EXPECT_EQ(Bytes(digest, digest + 20), expected);

    auto sim = MakeVerifiedSim();
    ASSERT_EQ(Call(*sim, kAb01, 17, {}, key).status, 0);
    const Reply reply = Call(*sim, kAb01, 16, {}, text);
    ASSERT_EQ(reply.status, 0);
    EXPECT_EQ(reply.data, expected);
}

Bytes OpensslTdes(bool encrypt, const Bytes& key, const Bytes& iv, const Bytes& input) {
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    Bytes out(input.size() + 16);
    int n = 0, m = 0;
    EVP_CipherInit_ex(ctx, EVP_des_ede_cbc(), nullptr, key.data(), iv.data(), encrypt ? 1 : 0);
    EVP_CipherUpdate(ctx, out.data(), &n, input.data(), static_cast<int>(input.size()));
    const int ok = EVP_CipherFinal_ex(ctx, out.data() + n, &m);
    EVP_CIPHER_CTX_free(ctx);
    EXPECT_EQ(ok, 1);
    out.resize(static_cast<std::size_t>(n + m));
    return out;
}

TEST(SimTdes, MatchesTheOpensslCommandAndTheLibrary) {
    Bytes key, iv, expected;
    ASSERT_TRUE(Hex_Decode("00112233445566778899AABBCCDDEEFF", &key));
    ASSERT_TRUE(Hex_Decode("0102030405060708", &iv));
    // openssl enc -des-ede-cbc -K 00112233445566778899aabbccddeeff -iv 0102030405060708 of "hello"
    ASSERT_TRUE(Hex_Decode("3C6D1D388753119E", &expected));
    const Bytes hello = {'h', 'e', 'l', 'l', 'o'};
    Bytes out;
    ASSERT_TRUE(Tdes_Encrypt(key.data(), iv.data(), hello.data(), hello.size(), &out));
    EXPECT_EQ(out, expected);

    auto sim = MakeVerifiedSim();
    ASSERT_EQ(Call(*sim, kAb03, 5, {}, key).status, 0);
    const Bytes ivParams(kTdesIv, kTdesIv + 8);
    for (std::size_t length : {0u, 1u, 7u, 8u, 9u, 100u, 235u}) {
        Bytes text(length);
        for (std::size_t i = 0; i < length; ++i) text[i] = static_cast<std::uint8_t>(i * 7 + 1);
        const Reply encrypted = Call(*sim, kAb01, 6, ivParams, text);
        ASSERT_EQ(encrypted.status, 0) << length;
        EXPECT_EQ(encrypted.data, OpensslTdes(true, key, ivParams, text)) << length;
        EXPECT_EQ(encrypted.data.size(), (length / 8 + 1) * 8) << "PKCS#7 pads every length";
        if (encrypted.data.size() > 235) continue; // more than one request can carry back
        const Reply decrypted = Call(*sim, kAb01, 7, ivParams, encrypted.data);
        ASSERT_EQ(decrypted.status, 0) << length;
        EXPECT_EQ(decrypted.data, text) << length;
    }
}

TEST(SimTdes, DecryptionRefusesInputsThatAreNotPaddedBlocks) {
    auto sim = MakeVerifiedSim();
    const Bytes iv(8, 0);
    struct Case {
        const char* what;
        Bytes input;
    } cases[] = {{"empty", {}}, {"not a multiple of 8", Bytes(12, 1)}, {"bad padding", Bytes(16, 0)}};
    for (const Case& c : cases) {
        const Reply reply = Call(*sim, kAb01, 7, iv, c.input);
        EXPECT_EQ(reply.status, 0x15) << c.what;
        EXPECT_TRUE(reply.data.empty()) << c.what;
    }
}

// An RSA key made by OpenSSL, as the blobs the client stack writes.
struct OpensslKey {
    EVP_PKEY* pkey = nullptr;
    Bytes privateBlob;
    Bytes publicBlob;
    ~OpensslKey() { EVP_PKEY_free(pkey); }
};

Bytes Param(EVP_PKEY* pkey, const char* name, std::size_t width) {
    BIGNUM* bn = nullptr;
    EXPECT_EQ(EVP_PKEY_get_bn_param(pkey, name, &bn), 1) << name;
    Bytes out(width);
    EXPECT_EQ(BN_bn2binpad(bn, out.data(), static_cast<int>(width)), static_cast<int>(width));
    BN_clear_free(bn);
    return out;
}

void MakeKey(OpensslKey* key) {
    key->pkey = EVP_RSA_gen(1024);
    ASSERT_NE(key->pkey, nullptr);
    const char* const items[5] = {OSSL_PKEY_PARAM_RSA_FACTOR1, OSSL_PKEY_PARAM_RSA_FACTOR2,
                                  OSSL_PKEY_PARAM_RSA_EXPONENT1, OSSL_PKEY_PARAM_RSA_EXPONENT2,
                                  OSSL_PKEY_PARAM_RSA_COEFFICIENT1};
    const std::uint8_t tags[5] = {0x70, 0x71, 0x50, 0x51, 0x49};
    for (int i = 0; i < 5; ++i) {
        key->privateBlob.push_back(tags[i]);
        key->privateBlob.push_back(0x40);
        const Bytes value = Param(key->pkey, items[i], 64);
        key->privateBlob.insert(key->privateBlob.end(), value.begin(), value.end());
    }
    key->publicBlob = {0x6E, 0x80};
    const Bytes n = Param(key->pkey, OSSL_PKEY_PARAM_RSA_N, 128);
    key->publicBlob.insert(key->publicBlob.end(), n.begin(), n.end());
    key->publicBlob.push_back(0x65);
    key->publicBlob.push_back(0x04);
    const Bytes e = Param(key->pkey, OSSL_PKEY_PARAM_RSA_E, 4);
    key->publicBlob.insert(key->publicBlob.end(), e.begin(), e.end());
}

Bytes OpensslEncrypt(EVP_PKEY* pkey, const Bytes& message) {
    EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new(pkey, nullptr);
    EXPECT_EQ(EVP_PKEY_encrypt_init(ctx), 1);
    EXPECT_EQ(EVP_PKEY_CTX_set_rsa_padding(ctx, RSA_PKCS1_PADDING), 1);
    std::size_t length = 0;
    EVP_PKEY_encrypt(ctx, nullptr, &length, message.data(), message.size());
    Bytes out(length);
    EXPECT_EQ(EVP_PKEY_encrypt(ctx, out.data(), &length, message.data(), message.size()), 1);
    out.resize(length);
    EVP_PKEY_CTX_free(ctx);
    return out;
}

// Writes a key into a slot as the client stack does: the private blob in two
// pieces of 200 and 130 bytes, then the public blob.
void WriteSlot(Simulator& sim, std::uint8_t slot, const OpensslKey& key) {
    const Bytes& priv = key.privateBlob;
    ASSERT_EQ(Call(sim, kAb03, 74, {slot, 0, 0, 0x4A, 0x01}, Bytes(priv.begin(), priv.begin() + 200)).status, 0);
    ASSERT_EQ(Call(sim, kAb03, 74, {slot, 200, 0, 0x4A, 0x01}, Bytes(priv.begin() + 200, priv.end())).status, 0);
    ASSERT_EQ(Call(sim, kAb03, 75, {slot, 0, 0, 0x88, 0x00}, key.publicBlob).status, 0);
}

TEST(SimRsa, DecryptsWhatOpensslEncryptedWithTheSlotsPublicKey) {
    OpensslKey key;
    MakeKey(&key);
    auto sim = MakeVerifiedSim();
    WriteSlot(*sim, 1, key);

    const Reply publicKey = Call(*sim, kAb03, 30, {}, {1});
    ASSERT_EQ(publicKey.status, 0);
    EXPECT_EQ(publicKey.data, key.publicBlob);

    for (std::size_t length : {0u, 1u, 16u, 117u}) {
        Bytes message(length);
        for (std::size_t i = 0; i < length; ++i) message[i] = static_cast<std::uint8_t>(0x41 + i % 26);
        Bytes data = {1};
        const Bytes cipher = OpensslEncrypt(key.pkey, message);
        data.insert(data.end(), cipher.begin(), cipher.end());
        const Reply plain = Call(*sim, kAb03, 31, {}, data);
        ASSERT_EQ(plain.status, 0) << length;
        EXPECT_EQ(plain.data, message) << length;
    }
}

TEST(SimRsa, RefusesCiphertextsThatAreNotTheSlotsBlocks) {
    OpensslKey key;
    MakeKey(&key);
    auto sim = MakeVerifiedSim();
    WriteSlot(*sim, 0, key);
    const Bytes good = OpensslEncrypt(key.pkey, Bytes{'h', 'i'});
    Bytes tampered = good;
    tampered[5] ^= 0x5A;
    const Bytes modulus(key.publicBlob.begin() + 2, key.publicBlob.begin() + 130);
    struct Case {
        const char* what;
        std::uint8_t slot;
        Bytes cipher;
        std::uint8_t status;
    } cases[] = {
        {"tampered block", 0, tampered, 0x13},
        {"the modulus itself", 0, modulus, 0x13},
        {"one byte short", 0, Bytes(good.begin(), good.end() - 1), 0x14},
        {"empty slot", 2, good, 0x12},
        {"slot 3", 3, good, 0x05},
    };
    for (const Case& c : cases) {
        Bytes data = {c.slot};
        data.insert(data.end(), c.cipher.begin(), c.cipher.end());
        const Reply reply = Call(*sim, kAb03, 31, {}, data);
        EXPECT_EQ(reply.status, c.status) << c.what;
        EXPECT_TRUE(reply.data.empty()) << c.what;
    }
}

TEST(SimRsa, ASlotWithOnlyPartOfANewBlobCannotDecrypt) {
    OpensslKey key;
    MakeKey(&key);
    auto sim = MakeVerifiedSim();
    WriteSlot(*sim, 2, key);
    // A new generation that stops after its first piece leaves the slot unusable.
    ASSERT_EQ(Call(*sim, kAb03, 74, {2, 0, 0, 0x4A, 0x01}, Bytes(200, 7)).status, 0);
    Bytes data = {2};
    const Bytes cipher = OpensslEncrypt(key.pkey, Bytes{'x'});
    data.insert(data.end(), cipher.begin(), cipher.end());
    EXPECT_EQ(Call(*sim, kAb03, 31, {}, data).status, 0x12);
}

} // namespace
} // namespace vorn::sim::test
