/*
 * Checks RSA key generation, the key blobs and the prime search beneath them, with OpenSSL's
 * arithmetic as the reference. Pools filled from fixed seed text make generation repeatable, so a
 * test can run the production search on one pool and a plainly written oracle on an identical one,
 * then compare the results. Key pairs are also tested for the relations between their numbers and
 * against recorded hashes. Failure cases prefill the outputs with a marker to show that they stay
 * unchanged.
 */
#include "crypto/rsa_keygen.h"

#include <gtest/gtest.h>

#include <cstring>
#include <optional>
#include <string>

#include "openssl_oracle.h"
#include "support/fake_platform.h"

namespace vorn {
namespace {

using testing::Bn;
using testing::Bytes;
using testing::BytesToBn;
using testing::NewBn;
using testing::ToBn;
using testing::WordToBn;
using Digits = std::vector<BigDigit>;

// Equal seed text gives equal pools, which is what lets an oracle follow production on a pool of
// its own. The text is copied without its terminator over a constant filler and must not exceed
// kPoolSeedBytes.
RandomPool FixedPool(const char* seed) {
    RandomPool pool;
    RandomPool_Init(&pool);
    Bytes bytes(kPoolSeedBytes, 0x42);
    std::memcpy(bytes.data(), seed, std::strlen(seed));
    RandomPool_AddSeed(&pool, bytes.data(), static_cast<std::uint32_t>(bytes.size()));
    return pool;
}

Bn Field(const std::uint8_t* field, std::size_t size) { return BytesToBn(field, size); }

std::string Sha256Hex(const Bytes& data) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int size = 0;
    EVP_Digest(data.data(), data.size(), digest, &size, EVP_sha256(), nullptr);
    std::string hex;
    for (unsigned i = 0; i < size; ++i) {
        static const char kHex[] = "0123456789abcdef";
        // High nibble first and in lower case, to match the spelling of the recorded hashes.
        hex += kHex[digest[i] >> 4];
        hex += kHex[digest[i] & 15];
    }
    return hex;
}

struct KeyPair {
    RsaPublicKey pub;
    RsaPrivateKey priv;
};

// Every property a generated key must have, checked with OpenSSL's arithmetic.
void ExpectValidKey(const KeyPair& k, unsigned bits, unsigned long e) {
    SCOPED_TRACE(::testing::Message() << bits << "-bit key, e = " << e);
    auto ctx = testing::NewCtx();
    // An odd size gives p the extra bit: 1023 splits into 512 and 511.
    const unsigned pBits = (bits + 1) / 2, qBits = bits - pBits;
    // The fields have fixed widths whatever the key size, so the numbers of smaller keys are read
    // with their leading zero bytes.
    const Bn n = Field(k.pub.modulus, 128), eBn = Field(k.pub.exponent, 128);
    const Bn d = Field(k.priv.privateExponent, 128);
    const Bn p = Field(k.priv.prime1, 64), q = Field(k.priv.prime2, 64);
    const Bn dP = Field(k.priv.exponent1, 64), dQ = Field(k.priv.exponent2, 64), qInv = Field(k.priv.coefficient, 64);

    EXPECT_EQ(k.pub.bits, bits);
    EXPECT_EQ(k.priv.bits, bits);
    EXPECT_EQ(std::memcmp(k.pub.modulus, k.priv.modulus, 128), 0);
    EXPECT_EQ(std::memcmp(k.pub.exponent, k.priv.publicExponent, 128), 0);
    EXPECT_TRUE(BN_is_word(eBn.get(), e));

    // p and q: their sizes with the two top bits set, odd, p > q, prime.
    EXPECT_EQ(BN_num_bits(p.get()), static_cast<int>(pBits));
    EXPECT_EQ(BN_num_bits(q.get()), static_cast<int>(qBits));
    EXPECT_TRUE(BN_is_bit_set(p.get(), static_cast<int>(pBits - 2)));
    EXPECT_TRUE(BN_is_bit_set(q.get(), static_cast<int>(qBits - 2)));
    EXPECT_TRUE(BN_is_odd(p.get()));
    EXPECT_TRUE(BN_is_odd(q.get()));
    // The strict comparison also rules out p = q.
    EXPECT_GT(BN_cmp(p.get(), q.get()), 0);
    // OpenSSL returns 1 for a probable prime, 0 for a composite and -1 on error, hence the
    // comparison with 1. This is a stronger judge than the generator's base-2 Fermat test, which
    // some composites pass.
    EXPECT_EQ(BN_check_prime(p.get(), ctx.get(), nullptr), 1);
    EXPECT_EQ(BN_check_prime(q.get(), ctx.get(), nullptr), 1);

    Bn p1 = NewBn(), q1 = NewBn(), phi = NewBn(), t = NewBn();
    BN_sub(p1.get(), p.get(), BN_value_one());
    BN_sub(q1.get(), q.get(), BN_value_one());
    BN_mul(phi.get(), p1.get(), q1.get(), ctx.get());
    // Without this e would have no inverse modulo (p - 1)(q - 1), and no private exponent could
    // exist.
    BN_gcd(t.get(), p1.get(), eBn.get(), ctx.get());
    EXPECT_TRUE(BN_is_one(t.get())) << "gcd(p - 1, e)";
    BN_gcd(t.get(), q1.get(), eBn.get(), ctx.get());
    EXPECT_TRUE(BN_is_one(t.get())) << "gcd(q - 1, e)";

    BN_mul(t.get(), p.get(), q.get(), ctx.get());
    EXPECT_EQ(BN_cmp(t.get(), n.get()), 0) << "n = p q";
    // Follows from the two top bits: each prime is at least 3/4 of its power of two, so the
    // product is at least 9/16 of 2^bits, which is above 2^(bits - 1).
    EXPECT_EQ(BN_num_bits(n.get()), static_cast<int>(bits));

    // The modulus is (p - 1)(q - 1) itself. Together with d < phi this fixes one value of d; an
    // exponent reduced by the least common multiple would still decrypt but would generally fail
    // here.
    BN_mod_mul(t.get(), eBn.get(), d.get(), phi.get(), ctx.get());
    EXPECT_TRUE(BN_is_one(t.get())) << "e d mod phi";
    EXPECT_LT(BN_cmp(d.get(), phi.get()), 0);
    BN_mod_mul(t.get(), qInv.get(), q.get(), p.get(), ctx.get());
    EXPECT_TRUE(BN_is_one(t.get())) << "coefficient q mod p";
    EXPECT_LT(BN_cmp(qInv.get(), p.get()), 0);
    // The two short exponents are d reduced modulo p - 1 and q - 1, as decryption by the Chinese
    // remainder theorem uses them.
    BN_mod(t.get(), d.get(), p1.get(), ctx.get());
    EXPECT_EQ(BN_cmp(t.get(), dP.get()), 0) << "exponent1";
    BN_mod(t.get(), d.get(), q1.get(), ctx.get());
    EXPECT_EQ(BN_cmp(t.get(), dQ.get()), 0) << "exponent2";
}

// A key built from all eight numbers passes OpenSSL's own key check.
int OpenSslCheck(const BIGNUM* n, const BIGNUM* e, const BIGNUM* d, const BIGNUM* p, const BIGNUM* q,
                 const BIGNUM* dP, const BIGNUM* dQ, const BIGNUM* qInv) {
    testing::Pkey key = testing::RsaKeyFromNumbers(n, e, d, p, q, dP, dQ, qInv);
    // A key that could not be built gives -1, so callers that expect 1 fail in that case too.
    return key ? testing::CheckKey(key.get()) : -1;
}

// The prime search written out with OpenSSL's numbers: the same start from
// the pool's bytes, the same small-prime screen and base-2 Fermat test.
bool OracleIsProbable(const BIGNUM* a, bool singleDigit) {
    auto ctx = testing::NewCtx();
    for (unsigned long prime : {3ul, 5ul, 7ul, 11ul}) {
        // A one-digit candidate equal to a screening prime must not be rejected as its own
        // multiple: 5 leaves the loop here and goes on to the Fermat test. With more digits the
        // exception is off, so 3 stored in two digits is refused.
        if (singleDigit && BN_is_word(a, prime)) break;
        if (BN_mod_word(a, prime) == 0) return false;
    }
    Bn u = NewBn();
    // A prime a gives 2^a mod a = 2. For 221 = 13 * 17, 2^221 is 6 modulo 13 and not 2, so 221 is
    // refused although it passes the screen.
    BN_mod_exp(u.get(), WordToBn(2).get(), a, a, ctx.get());
    return BN_is_word(u.get(), 2);
}

// The search with any step, for candidates of two digits or more.
std::optional<Bn> OracleFindBn(const Bytes& random, const BIGNUM* lower, const BIGNUM* upper, const BIGNUM* step) {
    auto ctx = testing::NewCtx();
    Bn a = BytesToBn(random.data(), random.size()), span = NewBn(), t = NewBn();
    BN_sub(span.get(), upper, lower);
    // The span is upper - lower + 1, so the reduced random number can reach both ends of the
    // range.
    BN_add(span.get(), span.get(), BN_value_one());
    BN_mod(a.get(), a.get(), span.get(), ctx.get());
    BN_add(a.get(), a.get(), lower);
    // Moves the start to a value that is 1 modulo the step: with step 2, 1050 becomes 1051 and
    // 1051 stays. An even step therefore yields odd candidates only.
    BN_mod(t.get(), a.get(), step, ctx.get());
    BN_sub(a.get(), a.get(), t.get());
    BN_add_word(a.get(), 1);
    // Aligning can leave the range by less than a step on either side. In 1292..1322 with step 30,
    // 1295 aligns to 1291, below the range, and moves up to 1321. In 1296..1300 with step 4, 1300
    // aligns to 1301 and moves back to 1297.
    if (BN_cmp(a.get(), lower) < 0) BN_add(a.get(), a.get(), step);
    if (BN_cmp(a.get(), upper) > 0) BN_sub(a.get(), a.get(), step);
    Bn limit = NewBn();
    BN_sub(limit.get(), upper, step);
    while (!OracleIsProbable(a.get(), false)) {
        // Tested before the step is added, so the search ends instead of passing the top. In
        // 24..28 with step 2 the limit is 26: 25 may advance to 27, but 27 ends the search.
        if (BN_cmp(a.get(), limit.get()) > 0) return std::nullopt;
        BN_add(a.get(), a.get(), step);
    }
    return a;
}

std::optional<Bn> OracleFind(const Bytes& random, const BIGNUM* lower, const BIGNUM* upper, unsigned long step,
                             bool singleDigit) {
    auto ctx = testing::NewCtx();
    // The same search as OracleFindBn with a step that fits one word. It also takes candidates of
    // a single digit, where the exception for the screening primes applies.
    Bn a = BytesToBn(random.data(), random.size()), span = NewBn(), t = NewBn();
    BN_sub(span.get(), upper, lower);
    BN_add(span.get(), span.get(), BN_value_one());
    BN_mod(a.get(), a.get(), span.get(), ctx.get());
    BN_add(a.get(), a.get(), lower);
    BN_sub_word(a.get(), BN_mod_word(a.get(), step));
    BN_add_word(a.get(), 1);
    if (BN_cmp(a.get(), lower) < 0) BN_add_word(a.get(), step);
    if (BN_cmp(a.get(), upper) > 0) BN_sub_word(a.get(), step);
    Bn limit = NewBn();
    BN_copy(limit.get(), upper);
    BN_sub_word(limit.get(), step);
    while (!OracleIsProbable(a.get(), singleDigit)) {
        if (BN_cmp(a.get(), limit.get()) > 0) return std::nullopt;
        BN_add_word(a.get(), step);
    }
    return a;
}

// The key's prime of `bits` bits: fresh searches until p - 1 is coprime to e.
Bn OracleKeyPrime(RandomPool* pool, unsigned bits, BigCount digits, unsigned long e) {
    auto ctx = testing::NewCtx();
    Bn lower = NewBn(), upper = NewBn(), t = NewBn();
    // The range runs from 3 * 2^(bits - 2) to 2^bits - 1, which forces the two top bits of the
    // prime to be set.
    BN_set_bit(lower.get(), static_cast<int>(bits - 1));
    BN_set_bit(lower.get(), static_cast<int>(bits - 2));
    BN_set_bit(upper.get(), static_cast<int>(bits));
    BN_sub_word(upper.get(), 1);
    for (;;) {
        // Each attempt draws a fresh block of four bytes per digit; it does not step on from the
        // rejected prime. The number of attempts thus shows in the pool's final state, which the
        // caller compares.
        Bytes random(4 * digits);
        EXPECT_EQ(RandomPool_GetBytes(random.data(), 4 * digits, pool), kCryptOk);
        std::optional<Bn> p = OracleFind(random, lower.get(), upper.get(), 2, digits == 1);
        EXPECT_TRUE(p.has_value());
        // Ends the loop after the failed expectation, as there is no prime to work on.
        if (!p) return NewBn();
        BN_sub(t.get(), p->get(), BN_value_one());
        BN_gcd(t.get(), t.get(), WordToBn(e).get(), ctx.get());
        // The number has a single owner, so it must be moved out of the optional explicitly.
        if (BN_is_one(t.get())) return std::move(*p);
    }
}

class RsaKeyGeneration : public ::testing::Test {
protected:
    // One key from the production entry point, shared by the tests below.
    static void SetUpTestSuite() {
        // Generated once for the suite because a key is costly. Tests must treat it as read-only,
        // since they may run in any order or alone.
        shared_ = new KeyPair;
        ASSERT_EQ(Rsa_NewKeyPair(&shared_->pub, &shared_->priv), kCryptOk);
    }
    static void TearDownTestSuite() { delete shared_; }
    static KeyPair* shared_;
};
KeyPair* RsaKeyGeneration::shared_ = nullptr;

TEST_F(RsaKeyGeneration, NewKeyPairHasEveryPropertyAndPassesOpenSslsCheck) {
    ExpectValidKey(*shared_, 1024, 65537);
    const KeyPair& k = *shared_;
    // The temporary numbers live until the end of the whole call expression, so the raw pointers
    // taken from them stay valid during the check.
    EXPECT_EQ(OpenSslCheck(Field(k.pub.modulus, 128).get(), Field(k.pub.exponent, 128).get(),
                           Field(k.priv.privateExponent, 128).get(), Field(k.priv.prime1, 64).get(),
                           Field(k.priv.prime2, 64).get(), Field(k.priv.exponent1, 64).get(),
                           Field(k.priv.exponent2, 64).get(), Field(k.priv.coefficient, 64).get()),
              1);
}

// The blobs the dongle stores: the private blob's five numbers with the
// public blob's n and e make a key OpenSSL accepts.
TEST_F(RsaKeyGeneration, GeneratedBlobsMakeAKeyOpenSslAccepts) {
    // The eight extra bytes on each buffer reveal a write past the end of the blob.
    Bytes pub(kPublicBlobBytes + 8, 0xEE), priv(kPrivateBlobBytes + 8, 0xEE);
    ASSERT_EQ(Rsa_GenerateKeyBlobs(pub.data(), priv.data()), kCryptOk);
    EXPECT_EQ(Bytes(pub.end() - 8, pub.end()), Bytes(8, 0xEE));
    EXPECT_EQ(Bytes(priv.end() - 8, priv.end()), Bytes(8, 0xEE));

    // The public blob is a run of tag, length and value: 0x80 announces 128 modulus bytes, so the
    // exponent's tag stands at 2 + 128 = 130, followed by length 4 and the value 00 01 00 01,
    // which is 65537.
    EXPECT_EQ(pub[0], 0x6E);
    EXPECT_EQ(pub[1], 0x80);
    EXPECT_EQ(Bytes(pub.begin() + 130, pub.begin() + 136), (Bytes{0x65, 0x04, 0x00, 0x01, 0x00, 0x01}));
    // The private blob holds five entries of 66 bytes, each a tag, the length 0x40 and 64 bytes.
    // In order they are both primes, both short exponents and the coefficient.
    const std::uint8_t tags[5] = {0x70, 0x71, 0x50, 0x51, 0x49};
    Bn numbers[5];
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(priv[66 * i], tags[i]);
        EXPECT_EQ(priv[66 * i + 1], 0x40);
        numbers[i] = BytesToBn(priv.data() + 66 * i + 2, 64);
    }
    const Bn n = BytesToBn(pub.data() + 2, 128), e = BytesToBn(pub.data() + 132, 4);

