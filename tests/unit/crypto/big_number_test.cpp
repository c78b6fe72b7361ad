/*
 * Checks the Big_ digit arithmetic by running the same operation in OpenSSL and comparing digits.
 * Operands come from an OperandSource as vectors of 32-bit digits, lowest digit first; ToBn
 * carries them into a Bn, OpenSSL computes the expected value there, and Of brings it back at the
 * width the operation writes. Outputs are often filled with a pattern or laid over an input first,
 * so that a digit left unwritten or an input read too late shows up. Later tests use small literal
 * numbers for the edges, and the last two compare Big_ModExp with Big_ModExpFixedWindow or with
 * fixed results instead of OpenSSL. Each test makes its own source, so the tests can run in any
 * order.
 */
#include "crypto/big_number.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>

#include "openssl_oracle.h"

namespace vorn {
namespace {

using testing::Bn;
using testing::Bytes;
using testing::OperandSource;
using testing::ToBn;
using testing::ToDigits;
using Digits = std::vector<BigDigit>;

// 2^(32n), the modulus of the fixed-width operations.
Bn Width(BigCount n) {
    // For n = 1 this is 0x100000000, the smallest value that no longer fits in n digits; a sum
    // that reaches it must have carried.
    Bn w = testing::NewBn();
    BN_lshift(w.get(), BN_value_one(), static_cast<int>(32 * n));
    return w;
}

// Several tests pass a value wider than n digits, such as a full left shift or product sum, and
// rely on getting back just its low n digits.
Digits Of(const Bn& b, BigCount n) { return ToDigits(b.get(), n); }

// The vector is taken by value, so the caller's copy keeps its size. Digits are stored lowest
// first, so growing adds leading zeros and keeps the value ({65537} at 3 becomes {65537, 0, 0}),
// while shrinking drops the highest digits.
Digits Resized(Digits a, BigCount n) {
    a.resize(n, 0);
    return a;
}

// Applies to each digit count, not to a whole test: sizes 1 to 33 give 396 operand pairs.
constexpr int kTrialsPerSize = 12;

TEST(BigNumberOracle, AddAndSubModulo2To32n) {
    OperandSource src(1);
    auto ctx = testing::NewCtx();
    for (BigCount n = 1; n <= kMaxDigits; ++n) {
        for (int trial = 0; trial < kTrialsPerSize; ++trial) {
            const Digits b = src.Number(n), c = src.Number(n);
            Bn sum = testing::NewBn(), diff = testing::NewBn();
            BN_add(sum.get(), ToBn(b.data(), n).get(), ToBn(c.data(), n).get());
            BN_sub(diff.get(), ToBn(b.data(), n).get(), ToBn(c.data(), n).get());
            // The sign has to be read before BN_nnmod, which makes the difference nonnegative.
            // With n = 1, 0 - 1 is -1, so a borrow is expected, and the reduction then turns it
            // into the digit 0xFFFFFFFF.
            const bool borrows = BN_is_negative(diff.get());
            BN_nnmod(diff.get(), diff.get(), Width(n).get(), ctx.get());

            Digits a(n);
            // The carry is judged on the full sum, so this comparison must come before the masking
            // below. Two n-digit numbers add up to less than 2^(32n + 1), which is why the carry
            // is 0 or 1.
            EXPECT_EQ(Big_Add(a.data(), b.data(), c.data(), n), BN_cmp(sum.get(), Width(n).get()) >= 0 ? 1u : 0u);
            // BN_mask_bits reports failure and leaves the number alone when it is already shorter
            // than 32n bits. That is the wanted value too, so the result is not checked.
            BN_mask_bits(sum.get(), static_cast<int>(32 * n));
            EXPECT_EQ(a, Of(sum, n));
            EXPECT_EQ(Big_Sub(a.data(), b.data(), c.data(), n), borrows ? 1u : 0u);
            EXPECT_EQ(a, Of(diff, n));

            Digits alias = b; // the output may be an input
            Big_Sub(alias.data(), alias.data(), c.data(), n);
            EXPECT_EQ(alias, Of(diff, n));
        }
    }
}

TEST(BigNumberOracle, ShiftsByZeroTo31Bits) {
    OperandSource src(2);
    for (BigCount n = 1; n <= kMaxDigits; ++n) {
        // Starting from 0 tests the zero shift at each size; the random steps of 1 to 5 bits then
        // spread the other shift counts over the sizes.
        for (unsigned s = 0; s < 32; s += 1 + src.Below(5)) {
            const Digits b = src.Number(n);
            const Bn bn = ToBn(b.data(), n);
            Bn left = testing::NewBn(), right = testing::NewBn();
            BN_lshift(left.get(), bn.get(), static_cast<int>(s));
            BN_rshift(right.get(), bn.get(), static_cast<int>(s));

            Digits a(n);
            const BigDigit outTop = Big_ShiftLeft(a.data(), b.data(), s, n);
            EXPECT_EQ(a, Of(left, n));
            // The bits pushed out at the top must come back as the return value, and with s below
            // 32 they fit one digit. For n = 1, b = 0x80000001 and s = 4 the full shift is
            // 0x800000010: the digit kept is 0x10 and outTop is 8.
            Bn top = testing::NewBn();
            BN_rshift(top.get(), left.get(), static_cast<int>(32 * n));
            EXPECT_EQ(outTop, Of(top, 1)[0]);

            Digits alias = b;
            const BigDigit outBottom = Big_ShiftRight(alias.data(), alias.data(), s, n);
            EXPECT_EQ(alias, Of(right, n));
            // Big_ShiftRight returns the lost bits at the top of a digit, where the next lower
            // digit would take them: b[0] = 0x13 and s = 4 lose 3, returned as 0x30000000. Zero
            // needs its own case because a 32-bit digit must not be shifted by 32 - 0 = 32.
            const BigDigit lowBits = s == 0 ? 0 : b[0] & ((BigDigit{1} << s) - 1);
            EXPECT_EQ(outBottom, s == 0 ? 0 : lowBits << (32 - s));
        }
    }
}

TEST(BigNumberOracle, CompareDigitsAndZero) {
    OperandSource src(3);
    for (BigCount n = 1; n <= kMaxDigits; ++n) {
        for (int trial = 0; trial < kTrialsPerSize; ++trial) {
            const Digits a = src.Number(n);
            // Independent draws are hardly ever equal, so about a third of the trials copy a to
            // reach the equal result.
            Digits b = src.Below(3) == 0 ? a : src.Number(n);
            // On a copy of a, this makes one randomly placed digit decide, so the comparison has
            // to walk past equal higher digits. Without it the top digits would settle nearly
            // every trial.
            if (src.Below(3) == 0) b[src.Below(n)] ^= 1; // differ in one digit only
            // BN_cmp gives exactly -1, 0 or 1, so Big_Compare is held to those values and not
            // merely to the right sign.
            const int want = BN_cmp(ToBn(a.data(), n).get(), ToBn(b.data(), n).get());
            EXPECT_EQ(Big_Compare(a.data(), b.data(), n), want);
            // Rounds the bit length up to whole digits: 33 bits give (33 + 31) / 32 = 2, and zero
            // gives 31 / 32 = 0.
            EXPECT_EQ(Big_Digits(b.data(), n), static_cast<BigCount>((BN_num_bits(ToBn(b.data(), n).get()) + 31) / 32));
            EXPECT_EQ(Big_IsZero(b.data(), n), Big_Digits(b.data(), n) == 0 ? 1 : 0);
        }
    }
    const Digits zero(5, 0);
    EXPECT_EQ(Big_IsZero(zero.data(), 5), 1);
    EXPECT_EQ(Big_Digits(zero.data(), 5), 0u);
    for (unsigned bits = 0; bits <= 32; ++bits) {
        // Builds a number of exactly that many bits with both ends set, so 5 bits give 0x11. Zero
        // is separate because bits - 1 would wrap, and at one bit the two ends are the same bit.
        const BigDigit x = bits == 0 ? 0 : (BigDigit{1} << (bits - 1)) | (bits > 1 ? 1 : 0);
        EXPECT_EQ(Big_DigitBits(x), bits);
    }
}

TEST(BigNumberOracle, DigitMulAndDigitDiv) {
    OperandSource src(4);
    auto ctx = testing::NewCtx();
    for (int trial = 0; trial < 2000; ++trial) {
        const BigDigit x = src.Digit(), y = src.Digit();
        BigDigit product[2];
        Big_DigitMul(product, x, y);
        Bn want = testing::NewBn();
        BN_mul(want.get(), testing::WordToBn(x).get(), testing::WordToBn(y).get(), ctx.get());
        // The low digit of the product comes first: 0xFFFFFFFF squared is 0xFFFFFFFE00000001,
        // stored as {0x00000001, 0xFFFFFFFE}.
        EXPECT_EQ(Digits(product, product + 2), Of(want, 2));

        const BigDigit c = src.Digit() | 0x00010000u; // high 16 bits nonzero
        // The high digit is kept below c so that the quotient fits one digit. With c = 0x10000, a
        // high digit of 0xFFFF over a zero low digit gives 0xFFFF0000, but a high digit of 0x10000
        // would give 2^32.
        const BigDigit b[2] = {src.Digit(), static_cast<BigDigit>(src.Digit() % c)};
        BigDigit q = 0;
        Big_DigitDiv(&q, b, c);
        Bn quotient = testing::NewBn();
        BN_div(quotient.get(), nullptr, ToBn(b, 2).get(), testing::WordToBn(c).get(), ctx.get());
        EXPECT_EQ(q, Of(quotient, 1)[0]);
    }
}

TEST(BigNumberOracle, AddDigitMulAndSubDigitMul) {
    OperandSource src(5);
    auto ctx = testing::NewCtx();
    for (BigCount n = 1; n <= kMaxDigits; ++n) {
        for (int trial = 0; trial < kTrialsPerSize; ++trial) {
            const Digits b = src.Number(n), d = src.Number(n);
            const BigDigit c = src.Digit();
            Bn cd = testing::NewBn();
            BN_mul(cd.get(), testing::WordToBn(c).get(), ToBn(d.data(), n).get(), ctx.get());
            Bn sum = testing::NewBn(), diff = testing::NewBn();
            BN_add(sum.get(), ToBn(b.data(), n).get(), cd.get());
            BN_sub(diff.get(), ToBn(b.data(), n).get(), cd.get());

            Digits a(n);
            // One digit is enough for the carry: even with all operands at their maximum, b + c *
            // d is 2^32 * (2^(32n) - 1), whose part above n digits is below 2^32.
            const BigDigit carry = Big_AddDigitMul(a.data(), b.data(), c, d.data(), n);
            EXPECT_EQ(a, Of(sum, n));
            Bn high = testing::NewBn();
            BN_rshift(high.get(), sum.get(), static_cast<int>(32 * n));
            EXPECT_EQ(carry, Of(high, 1)[0]);

            // b - c*d = low n digits - borrow * 2^(32n)
            const BigDigit borrow = Big_SubDigitMul(a.data(), b.data(), c, d.data(), n);
            // Digits and borrow are checked together by rebuilding the signed difference, which is
            // why diff was not reduced above. The borrow can exceed 1: for n = 1, 1 - 2 *
            // 0xFFFFFFFF leaves the digit 3 with borrow 2, and 3 - 2 * 2^32 is the true
            // difference.
            Bn rebuilt = ToBn(a.data(), n);
            Bn shifted = testing::NewBn();
            BN_lshift(shifted.get(), testing::WordToBn(borrow).get(), static_cast<int>(32 * n));
            BN_sub(rebuilt.get(), rebuilt.get(), shifted.get());
            EXPECT_EQ(BN_cmp(rebuilt.get(), diff.get()), 0) << "n " << n;
        }
    }
}

TEST(BigNumberOracle, Mul) {
    OperandSource src(6);
    auto ctx = testing::NewCtx();
    for (BigCount n = 1; n <= kMaxDigits; ++n) {
        for (int trial = 0; trial < kTrialsPerSize; ++trial) {
            const Digits b = src.Number(n), c = src.Number(n);
            Bn want = testing::NewBn();
            BN_mul(want.get(), ToBn(b.data(), n).get(), ToBn(c.data(), n).get(), ctx.get());
            // The product fills 2n digits even when its value is shorter, so the stale pattern
            // must be gone from the high digits as well.
            Digits a(2 * n, 0xDEADBEEF);
            Big_Mul(a.data(), b.data(), c.data(), n);
            EXPECT_EQ(a, Of(want, 2 * n));

            // The buffer is grown first because the product needs twice the digits of the operand.
            // Both factors lie in its low half, so writing the result there before they have been
            // fully read would spoil it.
            Digits alias = Resized(b, 2 * n); // square in place
            Big_Mul(alias.data(), alias.data(), alias.data(), n);
            Bn square = testing::NewBn();
            BN_sqr(square.get(), ToBn(b.data(), n).get(), ctx.get());
            EXPECT_EQ(alias, Of(square, 2 * n));
        }
    }
}

TEST(BigNumberOracle, DivModAndMod) {
    OperandSource src(7);
    auto ctx = testing::NewCtx();
    for (int trial = 0; trial < 1500; ++trial) {
        // The two lengths are drawn independently, so the dividend is sometimes longer and
        // sometimes shorter than the divisor.
        const BigCount cn = 1 + src.Below(2 * kMaxDigits - 1); // 1..65
        const BigCount dn = 1 + src.Below(kMaxDigits - 1);     // 1..32
        const Digits c = src.Number(cn);
        Digits d = src.Number(dn);
        // The digit is found through Big_Digits because the highest nonzero one may lie below d[dn
        // - 1]. This relies on a nonzero draw: for zero the index would wrap.
        if (src.Below(4) == 0) d[Big_Digits(d.data(), dn) - 1] = 0xFFFFFFFF; // no normalising shift
        Bn q = testing::NewBn(), r = testing::NewBn();
        BN_div(q.get(), r.get(), ToBn(c.data(), cn).get(), ToBn(d.data(), dn).get(), ctx.get());

        // The quotient has the dividend's length and the remainder the divisor's. Both are
        // compared in full, so unused high digits must be written as zero.
        Digits gotQ(cn, 0xAAAAAAAA), gotR(dn, 0x55555555);
        Big_DivMod(gotQ.data(), gotR.data(), c.data(), cn, d.data(), dn);
        EXPECT_EQ(gotQ, Of(q, cn)) << "cn " << cn << " dn " << dn;
        EXPECT_EQ(gotR, Of(r, dn)) << "cn " << cn << " dn " << dn;

        Digits aliasR = c; // remainder over the dividend
        // Big_Mod reads cn digits from this buffer and writes dn digits to it, so it has to hold
        // the larger count: cn = 2 and dn = 5 need 5.
        aliasR.resize(std::max(cn, dn), 0);
        Big_Mod(aliasR.data(), aliasR.data(), cn, d.data(), dn);
        // Digits above dn may still hold parts of the dividend; the comparison cuts them off.
        EXPECT_EQ(Resized(aliasR, dn), Of(r, dn));
    }
}

TEST(BigNumberOracle, ModMulAndModExp) {
    OperandSource src(8);
    auto ctx = testing::NewCtx();
    for (BigCount n = 1; n < kMaxDigits; ++n) {
        for (int trial = 0; trial < 4; ++trial) {
            const Digits d = src.Number(n);
            const Bn dBn = ToBn(d.data(), n);
            Bn b = testing::NewBn(), c = testing::NewBn();
            // Both factors are reduced below the modulus first, so Big_ModMul and Big_ModExp get
            // operands in range here. Bases at or above the modulus are tried in BigNumberModExp.
            BN_mod(b.get(), ToBn(src.Number(n).data(), n).get(), dBn.get(), ctx.get());
            BN_mod(c.get(), ToBn(src.Number(n).data(), n).get(), dBn.get(), ctx.get());
            const Digits bd = Of(b, n), cd = Of(c, n);

            Bn product = testing::NewBn();
            BN_mod_mul(product.get(), b.get(), c.get(), dBn.get(), ctx.get());
            Digits a(n);
            Big_ModMul(a.data(), bd.data(), cd.data(), d.data(), n);
            EXPECT_EQ(a, Of(product, n));

            const BigCount en = 1 + src.Below(kMaxDigits);
            // The second argument lies between 1 and the smaller of en and n + 1, so it never
            // exceeds the digits e holds. For n = 1 and en = 20 it is 1 or 2.
            const Digits e = src.Number(en, 1 + src.Below(std::min(en, n + 1)));
            Bn power = testing::NewBn();
            BN_mod_exp(power.get(), b.get(), ToBn(e.data(), en).get(), dBn.get(), ctx.get());
            Digits alias = bd; // result over the base
            Big_ModExp(alias.data(), alias.data(), e.data(), en, d.data(), n);
            EXPECT_EQ(alias, Of(power, n)) << "n " << n << " exponent digits " << en;
        }
    }
}

TEST(BigNumberOracle, ModInvGcdAndCoprime) {
    OperandSource src(9);
    auto ctx = testing::NewCtx();
    int inverses = 0;
    for (int trial = 0; trial < 600; ++trial) {
        const BigCount n = 1 + src.Below(kMaxDigits - 1);
        const Digits b = src.Number(n), c = src.Number(n);
        const Bn bBn = ToBn(b.data(), n), cBn = ToBn(c.data(), n);
        Bn g = testing::NewBn();
        BN_gcd(g.get(), bBn.get(), cBn.get(), ctx.get());

        Digits a(n);
        Big_Gcd(a.data(), b.data(), c.data(), n);
        EXPECT_EQ(a, Of(g, n));
        // Cutting the leading zero digits of c makes the two lengths given to Big_IsCoprime differ
        // in some trials, while b keeps all n digits.
        const BigCount bn = Big_Digits(c.data(), n);
        EXPECT_EQ(Big_IsCoprime(b.data(), n, c.data(), bn), BN_is_one(g.get()) ? 1 : 0);

        // An inverse exists only when the gcd is 1, and b is passed unreduced, so pairs with b not
        // below c are left out. The counter shows how many trials got this far.
        if (BN_is_one(g.get()) && BN_cmp(bBn.get(), cBn.get()) < 0) {
            Bn inverse = testing::NewBn();
            BN_mod_inverse(inverse.get(), bBn.get(), cBn.get(), ctx.get());
            Big_ModInv(a.data(), b.data(), c.data(), n);
            EXPECT_EQ(a, Of(inverse, n)) << "n " << n;
            ++inverses;
        }
    }
    EXPECT_GT(inverses, 50); // the coprime draws really exercised the inverse
}

TEST(BigNumber, DecodeAndEncode) {
    Bytes full(128);
    // The bytes run from 0x80 to 0xFF without repeating, so a swapped byte or digit cannot go
    // unnoticed.
    for (unsigned i = 0; i < 128; ++i) full[i] = static_cast<std::uint8_t>(0x80 + i);
    Digits a(kMaxDigits, 0xFFFFFFFF);
    // The bytes are big-endian while the digits start with the lowest: the last four bytes become
    // a[0] and the first four a[31]. The 128 bytes fill 32 digits, so a[32] must be cleared of the
    // ones set above.
    Big_Decode(a.data(), kMaxDigits, full.data(), 128);
    EXPECT_EQ(a[32], 0u);
    EXPECT_EQ(a[0], 0xFCFDFEFFu);
    EXPECT_EQ(a[31], 0x80818283u);

    const std::uint8_t f4[3] = {0x01, 0x00, 0x01};
    // Three bytes make only part of a digit, and the array still holds the previous number, so 32
    // higher digits have to be zeroed.
    Big_Decode(a.data(), kMaxDigits, f4, 3);
    EXPECT_EQ(a, Resized({65537}, kMaxDigits));

    Big_Decode(a.data(), 2, full.data(), 128); // leading bytes beyond 4n are ignored
    EXPECT_EQ(a[0], 0xFCFDFEFFu);
    EXPECT_EQ(a[1], 0xF8F9FAFBu);

    Bytes out(128, 0xEE);
    const Digits f4Digits = Resized({65537}, kMaxDigits);
    Big_Encode(out.data(), 128, f4Digits.data(), kMaxDigits);
    Bytes want(128, 0);
    want[125] = 0x01;
    want[127] = 0x01;
    EXPECT_EQ(out, want);

    // A number of 130 bytes keeps its low 128 in 128 bytes.
    Digits wide(kMaxDigits, 0);
    Big_Decode(wide.data(), kMaxDigits, full.data(), 128);
    wide[32] = 0x0000ABCD;
    Big_Encode(out.data(), 128, wide.data(), kMaxDigits);
    EXPECT_EQ(out, full);

    Bytes odd(7, 0xEE); // a length that is no multiple of 4
    const Digits two = {0x11223344, 0x55667788};
    // The low digit fills the last four bytes, and the three bytes left in front take 66 77 88
    // from the high digit; its top byte 0x55 is dropped.
    Big_Encode(odd.data(), 7, two.data(), 2);
    EXPECT_EQ(odd, (Bytes{0x66, 0x77, 0x88, 0x11, 0x22, 0x33, 0x44}));
}

TEST(BigNumber, EdgeCasesOfTheFixedWidthOperations) {
    Digits a = {0xFFFFFFFF}, one = {1};
    // 0xFFFFFFFF + 1 is 2^32, leaving digit 0 and carry 1, with the sum written over its first
    // operand.
    EXPECT_EQ(Big_Add(a.data(), a.data(), one.data(), 1), 1u);
    EXPECT_EQ(a[0], 0u);
    Digits zero = {0};
    EXPECT_EQ(Big_Sub(a.data(), zero.data(), one.data(), 1), 1u);
    EXPECT_EQ(a[0], 0xFFFFFFFFu);

    Digits p(3, 0x1234);
    // Bit 96 is the first one beyond three digits, so the result is zero and the old 0x1234 digits
    // must still be cleared. Bit 95 = 2 * 32 + 31 is the highest that fits, the top bit of the
    // third digit.
    Big_AssignPow2(p.data(), 96, 3);
    EXPECT_EQ(p, Digits(3, 0));
    Big_AssignPow2(p.data(), 95, 3);
    EXPECT_EQ(p, (Digits{0, 0, 0x80000000}));

    // Shifts of 32 bits or more write nothing.
    Digits b = {1, 2}, untouched = {7, 7};
    EXPECT_EQ(Big_ShiftLeft(untouched.data(), b.data(), 32, 2), 0u);
    EXPECT_EQ(Big_ShiftRight(untouched.data(), b.data(), 40, 2), 0u);
    EXPECT_EQ(untouched, (Digits{7, 7}));
}

TEST(BigNumber, DivisionEdgeCases) {
    OperandSource src(10);
    const Digits c = src.Number(40, 40);

    const Digits one = Resized({1}, 5);
    Digits q(40), r(5, 9);
    // The divisor is 1 with four leading zero digits, so the length used for estimating must come
    // from its value and not from the 5 passed in. The nines in r have to become zero.
    Big_DivMod(q.data(), r.data(), c.data(), 40, one.data(), 5);
    EXPECT_EQ(q, c);
    EXPECT_EQ(r, Digits(5, 0));

    // A divisor whose top digit is 0xFFFFFFFF: no shift, estimates from the top working digit.
    const Digits d = {0x00000001, 0xFFFFFFFF, 0xFFFFFFFF};
    auto ctx = testing::NewCtx();
    Bn wantQ = testing::NewBn(), wantR = testing::NewBn();
    BN_div(wantQ.get(), wantR.get(), ToBn(c.data(), 40).get(), ToBn(d.data(), 3).get(), ctx.get());
    Digits r3(3);
    // q still holds the previous quotient. A 40-digit number over this 3-digit divisor has at most
    // 38 digits, so the two highest must be overwritten with zero.
    Big_DivMod(q.data(), r3.data(), c.data(), 40, d.data(), 3);
    EXPECT_EQ(q, Of(wantQ, 40));
    EXPECT_EQ(r3, Of(wantR, 3));

    // A zero divisor leaves both outputs as they were.
    const Digits zero(4, 0);
    Digits q0(40, 0x11111111), r0(4, 0x22222222);
    Big_DivMod(q0.data(), r0.data(), c.data(), 40, zero.data(), 4);
    Big_Mod(r0.data(), c.data(), 40, zero.data(), 4);
    EXPECT_EQ(q0, Digits(40, 0x11111111));
    EXPECT_EQ(r0, Digits(4, 0x22222222));

    // A dividend with fewer digits than the divisor.
    const Digits small = {5};
    const Digits big = {0, 0, 1};
    Digits qs(1, 3), rs(3, 3);
    // 5 divided by 2^64 gives quotient 0 and remainder 5, and the remainder is padded with zeros
    // to the divisor's three digits.
    Big_DivMod(qs.data(), rs.data(), small.data(), 1, big.data(), 3);
    EXPECT_EQ(qs, Digits{0});
    EXPECT_EQ(rs, (Digits{5, 0, 0}));
}

TEST(BigNumber, ModExpEdgeCases) {
    auto ctx = testing::NewCtx();
    OperandSource src(11);
    const BigCount n = 32;
    Digits d = src.Number(n, n);
    d[0] |= 1;
    // One digit fewer than the modulus keeps the base below it, which is what lets exponent 1
    // return b unchanged.
    Digits b = src.Number(n, n - 1);
    const Digits e0(4, 0), e1 = {1, 0}, f4 = {65537};

    Digits a(n);
    Big_ModExp(a.data(), b.data(), e0.data(), 4, d.data(), n);
    EXPECT_EQ(a, Resized({1}, n));
    Big_ModExp(a.data(), b.data(), e1.data(), 2, d.data(), n);
    EXPECT_EQ(a, b);
    // 65537 in 2-bit groups: 01, seven times 00, 01.
    Big_ModExp(a.data(), b.data(), f4.data(), 1, d.data(), n);
    Bn want = testing::NewBn();
    BN_mod_exp(want.get(), ToBn(b.data(), n).get(), testing::WordToBn(65537).get(), ToBn(d.data(), n).get(), ctx.get());
    EXPECT_EQ(a, Of(want, n));
    // Exponents whose top digit begins with each kind of 2-bit group.
    for (BigDigit top : {0x1u, 0x2u, 0x3u, 0x40000000u, 0x80000000u, 0xC0000001u}) {
        // The high digit comes second. Tops 1, 2 and 3 place the first nonzero group at the very
        // bottom of that digit, after fifteen zero groups; the other three place it at the very
        // top.
        const Digits e = {0x9ABCDEF1, top};
        Big_ModExp(a.data(), b.data(), e.data(), 2, d.data(), n);
        BN_mod_exp(want.get(), ToBn(b.data(), n).get(), ToBn(e.data(), 2).get(), ToBn(d.data(), n).get(), ctx.get());
        EXPECT_EQ(a, Of(want, n)) << std::hex << top;
    }
}

TEST(BigNumber, ModInvAndGcdEdgeCases) {
    const Digits three = {3}, seven = {7};
    Digits a(1);
    // 3 * 5 = 15 = 2 * 7 + 1, so the inverse of 3 modulo 7 is 5.
    Big_ModInv(a.data(), three.data(), seven.data(), 1);
    EXPECT_EQ(a[0], 5u);

    // 65537 * 65537^-1 = 1 modulo a phi coprime to it.
    OperandSource src(12);
    auto ctx = testing::NewCtx();
    const BigCount n = 32;
    Digits phi = src.Number(n, n);
    Bn g = testing::NewBn();
    const Digits f4 = Resized({65537}, n);
    BN_gcd(g.get(), ToBn(phi.data(), n).get(), testing::WordToBn(65537).get(), ctx.get());
    if (!BN_is_one(g.get())) phi[0] += 1; // 65537 is prime: one step off a multiple is coprime
    Digits inverse(n), product(n);
    Big_ModInv(inverse.data(), f4.data(), phi.data(), n);
    // Multiplying back checks the inverse by its definition, without an OpenSSL inverse to compare
    // with.
    Big_ModMul(product.data(), inverse.data(), f4.data(), phi.data(), n);
    EXPECT_EQ(product, Resized({1}, n));

    const Digits b = {12, 34, 56}, zero(3, 0);
    Digits gcd(3);
    // The gcd of a number with zero is the number itself.
    Big_Gcd(gcd.data(), b.data(), zero.data(), 3);
    EXPECT_EQ(gcd, b);
}

// The constant-time forms for secret numbers against OpenSSL: the bitwise
// remainder, the remainder by a digit, the inverse of a prime digit and the
// coprimality with it, on random numbers of every size and on the edges
// (0, 1, divisor - 1, the divisor itself, all ones).
TEST(BigNumberSecret, RemaindersInversesAndCoprimalityMatchOpenSsl) {
    OperandSource src(41);
    auto ctx = testing::NewCtx();
    for (BigCount n = 1; n <= kMaxDigits; ++n) {
        for (int trial = 0; trial < 8; ++trial) {
            SCOPED_TRACE(::testing::Message() << "n " << n << " trial " << trial);
            const BigCount dn = 1 + src.Below(n);
            Digits d = src.Number(dn, 1 + src.Below(dn));
            Digits c = src.Number(n, n);
            if (trial == 1) c.assign(n, 0xFFFFFFFF);
            if (trial == 2) c = Resized(d, n); // c = d: remainder 0
            if (trial == 3) c.assign(n, 0);
            // The subtraction works on dn digits while c needs n, so this case is limited to equal
            // lengths. d - 1 is the largest possible remainder and must come back unchanged.
            if (trial == 4 && n == dn) { // c = d - 1
                c = d;
                Big_Sub(c.data(), d.data(), Resized({1}, dn).data(), dn);
            }
            Bn want = testing::NewBn();
            BN_mod(want.get(), ToBn(c.data(), n).get(), ToBn(d.data(), dn).get(), ctx.get());
            Digits r(dn, 0x5A5A5A5A);
            Big_ModSecret(r.data(), c.data(), n, d.data(), dn);
            EXPECT_EQ(r, Of(want, dn));

            for (const BigDigit m : {1u, 2u, 3u, 11u, 65537u, 0xFFFFFFFFu, d[0] | 1u}) {
                EXPECT_EQ(Big_ModDigit(c.data(), n, m), BN_mod_word(ToBn(c.data(), n).get(), m)) << "m " << m;
            }
        }
    }
    // Inverses of the key exponents modulo even numbers of every size, as
    // phi and p - 1 are, and the coprimality of those numbers with them.
    int inverses = 0;
    for (int trial = 0; trial < 400; ++trial) {
        const BigCount n = 1 + src.Below(kMaxDigits);
        Digits m = src.Number(n, trial % 2 == 0 ? n : 0);
        m[0] &= ~1u;
        if (trial == 1) m.assign(n, 0xFFFFFFFE);
        // Clearing the low bit can turn a one-digit 1 into 0, which is no usable modulus; 2 is the
        // smallest even number that is.
        if (Big_IsZero(m.data(), n)) m[0] = 2;
        for (const BigDigit e : {3u, 65537u, 4294967291u}) { // 2^32 - 5 is prime
            SCOPED_TRACE(::testing::Message() << "n " << n << " e " << e << " trial " << trial);
            const Bn eBn = testing::WordToBn(e), mBn = ToBn(m.data(), n);
            Bn g = testing::NewBn();
            BN_gcd(g.get(), eBn.get(), mBn.get(), ctx.get());
            EXPECT_EQ(Big_IsCoprimeDigit(m.data(), n, e), BN_is_one(g.get()) ? 1 : 0);
            EXPECT_EQ(Big_IsCoprime(m.data(), n, Resized({e}, n).data(), 1), Big_IsCoprimeDigit(m.data(), n, e));
            // Comes after the coprimality checks so that they also cover the skipped pairs.
            // Without a common factor the inverse still needs e below m: m = 2 with e = 3 stops
            // here.
            if (!BN_is_one(g.get()) || BN_cmp(eBn.get(), mBn.get()) >= 0) continue;
            Bn inverse = testing::NewBn();
            BN_mod_inverse(inverse.get(), eBn.get(), mBn.get(), ctx.get());
            Digits a(n, 0xA5A5A5A5), old(n);
            Big_ModInvDigit(a.data(), e, m.data(), n);
            EXPECT_EQ(a, Of(inverse, n));
            // The digit form and the general form must agree digit for digit, beyond each being
            // right against OpenSSL.
            Big_ModInv(old.data(), Resized({e}, n).data(), m.data(), n);
            EXPECT_EQ(a, old);
            ++inverses;
        }
    }
    EXPECT_GT(inverses, 300);
}

} // namespace
} // namespace vorn

