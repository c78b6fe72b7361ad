/*
 * Encrypts with the project's RSA code and lets OpenSSL, which holds the private key, judge the
 * result. One 1024-bit key is made on first use and shared by the tests, both as an OpenSSL key
 * and as the record the code under test takes. Accepted messages are decrypted twice, once with
 * OpenSSL stripping the padding and once raw, so that the padded block itself can be inspected.
 * Refusals are checked against prefilled buffers to show that nothing was written.
 */
#include "crypto/rsa_encrypt.h"

#include <gtest/gtest.h>

#include <openssl/rsa.h>

#include <cstring>

#include "crypto/random_pool.h"
#include "openssl_oracle.h"
#include "support/fake_platform.h"

namespace vorn {
namespace {

using testing::Bn;
using testing::Bytes;

// A 1024-bit key made by OpenSSL, in both forms.
struct OracleKey {
    testing::Pkey pkey;
    RsaPublicKey pub{};
    Bn n, e, d;
};

// The static local generates the key once, on the first call, because generation is slow. The
// object stays allocated until the process ends, so the returned reference remains valid in every
// test.
const OracleKey& Key() {
    static OracleKey* key = [] {
        auto* k = new OracleKey;
        k->pkey.reset(EVP_RSA_gen(1024));
        // Starting from null makes OpenSSL allocate each number for the caller to own; the resets
        // below take over that ownership.
        BIGNUM *n = nullptr, *e = nullptr, *d = nullptr;
        EVP_PKEY_get_bn_param(k->pkey.get(), OSSL_PKEY_PARAM_RSA_N, &n);
        EVP_PKEY_get_bn_param(k->pkey.get(), OSSL_PKEY_PARAM_RSA_E, &e);
        EVP_PKEY_get_bn_param(k->pkey.get(), OSSL_PKEY_PARAM_RSA_D, &d);
        k->n.reset(n);
        k->e.reset(e);
        k->d.reset(d);
        k->pub.bits = 1024;
        BN_bn2binpad(n, k->pub.modulus, 128);
        // Left padding puts the exponent 65537 in the last three bytes as 01 00 01, with 125 zero
        // bytes before it.
        BN_bn2binpad(e, k->pub.exponent, 128);
        return k;
    }();
    return *key;
}

// Byte 73 is 73 * 7 + 1 = 512, stored as 0, so the 116- and 117-byte messages carry a zero of
// their own that must not be mistaken for the separator.
Bytes Message(std::size_t length) {
    Bytes m(length);
    for (std::size_t i = 0; i < length; ++i) m[i] = static_cast<std::uint8_t>(i * 7 + 1);
    return m;
}

Bytes RawDecrypt(const Bytes& ciphertext) {
    Bytes block;
    EXPECT_TRUE(testing::Decrypt(Key().pkey.get(), RSA_NO_PADDING, ciphertext.data(), ciphertext.size(), &block));
    return block;
}

// 00 02, nonzero padding up to the single 00 separator at k - L - 1, the message.
void ExpectType2Block(const Bytes& block, const Bytes& message) {
    // Fatal because the indexing below needs all 128 bytes. It leaves this helper alone; the
    // calling test goes on.
    ASSERT_EQ(block.size(), 128u);
    EXPECT_EQ(block[0], 0x00);
    EXPECT_EQ(block[1], 0x02);
    // 117 message bytes put the separator at 10, leaving bytes 2 to 9 as padding, the eight-byte
    // minimum of PKCS #1. An empty message puts it at 127 and the compared tail is empty.
    const std::size_t separator = 128 - message.size() - 1;
    for (std::size_t i = 2; i < separator; ++i) EXPECT_NE(block[i], 0x00) << "padding byte " << i;
    EXPECT_EQ(block[separator], 0x00);
    EXPECT_EQ(Bytes(block.begin() + static_cast<long>(separator) + 1, block.end()), message);
}

TEST(RsaEncryptPkcs1, OpenSslDecryptsTheMessageBack) {
    for (std::size_t length : {0u, 1u, 16u, 116u, 117u}) {
        const Bytes message = Message(length);
        Bytes out(128 + 4, 0xEE);
        std::int32_t outLength = -1;
        const std::uint8_t empty = 0;
        // An empty vector may return a null data pointer, and a null message is an error of its
        // own, so length 0 gets a valid address.
        const std::uint8_t* data = length ? message.data() : &empty;
        ASSERT_EQ(Rsa_EncryptPkcs1(out.data(), &outLength, data, static_cast<std::uint32_t>(length), &Key().pub),
                  kCryptOk)
            << length;
        EXPECT_EQ(outLength, 128);
        EXPECT_EQ(Bytes(out.end() - 4, out.end()), Bytes(4, 0xEE));
        out.resize(128);

        Bytes plain;
        ASSERT_TRUE(testing::Decrypt(Key().pkey.get(), RSA_PKCS1_PADDING, out.data(), out.size(), &plain)) << length;
        EXPECT_EQ(plain, message);
        ExpectType2Block(RawDecrypt(out), message);
    }
}

TEST(RsaEncryptPkcs1, TwoEncryptionsOfOneMessageDiffer) {
    const Bytes message = Message(20);
    Bytes a(128), b(128);
    std::int32_t length = 0;
    ASSERT_EQ(Rsa_EncryptPkcs1(a.data(), &length, message.data(), 20, &Key().pub), kCryptOk);
    ASSERT_EQ(Rsa_EncryptPkcs1(b.data(), &length, message.data(), 20, &Key().pub), kCryptOk);
    EXPECT_NE(a, b);
}

// The padding is the padding pool's byte stream with its zero bytes left out.
TEST(RsaEncryptPkcs1, PaddingIsThePoolStreamWithoutZeroBytes) {
    testing::FakePlatform platform; // clocks and OS bytes fixed: the pool is reproducible
    platform.randomByte = 0xF0;     // the OS block wraps through 0x00
    RandomPool pool;
    // The expectation holds only if encryption seeds its own pool the same way, so the fake
    // platform must exist before either pool is seeded.
    ASSERT_EQ(RandomPool_SeedForPadding(&pool), kCryptOk);
    const Bytes message = Message(10);
    Bytes want = {0x00, 0x02};
    // Stops at 117 bytes: the two header bytes and 115 of padding. The separator and ten message
    // bytes then make 128.
    while (want.size() < 128 - 10 - 1) {
        std::uint8_t byte = 0;
        RandomPool_GetBytes(&byte, 1, &pool);
        if (byte != 0) want.push_back(byte);
    }
    want.push_back(0x00);
    want.insert(want.end(), message.begin(), message.end());

    Bytes out(128);
    std::int32_t length = 0;
    ASSERT_EQ(Rsa_EncryptPkcs1(out.data(), &length, message.data(), 10, &Key().pub), kCryptOk);
    EXPECT_EQ(RawDecrypt(out), want);
}

TEST(RsaEncryptPkcs1, Refusals) {
    const Bytes message = Message(200);
    RsaPublicKey big = Key().pub;
    big.bits = 2048;
    RsaPublicKey above = Key().pub;
    above.bits = 1025;
    const RsaPublicKey zero{};
    // 118 is one more than the 128 - 11 = 117 bytes that fit. The two huge lengths catch a check
    // that adds 11 in 32 bits: 0xFFFFFFF5 + 11 wraps to 0 and 0xFFFFFFFF + 11 to 10, both of which
    // would seem to fit.
    const struct {
        const char* what;
        std::uint32_t length;
        const RsaPublicKey* key;
        CryptResult want;
    } cases[] = {
        {"118 bytes", 118, &Key().pub, kCryptErrLength},
        {"length 0xFFFFFFFF", 0xFFFFFFFF, &Key().pub, kCryptErrLength},
        {"length 0xFFFFFFF5", 0xFFFFFFF5, &Key().pub, kCryptErrLength},
        {"a 2048-bit key", 20, &big, kCryptErrKeyFormat},
        {"a 1025-bit key", 20, &above, kCryptErrKeyFormat},
        {"an all-zero key", 0, &zero, kCryptErrLength},
    };
    for (const auto& c : cases) {
        // Larger than the 256 bytes a 2048-bit result would take, so a wrong write lands inside
        // the buffer and is noticed.
        Bytes out(300, 0xEE);
        std::int32_t outLength = -7;
        EXPECT_EQ(Rsa_EncryptPkcs1(out.data(), &outLength, message.data(), c.length, c.key), c.want) << c.what;
        EXPECT_EQ(out, Bytes(300, 0xEE)) << c.what;
        EXPECT_EQ(outLength, -7) << c.what;
    }

    Bytes out(128);
    std::int32_t outLength = 0;
    EXPECT_EQ(Rsa_EncryptPkcs1(nullptr, &outLength, message.data(), 1, &Key().pub), kCryptErrNullArgument);
    EXPECT_EQ(Rsa_EncryptPkcs1(out.data(), nullptr, message.data(), 1, &Key().pub), kCryptErrNullArgument);
    EXPECT_EQ(Rsa_EncryptPkcs1(out.data(), &outLength, nullptr, 1, &Key().pub), kCryptErrNullArgument);
    EXPECT_EQ(Rsa_EncryptPkcs1(out.data(), &outLength, message.data(), 1, nullptr), kCryptErrNullArgument);

    testing::FakePlatform platform;
    // The arguments below are valid, so the error can come only from seeding the padding pool.
    platform.randomFails = true;
    EXPECT_EQ(Rsa_EncryptPkcs1(out.data(), &outLength, message.data(), 1, &Key().pub), kCryptErrUnseeded);
}

TEST(RsaPublicOperation, MatchesOpenSslAndRefusesBlocksNotBelowTheModulus) {
    auto ctx = testing::NewCtx();
    const Bn& n = Key().n;
    // The values on both sides of the limit. n - 1 is -1 modulo n, and since e is odd its result
    // is n - 1 again.
    Bn nMinus1 = testing::NewBn(), nPlus1 = testing::NewBn();
    BN_sub(nMinus1.get(), n.get(), BN_value_one());
    BN_add(nPlus1.get(), n.get(), BN_value_one());
    const struct {
        const char* what;
        const BIGNUM* m;
        CryptResult want;
    } cases[] = {
        {"n - 1", nMinus1.get(), kCryptOk}, {"1", BN_value_one(), kCryptOk},
        {"n", n.get(), kCryptErrData},      {"n + 1", nPlus1.get(), kCryptErrData},
    };
    for (const auto& c : cases) {
        Bytes block(132, 0); // one digit wider than the modulus
        BN_bn2binpad(c.m, block.data(), 132);
        Bytes out(128, 0xEE);
        std::int32_t outLength = -1;
        EXPECT_EQ(Rsa_PublicOperation(out.data(), &outLength, block.data(), 132, &Key().pub), c.want) << c.what;
        if (c.want != kCryptOk) {
            EXPECT_EQ(out, Bytes(128, 0xEE)) << c.what;
            continue;
        }
        EXPECT_EQ(outLength, 128);
        Bn want = testing::NewBn();
        BN_mod_exp(want.get(), c.m, Key().e.get(), n.get(), ctx.get());
        Bytes wantBytes(128);
        BN_bn2binpad(want.get(), wantBytes.data(), 128); // 1 gives 127 leading zero bytes
        EXPECT_EQ(out, wantBytes) << c.what;
    }
}

// A record whose modulus is far shorter than its size says: the padded block
// lies above the modulus and is refused, not cut down to the modulus's width.
TEST(RsaPublicOperation, BlockAboveAShortModulusIsRefused) {
    RsaPublicKey shortKey = Key().pub;
    // The size field still says 1024 bits, but the modulus is now below 2^960. A padded block
    // starts 00 02 and so is at least 2^1009, above it for any message.
    std::memset(shortKey.modulus, 0, 8); // the top two digits of n cleared
    const Bytes message = Message(5);
    Bytes out(128, 0xEE);
    std::int32_t outLength = -1;
    EXPECT_EQ(Rsa_EncryptPkcs1(out.data(), &outLength, message.data(), 5, &shortKey), kCryptErrData);
    EXPECT_EQ(out, Bytes(128, 0xEE));

    Bytes block(128, 0);
    // The block is 2^1016: below the full 1024-bit modulus, yet above the shortened one, so the
    // comparison must use the modulus's value and not its stated size.
    block[0] = 0x01;
    EXPECT_EQ(Rsa_PublicOperation(out.data(), &outLength, block.data(), 128, &shortKey), kCryptErrData);
}

} // namespace
} // namespace vorn
