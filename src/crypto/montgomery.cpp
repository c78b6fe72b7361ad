#include "crypto/montgomery.h"

#include <array>
#include <cstddef>
#include <utility>

#include "crypto/secure_wipe.h"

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

using Limb = std::uint64_t;
using Wide = unsigned __int128;

constexpr unsigned kMaxLimbs = (kMaxDigits + 1) / 2;
constexpr unsigned kMaxWindowBits = 6;
constexpr unsigned kMaxOddPowers = 1u << (kMaxWindowBits - 1); // b, b^3, ..., b^63

inline Limb Low(Wide x) { return static_cast<Limb>(x); }
inline Limb High(Wide x) { return static_cast<Limb>(x >> 64); }

// Limb i holds digits 2i and 2i + 1; digits from `digits` on count as zero.
void ToLimbs(Limb* x, unsigned limbs, const BigDigit* a, BigCount digits) {
    for (unsigned i = 0; i < limbs; ++i) {
        const Limb low = 2 * i < digits ? a[2 * i] : 0;
        const Limb high = 2 * i + 1 < digits ? a[2 * i + 1] : 0;
        x[i] = low | high << 32;
    }
}

void FromLimbs(BigDigit* a, BigCount n, const Limb* x, unsigned limbs) {
    for (BigCount i = 0; i < n; ++i) {
        a[i] = i / 2 < limbs ? static_cast<BigDigit>(x[i / 2] >> (32 * (i % 2))) : 0;
    }
}

// -m^-1 mod 2^64 for an odd m. m is its own inverse modulo 8, and every
// Newton step doubles the number of correct low bits: 3, 6, 12, 24, 48, 96.
Limb NegatedInverse(Limb m) {
    Limb x = m;
    for (int i = 0; i < 5; ++i) x *= 2 - m * x;
    return 0 - x;
}

inline bool ExponentBit(const BigDigit* c, unsigned i) { return (c[i / 32] >> (i % 32)) & 1; }

// Window widths that minimise squarings plus multiplications for the size.
unsigned WindowBits(unsigned exponentBits) {
    if (exponentBits > 671) return 6;
    if (exponentBits > 239) return 5;
    if (exponentBits > 79) return 4;
    if (exponentBits > 23) return 3;
    return 1;
}

template <unsigned L>
struct Modulus {
    Limb n[L];
    Limb n0; // -n^-1 mod 2^64
};

// r = x + top * 2^(64L) - n when that is not negative, else x; for values
// below 2n, so that the result is below n. A first pass finds out whether to
// subtract, the second subtracts n or 0, so that no branch depends on the
// value and no copy of it is left on the stack. r may be x.
template <unsigned L>
inline void SubtractIfNotBelow(Limb* r, const Limb* x, Limb top, const Limb* n) {
    Limb borrow = 0;
VORN_UNROLL
    for (unsigned i = 0; i < L; ++i) borrow = High(Wide{x[i]} - n[i] - borrow) & 1;
    const Limb keep = 0 - (top | (borrow ^ 1)); // all ones: subtract
    borrow = 0;
VORN_UNROLL
    for (unsigned i = 0; i < L; ++i) {
        const Wide d = Wide{x[i]} - (n[i] & keep) - borrow;
        r[i] = Low(d);
        borrow = High(d) & 1;
    }
}

// Product scanning: the products of one column are summed in a three-limb
// accumulator (acc, and over it `over`) before its low limb leaves.
struct Accumulator {
    Wide acc = 0;
    Limb over = 0;

    inline void Add(Limb x, Limb y) {
        const Wide p = Wide{x} * y;
        acc += p;
        over += acc < p ? 1 : 0;
    }
    inline Limb Shift() {
        const Limb low = Low(acc);
        acc = acc >> 64 | Wide{over} << 64;
        over = 0;
        return low;
    }
};

// r = x * y * 2^(-64L) mod n, below n, for x, y < n (Montgomery's product in
// product-scanning form: the reduction multiples q of the low columns are made
// as the columns are summed). r may be x or y; q is L limbs of scratch.
template <unsigned L>
inline void MontMul(Limb* r, const Limb* x, const Limb* y, const Modulus<L>& m, Limb* q) {
    Accumulator a;
VORN_UNROLL
    for (unsigned i = 0; i < L; ++i) {
VORN_UNROLL
        for (unsigned j = 0; j < i; ++j) {
            a.Add(x[j], y[i - j]);
            a.Add(q[j], m.n[i - j]);
        }
        a.Add(x[i], y[0]);
        q[i] = Low(a.acc) * m.n0;
        a.Add(q[i], m.n[0]); // the column's low limb becomes 0
        a.Shift();
    }
VORN_UNROLL
    for (unsigned i = L; i < 2 * L; ++i) {
VORN_UNROLL
        for (unsigned j = i - L + 1; j < L; ++j) {
            a.Add(x[j], y[i - j]);
            a.Add(q[j], m.n[i - j]);
        }
        r[i - L] = a.Shift(); // x and y are no longer read at i - L
    }
    // (x y + q n) / 2^(64L) < 2n: one subtraction at most
    SubtractIfNotBelow<L>(r, r, Low(a.acc), m.n);
}