namespace vorn {
namespace {

// The exponentiation of odd moduli (Montgomery form) against the fixed-window
// form it stands in for: the same digits for every modulus size, for moduli
// with leading zero digits and a top digit 0xFFFFFFFF, for bases not below
// the modulus, for the exponents the key code uses and for every aliasing.
TEST(BigNumberModExp, OddModuliGiveTheFixedWindowResult) {
    OperandSource src(21);
    const Digits fixedExponents[] = {{}, {0, 0}, {1}, {2}, {3}, {65537}, {0xFFFFFFFF}, {0, 1}};
    for (BigCount dn = 1; dn <= kMaxDigits; ++dn) {
        for (int trial = 0; trial < 8; ++trial) {
            SCOPED_TRACE(::testing::Message() << "dn " << dn << " trial " << trial);
            Digits d = src.Number(dn, trial % 3 == 2 ? 1 + src.Below(dn) : dn);
            const BigCount dd = Big_Digits(d.data(), dn);
            // dd is used instead of dn because a third of the patterns may have leading zero
            // digits; the digit set is the highest nonzero one.
            if (trial % 2 == 1) d[dd - 1] = 0xFFFFFFFF;
            d[0] |= 1;
            // Modulus 1 does not take the Montgomery path, so it is replaced by the next odd
            // number.
            if (dd == 1 && d[0] == 1) d[0] = 3;
            Digits b = src.Number(dn);
            if (trial == 3) b = Resized({2}, dn); // the base of the Fermat test
            if (trial == 5) b = d;                 // b = d: reduced to 0 first
            Digits e = trial < static_cast<int>(std::size(fixedExponents))
                           ? fixedExponents[trial]
                           : src.Number(1 + src.Below(std::min<BigCount>(dn, 4)));
            if (trial == 7 && dn % 8 == 1) e = src.Number(dn, dn); // full-size exponents, a few sizes
            const BigCount en = static_cast<BigCount>(e.size());
            // en is saved before the buffer grows: the calls still read en exponent digits, but
            // the result written over the exponent below needs room for dn. With exponent {3} and
            // dn = 5, en stays 1 and the buffer has 5 digits.
            e.resize(std::max<BigCount>(en, dn), 0);

            Digits want(dn);
            Big_ModExpFixedWindow(want.data(), b.data(), e.data(), en, d.data(), dn);
            Digits got(dn, 0xA5A5A5A5);
            Big_ModExp(got.data(), b.data(), e.data(), en, d.data(), dn);
            EXPECT_EQ(got, want);

            // Each aliased call gets its own copy, so one overwritten operand cannot affect the
            // next call.
            Digits overBase = b, overExponent = e, overModulus = d;
            Big_ModExp(overBase.data(), overBase.data(), e.data(), en, d.data(), dn);
            EXPECT_EQ(overBase, want) << "result over the base";
            Big_ModExp(overExponent.data(), b.data(), overExponent.data(), en, d.data(), dn);
            EXPECT_EQ(Resized(overExponent, dn), want) << "result over the exponent";
            Big_ModExp(overModulus.data(), b.data(), e.data(), en, overModulus.data(), dn);
            EXPECT_EQ(overModulus, want) << "result over the modulus";
        }
    }
}

// 1 and even moduli keep the fixed-window form: modulus 1 with exponent 0
// gives 1 (not 1 mod 1), and even moduli give what it gives.
TEST(BigNumberModExp, ModulusOneAndEvenModuliKeepTheFixedWindowForm) {
    // The base needs as many digits as the modulus, since dn is taken from d alone. The last row
    // works because 2^33 - 1 is -1 modulo 2^33, and (-1)^3 is -1 again, stored as {0xFFFFFFFF, 1}.
    const struct {
        Digits b, e, d;
        Digits want;
    } cases[] = {
        {{0}, {0}, {1}, {1}},
        {{0}, {5}, {1}, {0}},
        {{3, 0}, {0}, {1, 0}, {1, 0}},
        {{3}, {4}, {10}, {1}},                        // 81 mod 10
        {{7, 0}, {2}, {0, 1}, {49, 0}},               // modulus 2^32
        {{0xFFFFFFFF, 1}, {3}, {0, 2}, {0xFFFFFFFF, 1}}, // (2^33 - 1)^3 mod 2^33
    };
    for (const auto& c : cases) {
        const BigCount dn = static_cast<BigCount>(c.d.size());
        Digits a(dn, 0xA5A5A5A5);
        Big_ModExp(a.data(), c.b.data(), c.e.data(), static_cast<BigCount>(c.e.size()), c.d.data(), dn);
        EXPECT_EQ(a, c.want) << c.b[0] << "^" << c.e[0] << " mod " << c.d[0];
    }
}

} // namespace
} // namespace vorn