    auto ctx = testing::NewCtx();
    Bn phi = NewBn(), p1 = NewBn(), q1 = NewBn(), d = NewBn();
    BN_sub(p1.get(), numbers[0].get(), BN_value_one());
    BN_sub(q1.get(), numbers[1].get(), BN_value_one());
    BN_mul(phi.get(), p1.get(), q1.get(), ctx.get());
    // The private blob does not hold d, so it is computed again as the inverse of e modulo (p -
    // 1)(q - 1). OpenSSL returns null if there is no inverse.
    ASSERT_NE(BN_mod_inverse(d.get(), e.get(), phi.get(), ctx.get()), nullptr);
    EXPECT_EQ(OpenSslCheck(n.get(), e.get(), d.get(), numbers[0].get(), numbers[1].get(), numbers[2].get(),
                           numbers[3].get(), numbers[4].get()),
              1);
}

TEST_F(RsaKeyGeneration, RecordsEncodeToTheBlobLayouts) {
    Bytes pub(kPublicBlobBytes), priv(kPrivateBlobBytes);
    ASSERT_EQ(KeyBlob_EncodePublic(pub.data(), &shared_->pub), kCryptOk);
    ASSERT_EQ(KeyBlob_EncodePrivate(priv.data(), &shared_->priv), kCryptOk);
    EXPECT_EQ(std::memcmp(pub.data() + 2, shared_->pub.modulus, 128), 0);
    EXPECT_EQ(std::memcmp(priv.data() + 2, shared_->priv.prime1, 64), 0);
    // The coefficient is the fifth entry, so its value starts at 4 * 66 + 2 = 266.
    EXPECT_EQ(std::memcmp(priv.data() + 266, shared_->priv.coefficient, 64), 0);
    RsaPublicKey decoded;
    ASSERT_EQ(KeyBlob_DecodePublic(&decoded, pub.data(), kPublicBlobBytes), kCryptOk);
    // Comparing the whole record demands that decoding also restores the bit size and widens the
    // four exponent bytes to the full 128-byte field.
    EXPECT_EQ(std::memcmp(&decoded, &shared_->pub, sizeof decoded), 0);
}

