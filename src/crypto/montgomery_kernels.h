// The exponentiations in Montgomery form on 64-bit limbs, as templates over
// the limb count L and over the arithmetic that multiplies: `Arith<L>` gives
//   static void Mul(Limb* r, const Limb* x, const Limb* y, const Modulus<L>& m, Limb* scratch);
//   static void Sqr(Limb* x, const Modulus<L>& m, Limb* scratch);
// (Montgomery product and square, results below n, scratch of kScratchLimbs(L)).
//
// Each file that includes this one compiles its own private copy (anonymous
// namespace) for its own instruction set, so that no code built for one
// instruction set can be picked by the linker for the other.
//
// Secret operations (ModExpSecret, FermatSecret) take the same path, read the
// same addresses and take the same time whatever the values of exponent,
// base and modulus; only the limb count is public. Every choice that depends
// on a value is a mask, passed through an optimisation barrier so that the
// compiler cannot turn it back into a branch.
#pragma once

#include <string.h>

#include <cstddef>
#include <cstdint>
#include <utility>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include "crypto/big_number.h"
#include "crypto/montgomery_table.h"

namespace vorn {
namespace {

// Full unrolling of the limb loops: GCC turns them into straight-line carry
// chains. Clang is left to its own heuristics (its sanitizer builds take
// minutes over the fully unrolled templates).
#if defined(__clang__)
#define VORN_UNROLL
#else
#define VORN_UNROLL _Pragma("GCC unroll 34")
#endif

// The limb helpers and the arithmetic are inlined into each kernel, so that
// its carry chains are one straight line the compiler can schedule.
// The products themselves stay functions of their own: inlined at every use
// they would only multiply the code.
#define VORN_INLINE inline __attribute__((always_inline))
#define VORN_KERNEL __attribute__((noinline))

using Limb = std::uint64_t;
using Wide = unsigned __int128;

constexpr unsigned kMaxLimbs = kMontMaxLimbs;
constexpr unsigned kMaxPublicWindowBits = 6;
constexpr unsigned kMaxOddPowers = 1u << (kMaxPublicWindowBits - 1); // b, b^3, ..., b^63
constexpr unsigned kMaxSecretWindowBits = 5;
constexpr unsigned kMaxSecretPowers = 1u << kMaxSecretWindowBits; // b^0 .. b^31
// The rows' window (2L + 2), or the register kernel's operand block (3L + 3).
constexpr unsigned ScratchLimbs(unsigned limbs) { return 3 * limbs + 3; }

inline Limb Low(Wide x) { return static_cast<Limb>(x); }
inline Limb High(Wide x) { return static_cast<Limb>(x >> 64); }

// Add and subtract with carry; on x86-64 through the base instruction set's
// intrinsics (ADC, SBB), elsewhere through the overflow builtins.
VORN_INLINE unsigned char AddCarry(unsigned char carry, Limb x, Limb y, Limb* sum) {
#if defined(__x86_64__)
    unsigned long long s;
    carry = _addcarry_u64(carry, x, y, &s);
    *sum = s;
    return carry;
#else
    Limb t;
    const bool first = __builtin_add_overflow(x, y, &t);
    const bool second = __builtin_add_overflow(t, Limb{carry}, sum);
    return static_cast<unsigned char>(first | second);
#endif
}

VORN_INLINE unsigned char SubBorrow(unsigned char borrow, Limb x, Limb y, Limb* difference) {
#if defined(__x86_64__)
    unsigned long long d;
    borrow = _subborrow_u64(borrow, x, y, &d);
    *difference = d;
    return borrow;
#else
    Limb t;
    const bool first = __builtin_sub_overflow(x, y, &t);
    const bool second = __builtin_sub_overflow(t, Limb{borrow}, difference);
    return static_cast<unsigned char>(first | second);
#endif
}

// The value, opaque to the optimiser: it cannot know that a mask is all ones
// or zero and so cannot turn its use into a branch.
VORN_INLINE Limb Opaque(Limb x) {
    __asm__("" : "+r"(x));
    return x;
}

// All ones when x is 0, else 0.
VORN_INLINE Limb MaskIfZero(Limb x) { return Opaque(0 - ((~x & (x - 1)) >> 63)); }

inline void Wipe(void* buffer, std::size_t size) { explicit_bzero(buffer, size); }

template <unsigned L>
struct Modulus {
    Limb n[L];
    Limb n0; // -n^-1 mod 2^64
};

// Limb i holds digits 2i and 2i + 1; digits from `digits` on count as zero.
inline void ToLimbs(Limb* x, unsigned limbs, const BigDigit* a, BigCount digits) {
    for (unsigned i = 0; i < limbs; ++i) {
        const Limb low = 2 * i < digits ? a[2 * i] : 0;
        const Limb high = 2 * i + 1 < digits ? a[2 * i + 1] : 0;
        x[i] = low | high << 32;
    }
}

inline void FromLimbs(BigDigit* a, BigCount n, const Limb* x, unsigned limbs) {
    for (BigCount i = 0; i < n; ++i) {
        a[i] = i / 2 < limbs ? static_cast<BigDigit>(x[i / 2] >> (32 * (i % 2))) : 0;
    }
}

// -m^-1 mod 2^64 for an odd m. m is its own inverse modulo 8, and every
// Newton step doubles the number of correct low bits: 3, 6, 12, 24, 48, 96.
inline Limb NegatedInverse(Limb m) {
    Limb x = m;
    for (int i = 0; i < 5; ++i) x *= 2 - m * x;
    return 0 - x;
}

template <unsigned L>
inline void SetModulus(Modulus<L>* m, const BigDigit* d, BigCount digits) {
    ToLimbs(m->n, L, d, digits);
    m->n0 = NegatedInverse(m->n[0]);
}

template <unsigned L>
VORN_INLINE void Copy(Limb* r, const Limb* x) {
VORN_UNROLL
    for (unsigned i = 0; i < L; ++i) r[i] = x[i];
}

// r = x + top * 2^(64L) - n when that is not negative, else x; for values
// below 2n, so that the result is below n. A first pass finds out whether to
// subtract, the second subtracts n or 0, so that no branch depends on the
// value and no copy of it is left on the stack. r may be x.
template <unsigned L>
VORN_INLINE void SubtractIfNotBelow(Limb* r, const Limb* x, Limb top, const Limb* n) {
    unsigned char borrow = 0;
    Limb unused;
VORN_UNROLL
    for (unsigned i = 0; i < L; ++i) borrow = SubBorrow(borrow, x[i], n[i], &unused);
    const Limb keep = Opaque(0 - (top | (borrow ^ 1u))); // all ones: subtract
    borrow = 0;
VORN_UNROLL
    for (unsigned i = 0; i < L; ++i) borrow = SubBorrow(borrow, x[i], n[i] & keep, &r[i]);
}

// r = 2x mod n for x < n.
template <unsigned L>
VORN_INLINE void Double(Limb* r, const Limb* x, const Limb* n) {
    Limb top = 0;
VORN_UNROLL
    for (unsigned i = 0; i < L; ++i) {
        const Limb limb = x[i];
        r[i] = limb << 1 | top;
        top = limb >> 63;
    }
    SubtractIfNotBelow<L>(r, r, top, n);
}

// x = y where mask is all ones; x stays where it is 0.
template <unsigned L>
VORN_INLINE void Select(Limb* x, const Limb* y, Limb mask) {
VORN_UNROLL
    for (unsigned i = 0; i < L; ++i) x[i] = (y[i] & mask) | (x[i] & ~mask);
}

// r = table[index], every entry read whole: neither an address nor a branch
// depends on the index. Two limbs at a time in vectors of the compiler's.
template <unsigned L>
VORN_INLINE void Gather(Limb* r, const Limb (*table)[L], unsigned entries, Limb index) {
    using Pair = Limb __attribute__((vector_size(16)));
    constexpr unsigned kPairs = L / 2;
    Pair sum[kPairs + 1] = {};
    Limb last = 0;
    for (unsigned k = 0; k < entries; ++k) {
        const Limb mask = MaskIfZero(index ^ k);
        const Pair masks = {mask, mask};
VORN_UNROLL
        for (unsigned i = 0; i < kPairs; ++i) {
            Pair entry;
            __builtin_memcpy(&entry, &table[k][2 * i], sizeof entry);
            sum[i] |= entry & masks;
        }
        if constexpr (L % 2 == 1) last |= table[k][L - 1] & mask;
    }
    for (unsigned i = 0; i < kPairs; ++i) __builtin_memcpy(&r[2 * i], &sum[i], sizeof sum[i]);
    if constexpr (L % 2 == 1) r[L - 1] = last;
}

// A column sum of products in three limbs. Ops gives the 64 x 64 -> 128-bit
// product, Ops::MulWide(x, y, &high) -> low. Every carry goes through
// AddCarry, also into the top limb, so that the compiler keeps it in the flag.
template <class Ops>
struct Column {
    Limb w0 = 0, w1 = 0, w2 = 0;