// x = x * x * 2^(-64L) mod n: as MontMul, each product of two different limbs
// summed once and doubled. The scratch t holds 2L limbs.
template <unsigned L>
inline void MontSqr(Limb* x, const Modulus<L>& m, Limb* t) {
    Limb* q = t;
    Limb* r = t + L;
    Accumulator a;
VORN_UNROLL
    for (unsigned i = 0; i < 2 * L - 1; ++i) {
        const unsigned low = i < L ? 0 : i - L + 1;
        Accumulator cross;
VORN_UNROLL
        for (unsigned j = low; j < i - j; ++j) cross.Add(x[j], x[i - j]);
        // a += 2 cross
        const Wide doubled = cross.acc << 1;
        const Limb doubledOver = cross.over << 1 | High(cross.acc) >> 63;
        a.acc += doubled;
        a.over += doubledOver + (a.acc < doubled ? 1 : 0);
        if (i % 2 == 0) a.Add(x[i / 2], x[i / 2]);
VORN_UNROLL
        for (unsigned j = low; j < (i < L ? i : L); ++j) a.Add(q[j], m.n[i - j]);
        if (i < L) {
            q[i] = Low(a.acc) * m.n0;
            a.Add(q[i], m.n[0]);
            a.Shift();
        } else {
            r[i - L] = a.Shift();
        }
    }
    r[L - 1] = a.Shift();
    SubtractIfNotBelow<L>(x, r, Low(a.acc), m.n);
}

// r = 2x mod n for x < n.
template <unsigned L>
inline void Double(Limb* r, const Limb* x, const Limb* n) {
    Limb top = 0;
VORN_UNROLL
    for (unsigned i = 0; i < L; ++i) {
        const Limb limb = x[i];
        r[i] = limb << 1 | top;
        top = limb >> 63;
    }
    SubtractIfNotBelow<L>(r, r, top, n);
}

// x = 2^(64L) mod n, the Montgomery form of 1. An odd n > 1 of k bits is no
// power of 2, so 2^(k-1) < n; doublings from there reach 2^(64L).
template <unsigned L>
void MontOne(Limb* x, const Modulus<L>& m) {
    const unsigned k = 64 * L - static_cast<unsigned>(__builtin_clzll(m.n[L - 1]));
    for (unsigned i = 0; i < L; ++i) x[i] = 0;
    x[(k - 1) / 64] = Limb{1} << ((k - 1) % 64);
    for (unsigned i = k - 1; i < 64 * L; ++i) Double<L>(x, x, m.n);
}

// x = 2^e in Montgomery form, e of eDigits significant digits (e > 0): one
// squaring per bit and a doubling for every set bit, from the top.
template <unsigned L>
void MontPowerOfTwo(Limb* x, const Limb* two, const BigDigit* e, BigCount eDigits, const Modulus<L>& m, Limb* t) {
    const unsigned bits = 32 * (eDigits - 1) + Big_DigitBits(e[eDigits - 1]);
    for (unsigned i = 0; i < L; ++i) x[i] = two[i]; // the top bit
    for (unsigned i = bits - 1; i-- > 0;) {
        MontSqr<L>(x, m, t);
        if (ExponentBit(e, i)) Double<L>(x, x, m.n);
    }
}

template <unsigned L>
void SetModulus(Modulus<L>* m, const BigDigit* d, BigCount digits) {
    ToLimbs(m->n, L, d, digits);
    m->n0 = NegatedInverse(m->n[0]);
}

template <unsigned L>
int FermatBase2(const BigDigit* a, BigCount digits) {
    struct {
        Modulus<L> m;
        Limb two[L], x[L], t[2 * L];
    } w;
    SetModulus<L>(&w.m, a, digits);
    MontOne<L>(w.two, w.m);
    Double<L>(w.two, w.two, w.m.n);
    MontPowerOfTwo<L>(w.x, w.two, a, digits, w.m, w.t);
    Limb differ = 0;
    for (unsigned i = 0; i < L; ++i) differ |= w.x[i] ^ w.two[i];
    SecureWipe(&w, sizeof w);
    return differ == 0 ? 1 : 0;
}