// Identically seeded pools give identical key pairs, and the pair is the one
// the search defines: p's 64 bytes first, q's following them in the stream.
TEST(RsaMakeKeyPair, SeededPoolGivesTheKeyOfTheDefinedSearch) {
    // The second value selects the public exponent: 1 stands for 65537 and 0 for 3.
    const RsaKeyRequest request{1024, 1};
    RandomPool pool1 = FixedPool("deterministic"), pool2 = FixedPool("deterministic");
    RandomPool oracle = FixedPool("deterministic");
    KeyPair a{}, b{};
    ASSERT_EQ(Rsa_MakeKeyPair(&a.pub, &a.priv, &request, &pool1), kCryptOk);
    ASSERT_EQ(Rsa_MakeKeyPair(&b.pub, &b.priv, &request, &pool2), kCryptOk);
    EXPECT_EQ(std::memcmp(&a.pub, &b.pub, sizeof a.pub), 0);
    EXPECT_EQ(std::memcmp(&a.priv, &b.priv, sizeof a.priv), 0);
    // Equal pool states mean that later draws from both would agree as well, not just the keys.
    EXPECT_EQ(std::memcmp(&pool1, &pool2, sizeof pool1), 0);

    Bn first = OracleKeyPrime(&oracle, 512, 16, 65537);
    Bn second = OracleKeyPrime(&oracle, 512, 16, 65537);
    // The larger prime becomes prime1 whichever was found first, so the oracle's pair needs the
    // same ordering before the comparison.
    if (BN_cmp(first.get(), second.get()) < 0) std::swap(first, second);
    EXPECT_EQ(BN_cmp(Field(a.priv.prime1, 64).get(), first.get()), 0);
    EXPECT_EQ(BN_cmp(Field(a.priv.prime2, 64).get(), second.get()), 0);
    EXPECT_EQ(std::memcmp(&pool1, &oracle, sizeof pool1), 0) << "the pool's stream was drawn the same way";

    ExpectValidKey(a, 1024, 65537);
}