    VORN_INLINE void Add(Limb x, Limb y) {
        Limb high;
        const Limb low = Ops::MulWide(x, y, &high);
        Add(low, high, 0);
    }
    VORN_INLINE void Add(Limb low, Limb high, Limb top) {
        unsigned char carry = AddCarry(0, w0, low, &w0);
        carry = AddCarry(carry, w1, high, &w1);
        AddCarry(carry, w2, top, &w2);
    }
    VORN_INLINE void Add(const Column& o) { Add(o.w0, o.w1, o.w2); }
    VORN_INLINE void AddTwice(const Column& o) { // sums of cross products stay below 2^191
        Add(o.w0 << 1, o.w1 << 1 | o.w0 >> 63, o.w2 << 1 | o.w1 >> 63);
    }
    VORN_INLINE Limb Shift() {
        const Limb low = w0;
        w0 = w1;
        w1 = w2;
        w2 = 0;
        return low;
    }
};

// Montgomery's product and square by product scanning: column by column, the
// reduction multiples q of the low columns made as the columns are summed.
// The products of the operands and those of the reduction go to two column
// sums, two independent carry chains, joined once per column.
template <class Ops, unsigned L>
struct ProductScanning {
    // r = x * y * 2^(-64L) mod n, below n, for x * y < n * 2^(64L) (x, y < n;
    // or x < 2^(64L) and y < n). r may be x or y; q is L limbs of the scratch.
    static VORN_KERNEL void Mul(Limb* r, const Limb* x, const Limb* y, const Modulus<L>& m, Limb* scratch) {
        Limb* q = scratch;
        Column<Ops> a;
VORN_UNROLL
        for (unsigned i = 0; i < L; ++i) {
            Column<Ops> b;
VORN_UNROLL
            for (unsigned j = 0; j < i; ++j) {
                a.Add(x[j], y[i - j]);
                b.Add(q[j], m.n[i - j]);
            }
            a.Add(x[i], y[0]);
            a.Add(b);
            q[i] = a.w0 * m.n0;
            a.Add(q[i], m.n[0]); // the column's low limb becomes 0
            a.Shift();
        }
VORN_UNROLL
        for (unsigned i = L; i < 2 * L - 1; ++i) {
            Column<Ops> b;
VORN_UNROLL
            for (unsigned j = i - L + 1; j < L; ++j) {
                a.Add(x[j], y[i - j]);
                b.Add(q[j], m.n[i - j]);
            }
            a.Add(b);
            r[i - L] = a.Shift(); // x and y are no longer read at i - L
        }
        r[L - 1] = a.Shift();
        // (x y + q n) / 2^(64L) < 2n: one subtraction at most
        SubtractIfNotBelow<L>(r, r, a.w0, m.n);
    }

