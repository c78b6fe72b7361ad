// Key blobs of outside keys: the CRT values the library computes agree with
// OpenSSL's for keys OpenSSL made, and numbers that do not form a key pair
// are refused without output.
#include <vorn/vorn.h>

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

// The API code of the host cryptography's "unacceptable key" (0x40A).
constexpr int kErrKeyFormat = -310;
using Numbers = OpenSslKey::Numbers;

// One tagged value of a blob, compared by tag and value so that whole item lists can be checked at
// once.
struct Item {
    std::uint8_t tag;
    Bytes value;
};

// The items of a blob, as tag, length, value.
std::vector<Item> Items(const std::uint8_t* blob, std::size_t length) {
    std::vector<Item> items;
    // Each item takes 2 + n bytes, with n in a single length byte. A tail too short for a header
    // ends the loop.
    for (std::size_t at = 0; at + 2 <= length;) {
        const std::size_t n = blob[at + 1];
        // A value that would run past the blob is dropped, so a cut blob gives fewer items instead
        // of a read beyond its end.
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
    // The library's blob is compared with the larger prime as p. The swap must come before p - 1,
    // q - 1 and the inverse are computed, because all of them depend on which prime is p.
    if (BN_cmp(p, q) < 0) BN_swap(p, q);
    BN_CTX* ctx = BN_CTX_new();
    BIGNUM* p1 = BN_dup(p);
    BIGNUM* q1 = BN_dup(q);
    BN_sub_word(p1, 1);
    BN_sub_word(q1, 1);
    BIGNUM* dp = BN_new();
    BIGNUM* dq = BN_new();
    // The two CRT exponents are d reduced modulo p - 1 and modulo q - 1; the coefficient below is
    // the inverse of q modulo p.
    BN_mod(dp, d, p1, ctx);
    BN_mod(dq, d, q1, ctx);
    BIGNUM* qinv = BN_mod_inverse(nullptr, q, p, ctx);
    std::vector<Item> items;
    for (auto [tag, number] : std::initializer_list<std::pair<std::uint8_t, const BIGNUM*>>{
             {'p', p}, {'q', q}, {'P', dp}, {'Q', dq}, {'I', qinv}}) {
        Bytes bytes(64);
        // Padding to 64 bytes keeps leading zeros, so a CRT value that happens to be short still
        // matches the fixed-width item.
        BN_bn2binpad(number, bytes.data(), 64);
        items.push_back({tag, bytes});
    }
    for (BIGNUM* n : {p, q, d, p1, q1, dp, dq, qinv}) BN_clear_free(n);
    BN_CTX_free(ctx);
    return items;
}

// The outcome of one encoding. Both arrays are larger than the blobs (400 against 330 bytes, 300
// against 136), which leaves room to notice a write past the end.
struct Blobs {
    int result;
    std::array<std::uint8_t, 400> privateBlob;
    std::array<std::uint8_t, 300> publicBlob;
    std::size_t privateLength;
    std::size_t publicLength;
};

// Runs the encoder on buffers filled with 0xAA. The capacities are only what the library is told,
// so they may be smaller than the arrays but must not exceed 400 and 300. Afterwards the two
// lengths hold what the library reported.
Blobs Encode(const Numbers& numbers, std::size_t privateCapacity = 400, std::size_t publicCapacity = 300) {
    Blobs b{};
    b.privateBlob.fill(0xAA);
    b.publicBlob.fill(0xAA);
    b.privateLength = privateCapacity;
    b.publicLength = publicCapacity;
    vorn_rsa_key* key = OpenSslKey::Key(numbers);
    b.result = vorn_rsa_key_to_blobs(key, b.privateBlob.data(), &b.privateLength, b.publicBlob.data(), &b.publicLength);
    vorn_rsa_key_free(&key);
    return b;
}

// The number of a key, big-endian without leading zeros.
Bytes Part(const vorn_rsa_key* key, int part) {
    Bytes out(600);
    std::size_t length = out.size();
    // A failed read gives an empty vector, which cannot equal the non-empty numbers the tests
    // expect.
    if (vorn_rsa_key_get(key, part, out.data(), &length) != VORN_OK) return {};
    out.resize(length);
    return out;
}

// Brings OpenSSL's fixed-width numbers to the form Part returns: 65537 padded to 128 bytes becomes
// 01 00 01. A number of zeros only becomes empty.
Bytes Stripped(Bytes bytes) {
    while (!bytes.empty() && bytes.front() == 0) bytes.erase(bytes.begin());
    return bytes;
}

// Looks at the whole arrays, not just the stated capacities, so a write beyond a short capacity is
// caught too.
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

// The tests share one generated key, since making an RSA key is slow. They alter only the copies
// that Parts returns, so their order does not matter.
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
        const Blobs b = Encode(key_->Parts(swap));
        ASSERT_EQ(b.result, VORN_OK);
        // The exact lengths are asserted first because the checks below index and slice the arrays
        // by these sizes.
        ASSERT_EQ(b.privateLength, std::size_t{VORN_PRIVATE_BLOB_BYTES});
        ASSERT_EQ(b.publicLength, std::size_t{VORN_PUBLIC_BLOB_BYTES});
        EXPECT_EQ(Items(b.privateBlob.data(), b.privateLength), expected);
        EXPECT_EQ(b.privateBlob[VORN_PRIVATE_BLOB_BYTES], 0xAA) << "wrote past the blob";
        EXPECT_EQ(b.publicBlob[VORN_PUBLIC_BLOB_BYTES], 0xAA) << "wrote past the blob";

        vorn_rsa_key* decoded = vorn_rsa_key_new();
        ASSERT_EQ(vorn_rsa_key_from_public_blob(decoded, b.publicBlob.data(), b.publicLength), VORN_OK);
        EXPECT_EQ(vorn_rsa_key_bits(decoded), 1024u);
        EXPECT_EQ(Part(decoded, VORN_RSA_N), Stripped(key_->Number(OSSL_PKEY_PARAM_RSA_N, 128)));
        EXPECT_EQ(Part(decoded, VORN_RSA_E), Stripped(key_->Number(OSSL_PKEY_PARAM_RSA_E, 128)));
        // A public blob carries no private exponent, so the answer is the empty error even though
        // the buffer offered has no room.
        std::size_t none = 0;
        EXPECT_EQ(vorn_rsa_key_get(decoded, VORN_RSA_D, nullptr, &none), VORN_ERR_EMPTY);
        vorn_rsa_key_free(&decoded);

        const Bytes both(b.privateBlob.begin(), b.privateBlob.begin() + VORN_PRIVATE_BLOB_BYTES);
        // The first pass stores its blob and the second, with the primes exchanged, must give the
        // same bytes.
        if (first.empty()) first = both;
        EXPECT_EQ(both, first);
    }
}