// Known answers made by the plain search (every candidate through the
// small-prime screen and the Fermat test, the 2-bit-window exponentiation)
// before the sieve and the Montgomery exponentiation existed: the SHA-256 of
// both records and of the pool after generation. A faster search must accept
// the same primes from the same bytes and draw the pool the same way.
TEST(RsaMakeKeyPair, SeededPoolsGiveTheKnownPairs) {
    // Besides the full size, the rows cover an odd size, the exponent 3 and sizes whose primes
    // need fewer digits.
    const struct {
        const char* seed;
        RsaKeyRequest request;
        const char* sha256;
    } cases[] = {
        {"known answer 1", {1024, 1}, "77549b5c2812008db48088eaafe626dc4f45fd5ec7ebabb39b6875ccbace48cc"},
        {"known answer 2", {1024, 1}, "3ac0a3a9c779e489737827594aaec44fbea2be768c200814d9071961a2bb6ea9"},
        {"known answer 3", {1024, 1}, "3b97e23ac8a9bcecb9b8e76cd0b7569b34b89bb2805ad15993d3c3a4b4d842e0"},
        {"known answer 4", {1024, 1}, "b289253ca93b5913b78ca4885c12218e14e0f31e9a724cbb625fc5c49ddd5fcd"},
        {"known answer 5", {1024, 1}, "3603c5f859f49354ebe2967a6d3e4f4c6009a8cf9b33bb18c9e8958f56919712"},
        {"known answer 6", {1024, 1}, "b214a89788eee265621f77ba1b0e711a1161ec6a2c6ae42a462edc1f9373b7cd"},
        {"known answer 7", {1023, 0}, "2193a4ea71161ea12d4f654d4ebb81d02e6a99c0a1f560eba60a99b797040c27"},
        {"known answer 8", {1000, 1}, "0fb296f813ba7fb44792026db869aa8fed2ea60f30338254e5e068d1d0d7153e"},
        {"known answer 9", {544, 1}, "e63d5bed43c2d6692bfbcafb275bdf8e51f2d4cf9cdbbdd8abe796b1afafe408"},
        {"known answer 10", {508, 0}, "cca1c6a01ec468709663b240a6f32f6bb2ca7f0c17220bbe861340c28cb35bf1"},
    };
    for (const auto& c : cases) {
        RandomPool pool = FixedPool(c.seed);
        KeyPair k;
        // The hash covers every byte of the records, so bytes that generation might leave alone
        // need a fixed value.
        std::memset(&k, 0, sizeof k);
        ASSERT_EQ(Rsa_MakeKeyPair(&k.pub, &k.priv, &c.request, &pool), kCryptOk) << c.seed;
        // The hash runs over the raw memory of public record, private record and pool, in that
        // order. Changing the layout of any of these types changes the expected hashes even if the
        // keys stay the same.
        Bytes all(sizeof k.pub + sizeof k.priv + sizeof pool);
        std::memcpy(all.data(), &k.pub, sizeof k.pub);
        std::memcpy(all.data() + sizeof k.pub, &k.priv, sizeof k.priv);
        std::memcpy(all.data() + sizeof k.pub + sizeof k.priv, &pool, sizeof pool);
        EXPECT_EQ(Sha256Hex(all), c.sha256) << c.seed << ", " << c.request.bits << " bits";
    }
}