    // x = x * x * 2^(-64L) mod n: as Mul, each product of two different limbs
    // summed once and doubled; 2L limbs of the scratch.
    static VORN_KERNEL void Sqr(Limb* x, const Modulus<L>& m, Limb* scratch) {
        Limb* q = scratch;
        Limb* r = scratch + L;
        Column<Ops> a;
VORN_UNROLL
        for (unsigned i = 0; i < 2 * L - 1; ++i) {
            const unsigned low = i < L ? 0 : i - L + 1;
            Column<Ops> cross, b;
VORN_UNROLL
            for (unsigned j = low; j < i - j; ++j) cross.Add(x[j], x[i - j]);
VORN_UNROLL
            for (unsigned j = low; j < (i < L ? i : L); ++j) b.Add(q[j], m.n[i - j]);
            if (i % 2 == 0) a.Add(x[i / 2], x[i / 2]);
            a.AddTwice(cross);
            a.Add(b);
            if (i < L) {
                q[i] = a.w0 * m.n0;
                a.Add(q[i], m.n[0]);
                a.Shift();
            } else {
                r[i - L] = a.Shift();
            }
        }
        r[L - 1] = a.Shift();
        SubtractIfNotBelow<L>(x, r, a.w0, m.n);
    }
};

// x = 2^(64L) mod n, the Montgomery form of 1, for an odd n > 1 whose length
// may be secret. Where the top bit of the top limb is set (as the search
// range sets it in every candidate of a full-width prime, and as it is in a
// full-width modulus), 2^(64L) - n is below n and is the answer; only that
// bit is looked at. Otherwise 64L doublings from 1.
template <unsigned L>
void MontOneSecret(Limb* x, const Modulus<L>& m) {
    // The bit on its own in a register: a sign test of the whole limb would
    // look at the other bits too (and memcheck would say so).
    if (Opaque(m.n[L - 1] >> 63) != 0) {
        unsigned char borrow = 0;
        for (unsigned i = 0; i < L; ++i) borrow = SubBorrow(borrow, 0, m.n[i], &x[i]);
        return;
    }
    for (unsigned i = 0; i < L; ++i) x[i] = i == 0 ? 1 : 0;
    for (unsigned i = 0; i < 64 * L; ++i) Double<L>(x, x, m.n);
}

// The same for a public n: an odd n > 1 of k bits is no power of 2, so
// 2^(k-1) < n; doublings from there reach 2^(64L).
template <unsigned L>
void MontOnePublic(Limb* x, const Modulus<L>& m) {
    unsigned top = L - 1;
    while (m.n[top] == 0) --top; // n > 1
    const unsigned k = 64 * top + 64 - static_cast<unsigned>(__builtin_clzll(m.n[top]));
    for (unsigned i = 0; i < L; ++i) x[i] = 0;
    x[(k - 1) / 64] = Limb{1} << ((k - 1) % 64);
    for (unsigned i = k - 1; i < 64 * L; ++i) Double<L>(x, x, m.n);
}

inline bool ExponentBit(const BigDigit* c, unsigned i) { return (c[i / 32] >> (i % 32)) & 1; }

// `width` (<= 32) bits of c from bit `low` on, c of `digits` digits; only the
// positions are used to choose what is read, never the values.
inline Limb ExponentBits(const BigDigit* c, BigCount digits, unsigned low, unsigned width) {
    const unsigned i = low / 32;
    const unsigned shift = low % 32;
    std::uint64_t bits = c[i];
    if (i + 1 < digits) bits |= std::uint64_t{c[i + 1]} << 32;
    return (bits >> shift) & ((std::uint64_t{1} << width) - 1);
}

// x = 2^e in Montgomery form, e public of eDigits significant digits (e > 0):
// one squaring per bit and a doubling for every set bit, from the top.
template <template <unsigned> class Arith, unsigned L>
void MontPowerOfTwo(Limb* x, const Limb* two, const BigDigit* e, BigCount eDigits, const Modulus<L>& m, Limb* t) {
    const unsigned bits = 32 * (eDigits - 1) + Big_DigitBits(e[eDigits - 1]);
    Copy<L>(x, two); // the top bit
    for (unsigned i = bits - 1; i-- > 0;) {
        Arith<L>::Sqr(x, m, t);
        if (ExponentBit(e, i)) Double<L>(x, x, m.n);
    }
}

// rr = 2^(128L) mod n, which converts into Montgomery form, from one = 2^(64L)
// mod n: 2^(64L) in Montgomery form, reached from 2 by the public exponent 64L.
template <template <unsigned> class Arith, unsigned L>
void MontSquareOfOne(Limb* rr, const Limb* one, const Modulus<L>& m, Limb* t) {
    Limb two[L];
    Double<L>(two, one, m.n);
    const BigDigit rBits[1] = {64 * L};
    MontPowerOfTwo<Arith, L>(rr, two, rBits, 1, m, t);
    Wipe(two, sizeof two);
}

// An arithmetic may keep x, the modulus and the operand in a block of the
// scratch across the squarings and the product of the windows
// (kHasBlock): BlockStart(block, x, m) puts them there, BlockSqr(block, m)
// squares x in it, BlockMul(block, m) multiplies x by the operand that
// BlockOperand(block) points to; x is the block's first L limbs.
template <class A>
concept HasBlock = requires { requires A::kHasBlock; };

// An arithmetic may read the table of powers its own way (kHasGather):
// GatherEntry(r, table, entries, index) under Gather's terms.
template <class A>
concept HasGather = requires { requires A::kHasGather; };

template <template <unsigned> class Arith, unsigned L>
VORN_INLINE void GatherPower(Limb* r, const Limb (*table)[L], unsigned entries, Limb index) {
    if constexpr (HasGather<Arith<L>>) {
        Arith<L>::GatherEntry(r, table, entries, index);
    } else {
        Gather<L>(r, table, entries, index);
    }
}

// Window widths of the secret exponentiation: squarings plus multiplications
// plus the table's build and its full reads, least for the size.
inline unsigned SecretWindowBits(unsigned exponentBits) {
    if (exponentBits > 768) return 5;
    if (exponentBits > 160) return 4;
    if (exponentBits > 48) return 3;
    return 1;
}

// a = b^c mod d in dn digits, b < d, d odd above 1 of dn digits (L limbs), c
// of cn digits, all of them secret: fixed windows over the powers b^0 ..
// b^(2^w - 1), each window's power gathered from the whole table, every bit of
// the cn digits taken, leading zeros too.
template <template <unsigned> class Arith, unsigned L>
void ModExpSecret(BigDigit* a, BigCount dn, const BigDigit* b, const BigDigit* c, BigCount cn, const BigDigit* d) {
    struct {
        Modulus<L> m;
        Limb rr[L], x[L], power[L], t[ScratchLimbs(L)];
        Limb table[kMaxSecretPowers][L];
    } w;
    SetModulus<L>(&w.m, d, dn);
    const unsigned bits = 32 * cn;
    const unsigned window = SecretWindowBits(bits);
    const unsigned entries = 1u << window;

    MontOneSecret<L>(w.table[0], w.m);
    MontSquareOfOne<Arith, L>(w.rr, w.table[0], w.m, w.t);
    ToLimbs(w.x, L, b, dn);
    Arith<L>::Mul(w.table[1], w.x, w.rr, w.m, w.t);
    for (unsigned k = 2; k < entries; ++k) Arith<L>::Mul(w.table[k], w.table[k - 1], w.table[1], w.m, w.t);

    if (bits == 0) {
        Copy<L>(w.x, w.table[0]);
    } else {
        const unsigned windows = (bits + window - 1) / window;
        unsigned low = (windows - 1) * window; // the top window may be narrower
        GatherPower<Arith, L>(w.x, w.table, entries, ExponentBits(c, cn, low, bits - low));
        if constexpr (HasBlock<Arith<L>>) {
            Limb* block = w.t;
            Arith<L>::BlockStart(block, w.x, w.m);
            while (low > 0) {
                low -= window;
                for (unsigned k = 0; k < window; ++k) Arith<L>::BlockSqr(block, w.m);
                GatherPower<Arith, L>(Arith<L>::BlockOperand(block), w.table, entries, ExponentBits(c, cn, low, window));
                Arith<L>::BlockMul(block, w.m);
            }
            Copy<L>(w.x, block);
        } else {
            while (low > 0) {
                low -= window;
                for (unsigned k = 0; k < window; ++k) Arith<L>::Sqr(w.x, w.m, w.t);
                GatherPower<Arith, L>(w.power, w.table, entries, ExponentBits(c, cn, low, window));
                Arith<L>::Mul(w.x, w.x, w.power, w.m, w.t);
            }
        }
    }

    // Out of Montgomery form: x * 1 * 2^(-64L).
    for (unsigned i = 0; i < L; ++i) w.rr[i] = i == 0 ? 1 : 0;
    Arith<L>::Mul(w.x, w.x, w.rr, w.m, w.t);
    FromLimbs(a, dn, w.x, L);
    Wipe(&w, sizeof w);
}

// 1 when 2^a mod a = 2, else 0, for an odd a of n digits (L limbs), secret:
// per bit of all n digits a squaring and a doubling, the doubled value kept
// by a mask when the bit is set. a = 1 (where the Montgomery values mean
// nothing) gives 0, as 2^1 mod 1 = 0.
template <template <unsigned> class Arith, unsigned L>
int FermatSecret(const BigDigit* a, BigCount n) {
    struct {
        Modulus<L> m;
        Limb two[L], x[L], doubled[L], t[ScratchLimbs(L)];
    } w;
    SetModulus<L>(&w.m, a, n);
    MontOneSecret<L>(w.x, w.m);
    Double<L>(w.two, w.x, w.m.n);
    for (unsigned i = 32 * n; i-- > 0;) {
        Arith<L>::Sqr(w.x, w.m, w.t);
        Double<L>(w.doubled, w.x, w.m.n);
        Select<L>(w.x, w.doubled, Opaque(0 - Limb{ExponentBit(a, i)}));
    }
    Limb differ = 0;
    Limb aboveOne = w.m.n[0] ^ 1;
    for (unsigned i = 0; i < L; ++i) {
        differ |= w.x[i] ^ w.two[i];
        if (i > 0) aboveOne |= w.m.n[i];
    }
    const Limb passes = MaskIfZero(differ) & ~MaskIfZero(aboveOne);
    Wipe(&w, sizeof w);
    return static_cast<int>(passes & 1);
}

// Window widths of the public exponentiation, least squarings plus multiplications.
inline unsigned PublicWindowBits(unsigned exponentBits) {
    if (exponentBits > 671) return 6;
    if (exponentBits > 239) return 5;
    if (exponentBits > 79) return 4;
    if (exponentBits > 23) return 3;
    return 1;
}

// a = b^c mod d for a public exponent: left-to-right sliding windows over the
// odd powers of b; b < d, d odd above 1 with dd significant digits, c of
// cDigits > 0 significant digits.
template <template <unsigned> class Arith, unsigned L>
void ModExpPublic(BigDigit* a, BigCount dn, const BigDigit* b, const BigDigit* c, BigCount cDigits, const BigDigit* d,
                  BigCount dd) {
    struct {
        Modulus<L> m;
        Limb rr[L], x[L], t[ScratchLimbs(L)];
        Limb powers[kMaxOddPowers][L];
    } w;
    SetModulus<L>(&w.m, d, dd);
    MontOnePublic<L>(w.x, w.m);
    MontSquareOfOne<Arith, L>(w.rr, w.x, w.m, w.t);

    ToLimbs(w.x, L, b, dd);
    Arith<L>::Mul(w.powers[0], w.x, w.rr, w.m, w.t);
    const unsigned bits = 32 * (cDigits - 1) + Big_DigitBits(c[cDigits - 1]);
    const unsigned window = PublicWindowBits(bits);
    const unsigned oddPowers = 1u << (window - 1);
    if (oddPowers > 1) {
        Copy<L>(w.x, w.powers[0]);
        Arith<L>::Sqr(w.x, w.m, w.t); // b^2
        for (unsigned k = 1; k < oddPowers; ++k) Arith<L>::Mul(w.powers[k], w.powers[k - 1], w.x, w.m, w.t);
    }

    bool first = true;
    for (int i = static_cast<int>(bits) - 1; i >= 0;) {
        if (!ExponentBit(c, static_cast<unsigned>(i))) {
            Arith<L>::Sqr(w.x, w.m, w.t); // never first: the top bit is set
            --i;
            continue;
        }
        int j = i - static_cast<int>(window) + 1;
        if (j < 0) j = 0;
        while (!ExponentBit(c, static_cast<unsigned>(j))) ++j;
        unsigned value = 0;
        for (int k = i; k >= j; --k) value = value << 1 | (ExponentBit(c, static_cast<unsigned>(k)) ? 1 : 0);
        const Limb* power = w.powers[value >> 1];
        if (first) {
            Copy<L>(w.x, power);
            first = false;
        } else {
            for (int k = i; k >= j; --k) Arith<L>::Sqr(w.x, w.m, w.t);
            Arith<L>::Mul(w.x, w.x, power, w.m, w.t);
        }
        i = j - 1;
    }

    for (unsigned i = 0; i < L; ++i) w.rr[i] = i == 0 ? 1 : 0;
    Arith<L>::Mul(w.x, w.x, w.rr, w.m, w.t);
    FromLimbs(a, dn, w.x, L);
    Wipe(&w, sizeof w);
}

template <template <unsigned> class Arith, std::size_t... I>
constexpr MontKernels MakeKernels(std::index_sequence<I...>) {
    return MontKernels{{&ModExpSecret<Arith, I + 1>...}, {&ModExpPublic<Arith, I + 1>...}, {&FermatSecret<Arith, I + 1>...}};
}

// The kernels of every limb count from 1 to kMaxLimbs, indexed by the count less one.
template <template <unsigned> class Arith>
constexpr MontKernels MakeKernels() {
    return MakeKernels<Arith>(std::make_index_sequence<kMaxLimbs>());
}

} // namespace
} // namespace vorn