// Left-to-right sliding windows over the odd powers of b in Montgomery form;
// b < d, d odd above 1 with dd significant digits, c of cDigits > 0.
template <unsigned L>
void ModExp(BigDigit* a, BigCount dn, const BigDigit* b, const BigDigit* c, BigCount cDigits, const BigDigit* d,
            BigCount dd) {
    struct {
        Modulus<L> m;
        Limb rr[L], x[L], t[2 * L];
        Limb powers[kMaxOddPowers][L];
    } w;
    SetModulus<L>(&w.m, d, dd);
    // 2^(128L) mod n converts into Montgomery form: 2^(64L) there.
    const BigDigit rBits[1] = {64 * L};
    MontOne<L>(w.x, w.m);
    Double<L>(w.x, w.x, w.m.n);
    MontPowerOfTwo<L>(w.rr, w.x, rBits, 1, w.m, w.t);

    ToLimbs(w.x, L, b, dd);
    MontMul<L>(w.powers[0], w.x, w.rr, w.m, w.t);
    const unsigned bits = 32 * (cDigits - 1) + Big_DigitBits(c[cDigits - 1]);
    const unsigned window = WindowBits(bits);
    const unsigned oddPowers = 1u << (window - 1);
    if (oddPowers > 1) {
        for (unsigned i = 0; i < L; ++i) w.x[i] = w.powers[0][i];
        MontSqr<L>(w.x, w.m, w.t); // b^2
        for (unsigned k = 1; k < oddPowers; ++k) MontMul<L>(w.powers[k], w.powers[k - 1], w.x, w.m, w.t);
    }

    bool first = true;
    for (int i = static_cast<int>(bits) - 1; i >= 0;) {
        if (!ExponentBit(c, static_cast<unsigned>(i))) {
            MontSqr<L>(w.x, w.m, w.t); // never first: the top bit is set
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
            for (unsigned k = 0; k < L; ++k) w.x[k] = power[k];
            first = false;
        } else {
            for (int k = i; k >= j; --k) MontSqr<L>(w.x, w.m, w.t);
            MontMul<L>(w.x, w.x, power, w.m, w.t);
        }
        i = j - 1;
    }

    // Out of Montgomery form: x * 1 * 2^(-64L).
    for (unsigned i = 0; i < L; ++i) w.rr[i] = i == 0 ? 1 : 0;
    MontMul<L>(w.x, w.x, w.rr, w.m, w.t);
    FromLimbs(a, dn, w.x, L);
    SecureWipe(&w, sizeof w);
}

using ModExpFunction = void (*)(BigDigit*, BigCount, const BigDigit*, const BigDigit*, BigCount, const BigDigit*,
                                BigCount);
using FermatFunction = int (*)(const BigDigit*, BigCount);

template <std::size_t... I>
constexpr std::array<ModExpFunction, sizeof...(I)> ModExpTable(std::index_sequence<I...>) {
    return {&ModExp<I + 1>...};
}
template <std::size_t... I>
constexpr std::array<FermatFunction, sizeof...(I)> FermatTable(std::index_sequence<I...>) {
    return {&FermatBase2<I + 1>...};
}

// Indexed by the limb count less one.
constexpr auto kModExp = ModExpTable(std::make_index_sequence<kMaxLimbs>());
constexpr auto kFermat = FermatTable(std::make_index_sequence<kMaxLimbs>());

} // namespace

void Mont_ModExp(BigDigit* a, const BigDigit* b, const BigDigit* c, BigCount cn, const BigDigit* d, BigCount dn) {
    const BigCount dd = Big_Digits(d, dn);
    const BigCount cDigits = Big_Digits(c, cn);
    if (cDigits == 0) { // 1 < d
        Big_AssignZero(a, dn);
        a[0] = 1;
        return;
    }
    BigDigit reduced[kMaxDigits];
    const bool reduce = Big_Compare(b, d, dn) >= 0;
    if (reduce) Big_Mod(reduced, b, dn, d, dn);
    kModExp[(dd + 1) / 2 - 1](a, dn, reduce ? reduced : b, c, cDigits, d, dd);
    if (reduce) SecureWipe(reduced, dn * sizeof(BigDigit));
}

int Mont_FermatBase2(const BigDigit* a, BigCount n) {
    const BigCount digits = Big_Digits(a, n);
    return kFermat[(digits + 1) / 2 - 1](a, digits);
}

} // namespace vorn