TEST(RsaMakeKeyPair, OtherSizesAndExponentThree) {
    // With e = 3 a prime is refused whenever p - 1 is a multiple of 3, so repeated searches are
    // far more likely here than with 65537.
    const struct {
        RsaKeyRequest request;
        unsigned long e;
    } cases[] = {
        {{1023, 0}, 3},     // p of 512 bits, q of 511
        {{508, 1}, 65537},  // the smallest size
        {{544, 1}, 65537},  // an odd digit count: 17 digits, primes of 9
    };
    for (const auto& c : cases) {
        RandomPool pool = FixedPool("sizes");
        KeyPair k{};
        ASSERT_EQ(Rsa_MakeKeyPair(&k.pub, &k.priv, &c.request, &pool), kCryptOk);
        ExpectValidKey(k, c.request.bits, c.e);
    }
}

TEST(RsaMakeKeyPair, RefusalsLeaveTheRecordsUntouched) {
    RandomPool unseeded;
    RandomPool_Init(&unseeded);
    // 507 and 1025 lie just outside the accepted sizes of 508 to 1024. The last row has a valid
    // size, so its error comes from the unseeded pool.
    const struct {
        std::uint32_t bits;
        bool seeded;
        CryptResult want;
    } cases[] = {
        {507, true, kCryptErrModulusLength},
        {1025, true, kCryptErrModulusLength},
        {0, true, kCryptErrModulusLength},
        {1024, false, kCryptErrUnseeded},
    };
    for (const auto& c : cases) {
        RandomPool pool = c.seeded ? FixedPool("refusal") : unseeded;
        KeyPair k;
        // Filling and comparing whole records also catches a refusal that comes after some fields
        // were written.
        std::memset(&k, 0xA7, sizeof k);
        const RsaKeyRequest request{c.bits, 1};
        EXPECT_EQ(Rsa_MakeKeyPair(&k.pub, &k.priv, &request, &pool), c.want) << c.bits;
        KeyPair untouched;
        std::memset(&untouched, 0xA7, sizeof untouched);
        EXPECT_EQ(std::memcmp(&k, &untouched, sizeof k), 0) << c.bits;
    }
}

