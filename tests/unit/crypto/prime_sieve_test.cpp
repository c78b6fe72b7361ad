#include "crypto/prime_sieve.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "openssl_oracle.h"

namespace vorn {
namespace {

using testing::Bn;
using testing::NewBn;
using testing::ToBn;
using testing::WordToBn;
using Digits = std::vector<BigDigit>;

// The search's test on a candidate of two digits or more: the screen by 3, 5,
// 7 and 11, then 2^a mod a = 2.
bool PlainTestAccepts(const BIGNUM* a, BN_CTX* ctx) {
    for (unsigned long prime : {3ul, 5ul, 7ul, 11ul}) {
        if (BN_mod_word(a, prime) == 0) return false;
    }
    Bn u = NewBn();
    BN_mod_exp(u.get(), WordToBn(2).get(), a, a, ctx);
    return BN_is_word(u.get(), 2);
}

// Over two windows of candidates first + k * step: every marked candidate
// is one the test rejects, and every candidate with a screen prime, or with a
// factor p whose order of 2 does not divide a - 1, is marked. The first case
// puts the pseudoprime (4^23 - 1) / 3 (factor 47, order 23) at candidate 100.
TEST(PrimeSieve, MarksExactlyTheCandidatesTheTestRejects) {
    auto ctx = testing::NewCtx();
    Bn pseudoprime = NewBn();
    BN_set_bit(pseudoprime.get(), 46);
    BN_sub_word(pseudoprime.get(), 1);
    BN_div_word(pseudoprime.get(), 3);
    const struct {
        BigCount n;
        int bits;
        Digits step;
    } cases[] = {
        {2, 0, {2}}, {3, 90, {3}}, {5, 150, {30030}}, {4, 110, {5, 1}},
    };
    const unsigned long checked[] = {3, 5, 7, 11, 13, 17, 19, 23, 29, 31, 37, 41, 43, 47, 53, 1021, 4093, 32749};
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.bits << " bits, step " << c.step[0]);
        Bn first = NewBn();
        if (c.bits == 0) {
            BN_copy(first.get(), pseudoprime.get());
            BN_sub_word(first.get(), 200);
        } else {
            BN_rand(first.get(), c.bits, BN_RAND_TOP_ONE, BN_RAND_BOTTOM_ODD);
        }
        Digits step = c.step;
        step.resize(c.n, 0);
        const Digits firstDigits = testing::ToDigits(first.get(), c.n);
        const Bn stepBn = ToBn(step.data(), c.n);

        PrimeSieve sieve;
        Sieve_Start(&sieve, firstDigits.data(), step.data(), c.n);
        std::uint8_t rejected[kSieveWindow];
        Bn a = NewBn(), t = NewBn();
        BN_copy(a.get(), first.get());
        for (int window = 0; window < 2; ++window) {
            Sieve_NextWindow(&sieve, rejected);
            for (unsigned k = 0; k < kSieveWindow; ++k, BN_add(a.get(), a.get(), stepBn.get())) {
                const unsigned index = window * kSieveWindow + k;
                if (rejected[k] != 0) {
                    EXPECT_FALSE(PlainTestAccepts(a.get(), ctx.get())) << "candidate " << index;
                }
                if (BN_cmp(a.get(), pseudoprime.get()) == 0) {
                    EXPECT_EQ(rejected[k], 0) << "the pseudoprime";
                }
                for (const unsigned long p : checked) {
                    if (BN_mod_word(a.get(), p) != 0) continue;
                    BN_sub(t.get(), a.get(), BN_value_one());
                    BN_mod_exp(t.get(), WordToBn(2).get(), t.get(), WordToBn(p).get(), ctx.get());
                    if (p <= 11 || !BN_is_one(t.get())) {
                        EXPECT_EQ(rejected[k], 1) << "candidate " << index << " divisible by " << p;
                    }
                }
            }
        }
    }
}

} // namespace
} // namespace vorn
