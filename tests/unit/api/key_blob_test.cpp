// Key blobs of outside keys: the CRT values the library computes agree with
// OpenSSL's for keys OpenSSL made, and numbers that do not form a key pair
// are refused without output.
#include <vorn/vorn1.h>

#include <gtest/gtest.h>

#include <openssl/bn.h>

#include <array>
#include <cstring>
#include <functional>
#include <vector>

#include "openssl_key.h"

namespace {

using vorn::testing::OpenSslKey;
using Bytes = std::vector<std::uint8_t>;

constexpr std::int32_t kErrLength = 0x406;
constexpr std::int32_t kErrKeyFormat = 0x40A;
constexpr std::int32_t kErrNullArgument = 0x40E;

struct Item {
    std::uint8_t tag;
    Bytes value;
};

// The items of a blob, as tag, length, value.
std::vector<Item> Items(const std::uint8_t* blob, std::size_t length) {
    std::vector<Item> items;
    for (std::size_t at = 0; at + 2 <= length;) {
        const std::size_t n = blob[at + 1];
        if (at + 2 + n > length) break;
        items.push_back({blob[at], Bytes(blob + at + 2, blob + at + 2 + n)});
        at += 2 + n;
    }
    return items;
}

// The five CRT numbers as OpenSSL computes them, the larger prime first.
std::vector<Item> ExpectedPrivateItems(const OpenSslKey& key) {
    auto bn = [](const Bytes& bytes) { return BN_bin2bn(bytes.data(), static_cast<int>(bytes.size()), nullptr); };
    BIGNUM* p = bn(key.Number(OSSL_PKEY_PARAM_RSA_FACTOR1, 64));
    BIGNUM* q = bn(key.Number(OSSL_PKEY_PARAM_RSA_FACTOR2, 64));
    BIGNUM* d = bn(key.Number(OSSL_PKEY_PARAM_RSA_D, 128));
    if (BN_cmp(p, q) < 0) BN_swap(p, q);
    BN_CTX* ctx = BN_CTX_new();
    BIGNUM* p1 = BN_dup(p);
    BIGNUM* q1 = BN_dup(q);
    BN_sub_word(p1, 1);
    BN_sub_word(q1, 1);
    BIGNUM* dp = BN_new();
    BIGNUM* dq = BN_new();
    BN_mod(dp, d, p1, ctx);
    BN_mod(dq, d, q1, ctx);
    BIGNUM* qinv = BN_mod_inverse(nullptr, q, p, ctx);
    std::vector<Item> items;
    for (auto [tag, number] : std::initializer_list<std::pair<std::uint8_t, const BIGNUM*>>{
             {'p', p}, {'q', q}, {'P', dp}, {'Q', dq}, {'I', qinv}}) {
        Bytes bytes(64);
        BN_bn2binpad(number, bytes.data(), 64);
        items.push_back({tag, bytes});
    }
    for (BIGNUM* n : {p, q, d, p1, q1, dp, dq, qinv}) BN_clear_free(n);
    BN_CTX_free(ctx);
    return items;
}

struct Blobs {
    std::int32_t result;
    std::array<std::uint8_t, 400> privateBlob;
    std::array<std::uint8_t, VORN_PUBLIC_BLOB_CAPACITY> publicBlob;
    std::size_t privateLength;
    std::size_t publicLength;
};

Blobs Encode(const vorn_rsa_private_key& key, std::size_t privateCapacity = 400,
             std::size_t publicCapacity = VORN_PUBLIC_BLOB_CAPACITY) {
    Blobs b{};
    b.privateBlob.fill(0xAA);
    b.publicBlob.fill(0xAA);
    b.privateLength = privateCapacity;
    b.publicLength = publicCapacity;
    b.result = vorn_encode_key_blobs(&key, b.privateBlob.data(), &b.privateLength, b.publicBlob.data(),
                                     &b.publicLength);
    return b;
}

bool Untouched(const Blobs& b) {
    for (std::uint8_t byte : b.privateBlob) {
        if (byte != 0xAA) return false;
    }
    for (std::uint8_t byte : b.publicBlob) {
        if (byte != 0xAA) return false;
    }
    return true;
}

bool operator==(const Item& a, const Item& b) { return a.tag == b.tag && a.value == b.value; }

class ApiKeyBlobs : public ::testing::Test {
protected:
    static void SetUpTestSuite() { key_ = new OpenSslKey(1024); }
    static void TearDownTestSuite() { delete key_; }
    static OpenSslKey* key_;
};
OpenSslKey* ApiKeyBlobs::key_ = nullptr;

TEST_F(ApiKeyBlobs, CrtValuesAreOpenSslsAndThePrimeOrderDoesNotMatter) {
    ASSERT_TRUE(key_->ok());
    const std::vector<Item> expected = ExpectedPrivateItems(*key_);
    Bytes first;
    for (bool swap : {false, true}) {
        SCOPED_TRACE(swap ? "q first" : "p first");
        const Blobs b = Encode(key_->Record(swap));
        ASSERT_EQ(b.result, 0);
        ASSERT_EQ(b.privateLength, std::size_t{VORN_PRIVATE_BLOB_BYTES});
        ASSERT_EQ(b.publicLength, std::size_t{VORN_PUBLIC_BLOB_BYTES});
        EXPECT_EQ(Items(b.privateBlob.data(), b.privateLength), expected);
        EXPECT_EQ(b.privateBlob[VORN_PRIVATE_BLOB_BYTES], 0xAA) << "wrote past the blob";

        vorn_rsa_public_key decoded{};
        ASSERT_EQ(vorn_decode_public_blob(b.publicBlob.data(), b.publicLength, &decoded), 0);
        EXPECT_EQ(decoded.bits, 1024u);
        EXPECT_EQ(Bytes(decoded.modulus, decoded.modulus + 128), key_->Number(OSSL_PKEY_PARAM_RSA_N, 128));
        EXPECT_EQ(Bytes(decoded.exponent, decoded.exponent + 128), key_->Number(OSSL_PKEY_PARAM_RSA_E, 128));

        const Bytes both(b.privateBlob.begin(), b.privateBlob.begin() + VORN_PRIVATE_BLOB_BYTES);
        if (first.empty()) first = both;
        EXPECT_EQ(both, first);
    }
}

TEST_F(ApiKeyBlobs, NumbersThatDoNotFormAKeyPairAreRefused) {
    ASSERT_TRUE(key_->ok());
    const struct {
        const char* what;
        std::function<void(vorn_rsa_private_key&)> spoil;
    } cases[] = {
        {"2048 bits", [](vorn_rsa_private_key& k) { k.bits = 2048; }},
        {"512 bits", [](vorn_rsa_private_key& k) { k.bits = 512; }},
        {"modulus not p times q", [](vorn_rsa_private_key& k) { k.modulus[127] ^= 2; }},
        {"private exponent not the inverse", [](vorn_rsa_private_key& k) { k.private_exponent[127] ^= 2; }},
        {"public exponent not the inverse", [](vorn_rsa_private_key& k) { k.public_exponent[127] ^= 2; }},
        {"the same prime twice", [](vorn_rsa_private_key& k) { std::memcpy(k.prime2, k.prime1, 64); }},
        {"no primes", [](vorn_rsa_private_key& k) {
             std::memset(k.prime1, 0, 64);
             std::memset(k.prime2, 0, 64);
         }},
        {"a prime of 1", [](vorn_rsa_private_key& k) {
             std::memset(k.prime1, 0, 64);
             k.prime1[63] = 1;
         }},
        {"a zero private exponent", [](vorn_rsa_private_key& k) { std::memset(k.private_exponent, 0, 128); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        vorn_rsa_private_key record = key_->Record();
        c.spoil(record);
        const Blobs b = Encode(record);
        EXPECT_EQ(b.result, kErrKeyFormat);
        EXPECT_TRUE(Untouched(b));
    }
}

TEST_F(ApiKeyBlobs, ShortBuffersGetTheSizesAndNoBytes) {
    ASSERT_TRUE(key_->ok());
    const vorn_rsa_private_key record = key_->Record();
    for (auto [privateCapacity, publicCapacity] : {std::pair<std::size_t, std::size_t>{329, 244}, {330, 135}, {0, 0}}) {
        SCOPED_TRACE(privateCapacity);
        const Blobs b = Encode(record, privateCapacity, publicCapacity);
        EXPECT_EQ(b.result, kErrLength);
        EXPECT_EQ(b.privateLength, std::size_t{VORN_PRIVATE_BLOB_BYTES});
        EXPECT_EQ(b.publicLength, std::size_t{VORN_PUBLIC_BLOB_BYTES});
        EXPECT_TRUE(Untouched(b));
    }
    EXPECT_EQ(Encode(record, 330, 136).result, 0);

    std::size_t length = 400;
    std::uint8_t blob[400];
    EXPECT_EQ(vorn_encode_key_blobs(nullptr, blob, &length, blob, &length), kErrNullArgument);
    EXPECT_EQ(vorn_encode_key_blobs(&record, blob, nullptr, blob, &length), kErrNullArgument);
}

// A public record of `bits` bits with a recognisable modulus and e = 65537.
vorn_rsa_public_key PublicRecord(std::uint32_t bits) {
    vorn_rsa_public_key key{};
    key.bits = bits;
    const std::size_t width = bits / 8;
    for (std::size_t i = 0; i < width; ++i) key.modulus[128 - width + i] = static_cast<std::uint8_t>(0x80 + i);
    key.exponent[125] = 0x01;
    key.exponent[127] = 0x01;
    return key;
}

TEST(ApiPublicBlob, RecordsRoundTripAtEverySize) {
    for (std::uint32_t bits : {1024u, 768u, 512u}) {
        SCOPED_TRACE(bits);
        const vorn_rsa_public_key key = PublicRecord(bits);
        std::uint8_t blob[VORN_PUBLIC_BLOB_CAPACITY];
        std::size_t length = sizeof blob;
        ASSERT_EQ(vorn_encode_public_blob(&key, blob, &length), 0);
        EXPECT_EQ(length, 4 + bits / 8 + 4);
        const std::vector<Item> items = Items(blob, length);
        ASSERT_EQ(items.size(), 2u);
        EXPECT_EQ(items[0].tag, 'n');
        EXPECT_EQ(items[0].value, Bytes(key.modulus + 128 - bits / 8, key.modulus + 128));
        EXPECT_EQ(items[1].value, (Bytes{0x00, 0x01, 0x00, 0x01}));

        vorn_rsa_public_key back{};
        ASSERT_EQ(vorn_decode_public_blob(blob, length, &back), 0);
        EXPECT_EQ(std::memcmp(&back, &key, sizeof key), 0);
    }
}

TEST(ApiPublicBlob, BadRecordsAndBlobsAreRefused) {
    vorn_rsa_public_key wide = PublicRecord(512);
    wide.modulus[0] = 1; // a number wider than the key's size
    std::uint8_t blob[VORN_PUBLIC_BLOB_CAPACITY];
    std::size_t length = sizeof blob;
    EXPECT_EQ(vorn_encode_public_blob(&wide, blob, &length), kErrKeyFormat);

    const vorn_rsa_public_key key = PublicRecord(1024);
    length = 135;
    EXPECT_EQ(vorn_encode_public_blob(&key, blob, &length), kErrLength);
    EXPECT_EQ(length, 136u);
    length = sizeof blob;
    ASSERT_EQ(vorn_encode_public_blob(&key, blob, &length), 0);

    vorn_rsa_public_key decoded;
    std::memset(&decoded, 0x55, sizeof decoded);
    EXPECT_EQ(vorn_decode_public_blob(blob, length - 1, &decoded), kErrKeyFormat);
    EXPECT_EQ(decoded.bits, 0u) << "a refused blob leaves no usable key";
    EXPECT_EQ(vorn_decode_public_blob(nullptr, length, &decoded), kErrNullArgument);
}

} // namespace