TEST(RsaNewKeyPair, FailingOsRandomSourceFailsGeneration) {
    testing::FakePlatform platform;
    platform.randomFails = true;
    KeyPair k{};
    EXPECT_EQ(Rsa_NewKeyPair(&k.pub, &k.priv), kCryptErrUnseeded);
    Bytes pub(kPublicBlobBytes, 0xEE), priv(kPrivateBlobBytes, 0xEE);
    EXPECT_EQ(Rsa_GenerateKeyBlobs(pub.data(), priv.data()), kCryptErrUnseeded);
    EXPECT_EQ(pub, Bytes(kPublicBlobBytes, 0xEE));
    EXPECT_EQ(priv, Bytes(kPrivateBlobBytes, 0xEE));

    // The random source is still failing here, so these results also show that null arguments are
    // detected before the pool is seeded.
    EXPECT_EQ(Rsa_NewKeyPair(nullptr, &k.priv), kCryptErrNullArgument);
    EXPECT_EQ(Rsa_NewKeyPair(&k.pub, nullptr), kCryptErrNullArgument);
    EXPECT_EQ(Rsa_GenerateKeyBlobs(nullptr, priv.data()), kCryptErrNullArgument);
    EXPECT_EQ(Rsa_GenerateKeyBlobs(pub.data(), nullptr), kCryptErrNullArgument);
}

// Digits are stored lowest first and filled up with zeros: Number({2}, 4) is {2, 0, 0, 0}. The
// list must not be longer than n, since resize would cut off its high digits.
Digits Number(std::initializer_list<BigDigit> low, BigCount n) {
    Digits a(low);
    a.resize(n, 0);
    return a;
}

TEST(PrimeTests, SmallFactorsFermatAndMinusOneCoprime) {
    // The last column is 1 exactly when there is no small factor and the Fermat test passes. 341
    // shows why both are needed: 2^10 = 1024 is 1 modulo 341, so 2^341 = 2 * (2^10)^34 leaves 2,
    // and only the screen rejects it.
    const struct {
        Digits a;
        int smallFactor, fermat, probable;
    } cases[] = {
        {{3}, 0, 1, 1},          // the small prime itself, as one digit
        {{11}, 0, 1, 1},
        {{3, 0}, 1, 1, 0},       // the same value in two digits is divisible by 3
        {{9}, 1, 0, 0},
        {{121}, 1, 0, 0},
        {{13}, 0, 1, 1},
        {{1387}, 0, 1, 1},       // 19 * 73, a base-2 pseudoprime
        {{341}, 1, 1, 0},        // 11 * 31, pseudoprime but screened
        {{561}, 1, 1, 0},        // 3 * 11 * 17
        {{15}, 1, 0, 0},
        {{0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0x7FFFFFFF}, 0, 1, 1}, // 2^127 - 1
        {{0xFFFFFFF1, 0xFFFFFFFF, 0xFFFFFFFF, 0x7FFFFFFF}, 0, 0, 0}, // 2^127 - 15, composite
        {{221}, 0, 0, 0},        // 13 * 17
    };
    for (const auto& c : cases) {
        const BigCount n = static_cast<BigCount>(c.a.size());
        EXPECT_EQ(Prime_HasSmallFactor(c.a.data(), n), c.smallFactor) << c.a[0] << " in " << n;
        EXPECT_EQ(Prime_FermatBase2(c.a.data(), n), c.fermat) << c.a[0] << " in " << n;
        EXPECT_EQ(Prime_IsProbable(c.a.data(), n), c.probable) << c.a[0] << " in " << n;
    }

    // The test concerns a - 1, not a: 7 - 1 = 6 shares the factor 3, and 131075 - 1 is 2 * 65537.
    // The two operands also differ in width, four digits against one.
    const struct {
        BigDigit a, b;
        int coprime;
    } minusOne[] = {{5, 3, 1}, {7, 3, 0}, {65538, 65537, 0}, {65539, 65537, 1}, {131075, 65537, 0}};
    for (const auto& c : minusOne) {
        const Digits a = Number({c.a}, 4), b = {c.b};
        EXPECT_EQ(Prime_MinusOneCoprime(a.data(), 4, b.data(), 1), c.coprime) << c.a;
    }
}

TEST(PrimeFind, FollowsTheDefinedSearch) {
    // The range that ends at 0xFFFFFFFF fills the digit, so a candidate stepped past the top would
    // wrap around to a small number.
    const struct {
        BigDigit lower, upper, step;
    } ranges[] = {
        {3u << 14, 0xFFFF, 2}, {1000, 1100, 2}, {1000, 5000, 6}, {100000, 100200, 10}, {3u << 30, 0xFFFFFFFF, 2},
        {1292, 1322, 30}, // the first candidate often lies below the range
        {1296, 1300, 4},  // ... or above it
    };
    for (const auto& r : ranges) {
        for (int seed = 0; seed < 24; ++seed) {
            const std::string name = "range" + std::to_string(seed);
            RandomPool pool = FixedPool(name.c_str()), oracle = FixedPool(name.c_str());
            const Digits lower = {r.lower}, upper = {r.upper}, step = {r.step};
            Digits prime = {0xDEAD};
            const CryptResult result = Prime_Find(prime.data(), lower.data(), upper.data(), step.data(), 1, &pool);
            // One digit takes four bytes from the pool. The oracle must draw the same amount to
            // begin at the same candidate.
            Bytes random(4);
            RandomPool_GetBytes(random.data(), 4, &oracle);
            const std::optional<Bn> want =
                OracleFind(random, WordToBn(r.lower).get(), WordToBn(r.upper).get(), r.step, true);
            if (want) {
                ASSERT_EQ(result, kCryptOk) << r.lower << ".." << r.upper;
                EXPECT_TRUE(BN_is_word(want->get(), prime[0])) << r.lower << ".." << r.upper << " got " << prime[0];
                // Holds for every step in the table, because alignment starts at 1 modulo the step
                // and each advance keeps that remainder.
                EXPECT_EQ(prime[0] % r.step, 1u);
            } else {
                EXPECT_EQ(result, kCryptErrData);
                EXPECT_EQ(prime[0], 0xDEADu);
            }
        }
    }
}