TEST_F(ApiKeyBlobs, NumbersThatDoNotFormAKeyPairAreRefused) {
    ASSERT_TRUE(key_->ok());
    const struct {
        const char* what;
        std::function<void(Numbers&)> spoil;
        int result;
    } cases[] = {
        {"a modulus of 2048 bits", [](Numbers& k) { k.parts[0].insert(k.parts[0].begin(), 128, 0x55); }, kErrKeyFormat},
        {"modulus not p times q", [](Numbers& k) { k.parts[0][127] ^= 2; }, kErrKeyFormat},
        {"private exponent not the inverse", [](Numbers& k) { k.parts[2][127] ^= 2; }, kErrKeyFormat},
        {"public exponent not the inverse", [](Numbers& k) { k.parts[1][127] ^= 2; }, kErrKeyFormat},
        {"the same prime twice", [](Numbers& k) { k.parts[4] = k.parts[3]; }, kErrKeyFormat},
        {"a prime of 1", [](Numbers& k) { k.parts[3] = {1}; }, kErrKeyFormat},
        {"no primes", [](Numbers& k) {
             k.parts[3].clear();
             k.parts[4].clear();
         }, VORN_ERR_EMPTY},
        {"no private exponent", [](Numbers& k) { k.parts[2].clear(); }, VORN_ERR_EMPTY},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case starts from a new copy, so one spoiled number does not carry over into the
        // next case.
        Numbers numbers = key_->Parts();
        c.spoil(numbers);
        const Blobs b = Encode(numbers);
        EXPECT_EQ(b.result, c.result);
        EXPECT_TRUE(Untouched(b));
    }
}

