// The Montgomery kernels of both arithmetics, portable and MULX/ADX (where
// the CPU has it), against OpenSSL: the secret and the public exponentiation
// and the Fermat test, for every limb count, with moduli that leave the top
// limb half or mostly empty, bases not below the modulus, exponents with
// leading zero digits, and all-ones operands that drive every carry.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "crypto/big_number.h"
#include "crypto/montgomery.h"
#include "openssl_oracle.h"

namespace vorn {
namespace {

using testing::Bn;
using testing::NewBn;
using testing::OperandSource;
using testing::ToBn;
using testing::ToDigits;
using Digits = std::vector<BigDigit>;

std::vector<MontArithmetic> ArithmeticsHere() {
    std::vector<MontArithmetic> all = {MontArithmetic::kPortable};
    const MontArithmetic before = Mont_Arithmetic();
    if (Mont_SetArithmetic(MontArithmetic::kMulxAdx)) all.push_back(MontArithmetic::kMulxAdx);
    Mont_SetArithmetic(before);
    return all;
}

const char* Name(MontArithmetic a) { return a == MontArithmetic::kPortable ? "portable" : "MULX/ADX"; }

// Runs the body once per arithmetic, restoring the choice afterwards.
class EachArithmetic : public ::testing::TestWithParam<MontArithmetic> {
protected:
    void SetUp() override {
        before_ = Mont_Arithmetic();
        ASSERT_TRUE(Mont_SetArithmetic(GetParam()));
    }
    void TearDown() override { Mont_SetArithmetic(before_); }

private:
    MontArithmetic before_ = MontArithmetic::kPortable;
};

Digits OracleModExp(const Digits& b, const Digits& c, const Digits& d, BigCount dn) {
    auto ctx = testing::NewCtx();
    Bn r = NewBn();
    BN_mod_exp(r.get(), ToBn(b.data(), static_cast<BigCount>(b.size())).get(),
               ToBn(c.data(), static_cast<BigCount>(c.size())).get(),
               ToBn(d.data(), static_cast<BigCount>(d.size())).get(), ctx.get());
    return ToDigits(r.get(), dn);
}

TEST_P(EachArithmetic, ExponentiationsMatchOpenSsl) {
    OperandSource src(static_cast<std::uint32_t>(GetParam()) + 7);
    for (BigCount dn = 1; dn <= kMaxDigits; ++dn) {
        for (int trial = 0; trial < 6; ++trial) {
            SCOPED_TRACE(::testing::Message() << Name(GetParam()) << " dn " << dn << " trial " << trial);
            Digits d = src.Number(dn, trial == 2 ? 1 + src.Below(dn) : dn); // trial 2: leading zero digits
            if (trial == 3) d.assign(dn, 0xFFFFFFFF);
            d[0] |= 1;
            if (Big_Digits(d.data(), dn) == 1 && d[0] == 1) d[0] = 3;
            Digits b = src.Number(dn, dn);
            if (trial == 4) b.assign(dn, 0xFFFFFFFF); // not below d
            const BigCount cn = 1 + src.Below(dn + 1);
            Digits c = src.Number(cn);                // leading zero digits, now and then
            if (trial == 5) c.assign(cn, 0);          // exponent 0

            const Digits want = OracleModExp(b, c, d, dn);
            Digits secret(dn, 0xA5A5A5A5), pub(dn, 0x5A5A5A5A);
            Big_ModExp(secret.data(), b.data(), c.data(), cn, d.data(), dn);
            Big_ModExpPublic(pub.data(), b.data(), c.data(), cn, d.data(), dn);
            EXPECT_EQ(secret, want);
            EXPECT_EQ(pub, want);
        }
    }
}

TEST_P(EachArithmetic, FermatTestMatchesOpenSsl) {
    OperandSource src(static_cast<std::uint32_t>(GetParam()) + 11);
    auto ctx = testing::NewCtx();
    std::vector<Digits> numbers = {{1}, {3}, {5}, {341}, {561}, {0xFFFFFFFF}, {1, 0}, {3, 0, 0}};
    for (BigCount n = 1; n <= kMaxDigits; ++n) {
        Digits odd = src.Number(n);
        odd[0] |= 1;
        numbers.push_back(odd);
    }
    for (const BigCount n : {2u, 5u, 8u, 16u, 17u, 32u, 33u}) {
        Bn prime = NewBn();
        ASSERT_EQ(BN_generate_prime_ex(prime.get(), static_cast<int>(32 * n - (n % 3)), 0, nullptr, nullptr, nullptr),
                  1);
        numbers.push_back(ToDigits(prime.get(), n));
    }
    for (const Digits& a : numbers) {
        const BigCount n = static_cast<BigCount>(a.size());
        Digits two(n, 0);
        two[0] = 2;
        const int want = OracleModExp(two, a, a, n) == two ? 1 : 0;
        EXPECT_EQ(Mont_FermatBase2(a.data(), n), want) << Name(GetParam()) << " low digit " << a[0] << " of " << n;
    }
}

INSTANTIATE_TEST_SUITE_P(Arithmetics, EachArithmetic, ::testing::ValuesIn(ArithmeticsHere()),
                         [](const auto& info) { return std::string(info.param == MontArithmetic::kPortable ? "Portable" : "MulxAdx"); });

// The MULX/ADX kernels of the key sizes (512 and 1024 bits: the register
// product, the fused rows and the squares of their own) give bit for bit what
// the portable arithmetic gives, on random full-size operands and on the edge
// values 0, 1 and m - 1 as base and as exponent; both equal OpenSSL.
TEST(MontKernelsAgainstPortable, KeySizesAndEdgeValues) {
    const MontArithmetic before = Mont_Arithmetic();
    if (!Mont_SetArithmetic(MontArithmetic::kMulxAdx)) GTEST_SKIP() << "no MULX/ADX here";
    OperandSource src(29);
    for (const BigCount dn : {16u, 32u}) {
        for (int trial = 0; trial < 8; ++trial) {
            Digits d = src.Number(dn, dn);
            d[0] |= 1;
            d[dn - 1] |= 0x80000000;
            if (trial == 1) d.assign(dn, 0xFFFFFFFF); // every carry
            Digits mMinus1 = d;
            mMinus1[0] -= 1;
            Digits zero(dn, 0), one(dn, 0);
            one[0] = 1;
            Digits random = src.Number(dn, dn);
            random[dn - 1] &= 0x7FFFFFFF;
            for (const Digits* b : {&zero, &one, &mMinus1, &random}) {
                Digits exponentRandom = src.Number(dn, dn);
                for (const Digits* c : {&zero, &one, &mMinus1, &exponentRandom}) {
                    SCOPED_TRACE(::testing::Message() << "dn " << dn << " trial " << trial << " base "
                                                      << (*b)[0] << " exponent " << (*c)[0]);
                    Digits kernel(dn), portable(dn), kernelPublic(dn), portablePublic(dn);
                    ASSERT_TRUE(Mont_SetArithmetic(MontArithmetic::kMulxAdx));
                    Big_ModExp(kernel.data(), b->data(), c->data(), dn, d.data(), dn);
                    Big_ModExpPublic(kernelPublic.data(), b->data(), c->data(), dn, d.data(), dn);
                    ASSERT_TRUE(Mont_SetArithmetic(MontArithmetic::kPortable));
                    Big_ModExp(portable.data(), b->data(), c->data(), dn, d.data(), dn);
                    Big_ModExpPublic(portablePublic.data(), b->data(), c->data(), dn, d.data(), dn);
                    EXPECT_EQ(kernel, portable);
                    EXPECT_EQ(kernelPublic, portablePublic);
                    EXPECT_EQ(kernel, OracleModExp(*b, *c, d, dn));
                }
            }
        }
    }
    Mont_SetArithmetic(before);
}

// The choice of arithmetic: the portable one always, MULX/ADX only where
// CPUID reports both; the operations use what was chosen.
TEST(MontArithmeticChoice, FollowsTheCpu) {
    const MontArithmetic before = Mont_Arithmetic();
    ASSERT_TRUE(Mont_SetArithmetic(MontArithmetic::kPortable));
    EXPECT_EQ(Mont_Arithmetic(), MontArithmetic::kPortable);
#if defined(__x86_64__)
    const bool cpu = __builtin_cpu_supports("bmi2") && __builtin_cpu_supports("adx");
    EXPECT_EQ(Mont_SetArithmetic(MontArithmetic::kMulxAdx), cpu);
    EXPECT_EQ(Mont_Arithmetic(), cpu ? MontArithmetic::kMulxAdx : MontArithmetic::kPortable);
#else
    EXPECT_FALSE(Mont_SetArithmetic(MontArithmetic::kMulxAdx));
#endif
    Mont_SetArithmetic(before);
}

} // namespace
} // namespace vorn