// (4^p - 1) / 3 = (2^p - 1)(2^p + 1) / 3 is a base-2 pseudoprime for a prime
// p > 3; every factor is 1 mod 2p, and for the p used here one factor (47,
// 59 and 233, 223, 431, 263, 503) lies in the sieve's table.
Bn FourPowerPseudoprime(int p) {
    // For p = 5 this gives (1024 - 1) / 3 = 341 = 11 * 31. The division is exact because 4^p
    // leaves 1 modulo 3, and the result has 2p - 1 bits.
    Bn n = NewBn();
    BN_set_bit(n.get(), 2 * p);
    BN_sub_word(n.get(), 1);
    BN_div_word(n.get(), 3);
    return n;
}

// The resulting numbers range from 45 to 501 bits, that is from 2 to 16 digits.
constexpr int kPseudoprimeExponents[] = {23, 29, 37, 43, 131, 251};

// The Montgomery doublings answer as the exponentiation 2^a mod a itself:
// pseudoprimes, primes, composites, 1, 2, even numbers and leading zero digits.
TEST(PrimeTests, FermatBase2AnswersAsTheExponentiation) {
    std::vector<Digits> numbers = {
        {1}, {2}, {3}, {4}, {5}, {9}, {341}, {561}, {1387}, {2047}, {65537}, {0xFFFFFFFF}, {0xFFFFFFFB},
        {1387, 0}, {3, 0, 0}, {0, 1}, {1, 1}, {0xFFFFFFFF, 0xFFFFFFFF}, {0xFFFFFFFF, 0x1FFFFFFF}, // 2^61 - 1
    };
    for (const int p : kPseudoprimeExponents) {
        const Bn n = FourPowerPseudoprime(p);
        // Rounds up to whole 32-bit digits: 45 bits need (45 + 31) / 32 = 2.
        const BigCount digits = static_cast<BigCount>((BN_num_bits(n.get()) + 31) / 32);
        numbers.push_back(testing::ToDigits(n.get(), digits));
        numbers.push_back(testing::ToDigits(n.get(), digits + 1)); // one zero digit on top
    }
    testing::OperandSource src(31);
    for (BigCount n = 1; n <= kMaxDigits; n += 8) {
        Digits odd = src.Number(n, n);
        // Montgomery reduction needs an odd modulus, so the random numbers are made odd; even
        // inputs come from the fixed list above.
        odd[0] |= 1;
        numbers.push_back(odd);
    }
    for (const BigCount n : {2u, 5u, 9u, 17u}) {
        Bn prime = NewBn();
        // One bit short of the full width, for example 63 bits in two digits. OpenSSL picks these
        // primes at random, so they differ from run to run.
        ASSERT_EQ(BN_generate_prime_ex(prime.get(), static_cast<int>(32 * n - 1), 0, nullptr, nullptr, nullptr), 1);
        numbers.push_back(testing::ToDigits(prime.get(), n));
    }
    for (const Digits& a : numbers) {
        const BigCount n = static_cast<BigCount>(a.size());
        Digits two = Number({2}, n), u(n);
        // The reference computes 2^a mod a directly, with a as both exponent and modulus. For 1
        // and 2 the true remainder is 0, so neither counts as passing.
        Big_ModExpFixedWindow(u.data(), two.data(), a.data(), n, a.data(), n);
        const int want = u == two ? 1 : 0;
        EXPECT_EQ(Prime_FermatBase2(a.data(), n), want) << "low digit " << a[0] << " of " << n;
    }
}

// The sieve against the plain search: each range ends at a pseudoprime with
// a factor in the sieve's table and holds no probable prime below it, so the
// plain search accepts the pseudoprime. A sieve that skipped every candidate
// with a table factor would run past the top (0x401) instead.
TEST(PrimeFind, SieveKeepsPseudoprimesWithATableFactor) {
    auto ctx = testing::NewCtx();
    for (const int p : kPseudoprimeExponents) {
        const Bn top = FourPowerPseudoprime(p);
        // The construction needs the number to pass the plain screen, which holds as long as its
        // factors are all above 11.
        ASSERT_TRUE(OracleIsProbable(top.get(), false)) << p;
        Bn lower = NewBn();
        BN_copy(lower.get(), top.get());
        // Walks down over the odd numbers to the nearest smaller probable prime. With the lower
        // bound just above it, the top is the one acceptable candidate, whatever start the pool
        // picks.
        do {
            BN_sub_word(lower.get(), 2);
        } while (!OracleIsProbable(lower.get(), false));
        BN_add_word(lower.get(), 2); // just above the probable prime below the pseudoprime
        // For p = 251 the number already fills 16 digits; the others get a zero digit on top, so
        // the search also runs with leading zeros.
        const BigCount n = static_cast<BigCount>((BN_num_bits(top.get()) + 31) / 32) + (p == 251 ? 0 : 1);
        const Digits lowerDigits = testing::ToDigits(lower.get(), n), upperDigits = testing::ToDigits(top.get(), n);
        const Digits step = Number({2}, n);
        for (int seed = 0; seed < 4; ++seed) {
            const std::string name = "pseudoprime " + std::to_string(p) + " " + std::to_string(seed);
            RandomPool pool = FixedPool(name.c_str());
            Digits prime(n, 0xDEAD);
            ASSERT_EQ(Prime_Find(prime.data(), lowerDigits.data(), upperDigits.data(), step.data(), n, &pool), kCryptOk)
                << name;
            EXPECT_EQ(prime, upperDigits) << name;
        }
    }
}