TEST_F(ApiKeyBlobs, ShortBuffersGetTheSizesAndNoBytes) {
    ASSERT_TRUE(key_->ok());
    const Numbers numbers = key_->Parts();
    // The private blob needs 5 * (2 + 64) = 330 bytes and the public one (2 + 128) + (2 + 4) =
    // 136. The first pair is one byte short for the private blob only, the second for the public
    // blob only; both sizes are reported either way.
    for (auto [privateCapacity, publicCapacity] : {std::pair<std::size_t, std::size_t>{329, 244}, {330, 135}, {0, 0}}) {
        SCOPED_TRACE(privateCapacity);
        const Blobs b = Encode(numbers, privateCapacity, publicCapacity);
        EXPECT_EQ(b.result, VORN_ERR_BUFFER_TOO_SMALL);
        EXPECT_EQ(b.privateLength, std::size_t{VORN_PRIVATE_BLOB_BYTES});
        EXPECT_EQ(b.publicLength, std::size_t{VORN_PUBLIC_BLOB_BYTES});
        EXPECT_TRUE(Untouched(b));
    }
    // Capacities that fit exactly are enough.
    EXPECT_EQ(Encode(numbers, 330, 136).result, VORN_OK);

    std::size_t length = 400;
    std::uint8_t blob[400];
    EXPECT_EQ(vorn_rsa_key_to_blobs(nullptr, blob, &length, blob, &length), VORN_ERR_ARGUMENT);
    vorn_rsa_key* key = OpenSslKey::Key(numbers);
    EXPECT_EQ(vorn_rsa_key_to_blobs(key, blob, nullptr, blob, &length), VORN_ERR_ARGUMENT);
    vorn_rsa_key_free(&key);
}

TEST(ApiPublicBlob, BadBlobsAreRefusedAndLeaveTheKeyAlone) {
    // A public blob of a 1024-bit key: n item, e item.
    Bytes blob = {'n', 128};
    // The bytes run from 0x80 to 0xFF. The first has its top bit set, so the modulus counts as
    // exactly 1024 bits.
    for (int i = 0; i < 128; ++i) blob.push_back(static_cast<std::uint8_t>(0x80 + i));
    blob.insert(blob.end(), {'e', 4, 0x00, 0x01, 0x00, 0x01});
    vorn_rsa_key* key = vorn_rsa_key_new();
    ASSERT_EQ(vorn_rsa_key_from_public_blob(key, blob.data(), blob.size()), VORN_OK);
    EXPECT_EQ(vorn_rsa_key_bits(key), 1024u);
    // The exponent is stored in four bytes but read back without its leading zero.
    EXPECT_EQ(Part(key, VORN_RSA_E), (Bytes{0x01, 0x00, 0x01}));
    EXPECT_EQ(Part(key, VORN_RSA_N), Bytes(blob.begin() + 2, blob.begin() + 130));

    // One byte less leaves the e item promising 4 bytes with only 3 present.
    EXPECT_EQ(vorn_rsa_key_from_public_blob(key, blob.data(), blob.size() - 1), kErrKeyFormat);
    EXPECT_EQ(vorn_rsa_key_bits(key), 1024u) << "a refused blob changes nothing";
    EXPECT_EQ(vorn_rsa_key_from_public_blob(key, nullptr, blob.size()), VORN_ERR_ARGUMENT);
    vorn_rsa_key_free(&key);
}

} // namespace