// Multi-digit searches, where the sieve runs, against the plain search written
// with OpenSSL's numbers: steps that are even, odd (even candidates too), of
// several small primes and of two digits, and ranges that run past their top.
TEST(PrimeFind, SievedSearchesFollowThePlainSearch) {
    auto ctx = testing::NewCtx();
    // Each range is 2^(lowerBits - 1) to 2^upperBits - 1. Where upperBits is 32 * n, as with 64
    // bits in two digits, the top is all ones and one more step would overflow. The step {2, 1} is
    // 2^32 + 2.
    const struct {
        BigCount n;
        int lowerBits, upperBits;
        std::vector<BigDigit> step;
    } ranges[] = {
        {2, 40, 41, {2}},   {2, 63, 64, {2}},     {3, 70, 72, {6}},       {3, 80, 80, {3}},
        {4, 100, 101, {30030}}, {5, 150, 150, {7}}, {4, 120, 121, {2, 1}}, {16, 511, 512, {2}},
        {9, 260, 261, {210}},
    };
    for (const auto& r : ranges) {
        for (int seed = 0; seed < 6; ++seed) {
            const std::string name = "sieved " + std::to_string(r.lowerBits) + " " + std::to_string(seed);
            Bn lower = NewBn(), upper = NewBn();
            BN_set_bit(lower.get(), r.lowerBits - 1);
            BN_set_bit(upper.get(), r.upperBits);
            BN_sub_word(upper.get(), 1);
            if (seed == 5) { // a range of a few dozen candidates that often holds no probable prime
                BN_copy(upper.get(), lower.get());
                // Only the low digit of the step counts here. For the step 2^32 + 2 the range is
                // thus 80 wide, less than one step, and holds at most one candidate.
                BN_add_word(upper.get(), 40 * r.step[0]);
            }
            const Digits lowerDigits = testing::ToDigits(lower.get(), r.n);
            const Digits upperDigits = testing::ToDigits(upper.get(), r.n);
            Digits step = r.step;
            // The step must have the full width before it is converted or passed on, since both
            // read r.n digits from it.
            step.resize(r.n, 0);
            const Bn stepBn = ToBn(step.data(), r.n);

            RandomPool pool = FixedPool(name.c_str()), oracle = FixedPool(name.c_str());
            Digits prime(r.n, 0xDEAD);
            const CryptResult result =
                Prime_Find(prime.data(), lowerDigits.data(), upperDigits.data(), step.data(), r.n, &pool);
            Bytes random(4 * r.n);
            RandomPool_GetBytes(random.data(), 4 * r.n, &oracle);
            const std::optional<Bn> want = OracleFindBn(random, lower.get(), upper.get(), stepBn.get());
            if (want) {
                ASSERT_EQ(result, kCryptOk) << name;
                EXPECT_EQ(BN_cmp(ToBn(prime.data(), r.n).get(), want->get()), 0) << name;
            } else {
                EXPECT_EQ(result, kCryptErrData) << name;
                // A search that runs out must not leave its last rejected candidate in the output.
                EXPECT_EQ(prime, Digits(r.n, 0xDEAD)) << name;
            }
        }
    }
}

TEST(PrimeFind, RefusalsLeaveTheOutputUntouched) {
    // 24..28 holds only 25 and 27: no probable prime above the start.
    const Digits lower = {24}, upper = {28}, step = {2};
    // This pool is seeded, so the error can come only from the exhausted range.
    RandomPool pool = FixedPool("empty range");
    Digits prime = {0xDEAD};
    EXPECT_EQ(Prime_Find(prime.data(), lower.data(), upper.data(), step.data(), 1, &pool), kCryptErrData);
    EXPECT_EQ(prime[0], 0xDEADu);

    RandomPool unseeded;
    RandomPool_Init(&unseeded);
    // Lowest digit first, the range is 2^126 + 1 to 2^128 - 1. It is full of primes, so the
    // unseeded pool is the one reason left to fail.
    const Digits wideLower = Number({1, 0, 0, 0x40000000}, 4), wideUpper(4, 0xFFFFFFFF), wideStep = Number({2}, 4);
    Digits wide(4, 0xDEAD);
    EXPECT_EQ(Prime_Find(wide.data(), wideLower.data(), wideUpper.data(), wideStep.data(), 4, &unseeded),
              kCryptErrUnseeded);
    EXPECT_EQ(wide, Digits(4, 0xDEAD));
}

} // namespace
} // namespace vorn
