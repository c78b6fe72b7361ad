#include "crypto/big_number.h"

#include <cstring>

#include "crypto/montgomery.h"
#include "platform/secure_wipe.h"

namespace vorn {
namespace {

constexpr BigCount kProductDigits = 2 * kMaxDigits;      // a full product
constexpr BigCount kDividendDigits = 2 * kMaxDigits + 1; // the working dividend of a division

inline void WipeDigits(BigDigit* a, BigCount n) { SecureWipe(a, n * sizeof(BigDigit)); }

inline bool IsOne(const BigDigit* a, BigCount n) { return n > 0 && a[0] == 1 && Big_Digits(a + 1, n - 1) == 0; }

// The value, opaque to the optimiser, so that a mask made from a secret
// stays a mask and does not become a branch.
inline std::uint64_t Opaque(std::uint64_t x) {
    __asm__("" : "+r"(x));
    return x;
}

// All ones when x >= y, else 0, for x, y below 2^63.
inline std::uint64_t MaskIfNotBelow(std::uint64_t x, std::uint64_t y) { return Opaque(((x - y) >> 63) - 1); }

// x mod m for a public m > 0 and any x below 2^64: the quotient from the
// reciprocal is at most 2 short, and two masked subtractions make up for it.
struct DigitModulus {
    std::uint64_t m, reciprocal; // floor((2^64 - 1) / m)
};

inline DigitModulus MakeDigitModulus(BigDigit m) { return {m, ~std::uint64_t{0} / m}; }

inline std::uint64_t ModWord(std::uint64_t x, const DigitModulus& d) {
    const std::uint64_t q = static_cast<std::uint64_t>((static_cast<unsigned __int128>(x) * d.reciprocal) >> 64);
    std::uint64_t r = x - q * d.m; // below 3m < 2^34
    r -= d.m & MaskIfNotBelow(r, d.m);
    r -= d.m & MaskIfNotBelow(r, d.m);
    return r;
}

} // namespace

void Big_Decode(BigDigit* a, BigCount n, const std::uint8_t* bytes, std::uint32_t length) {
    std::int64_t j = static_cast<std::int64_t>(length) - 1; // next byte, from the last one back
    BigCount i = 0;
    for (; i < n && j >= 0; ++i) {
        BigDigit digit = 0;
        for (unsigned shift = 0; shift < 32 && j >= 0; shift += 8, --j) {
            digit |= static_cast<BigDigit>(bytes[j]) << shift;
        }
        a[i] = digit;
    }
    for (; i < n; ++i) a[i] = 0;
}

void Big_Encode(std::uint8_t* bytes, std::uint32_t length, const BigDigit* a, BigCount n) {
    std::int64_t j = static_cast<std::int64_t>(length) - 1;
    for (BigCount i = 0; i < n && j >= 0; ++i) {
        const BigDigit digit = a[i];
        for (unsigned shift = 0; shift < 32 && j >= 0; shift += 8, --j) {
            bytes[j] = static_cast<std::uint8_t>(digit >> shift);
        }
    }
    for (; j >= 0; --j) bytes[j] = 0;
}

void Big_Assign(BigDigit* a, const BigDigit* b, BigCount n) {
    if (a != b && n != 0) std::memmove(a, b, n * sizeof(BigDigit));
}

void Big_AssignZero(BigDigit* a, BigCount n) {
    if (n != 0) std::memset(a, 0, n * sizeof(BigDigit));
}

void Big_AssignPow2(BigDigit* a, unsigned k, BigCount n) {
    Big_AssignZero(a, n);
    if (k < 32u * n) a[k / 32] = BigDigit{1} << (k % 32);
}

BigDigit Big_Add(BigDigit* a, const BigDigit* b, const BigDigit* c, BigCount n) {
    std::uint64_t carry = 0;
    for (BigCount i = 0; i < n; ++i) {
        const std::uint64_t sum = std::uint64_t{b[i]} + c[i] + carry;
        a[i] = static_cast<BigDigit>(sum);
        carry = sum >> 32;
    }
    return static_cast<BigDigit>(carry);
}

BigDigit Big_Sub(BigDigit* a, const BigDigit* b, const BigDigit* c, BigCount n) {
    BigDigit borrow = 0;
    for (BigCount i = 0; i < n; ++i) {
        const std::uint64_t diff = std::uint64_t{b[i]} - c[i] - borrow;
        a[i] = static_cast<BigDigit>(diff);
        borrow = static_cast<BigDigit>(diff >> 63);
    }
    return borrow;
}

BigDigit Big_ShiftLeft(BigDigit* a, const BigDigit* b, unsigned s, BigCount n) {
    if (s >= 32) return 0;
    if (s == 0) {
        Big_Assign(a, b, n);
        return 0;
    }
    BigDigit carry = 0;
    for (BigCount i = 0; i < n; ++i) {
        const BigDigit digit = b[i];
        a[i] = (digit << s) | carry;
        carry = digit >> (32 - s);
    }
    return carry;
}

BigDigit Big_ShiftRight(BigDigit* a, const BigDigit* b, unsigned s, BigCount n) {
    if (s >= 32) return 0;
    if (s == 0) {
        Big_Assign(a, b, n);
        return 0;
    }
    BigDigit carry = 0;
    for (BigCount i = n; i-- > 0;) {
        const BigDigit digit = b[i];
        a[i] = (digit >> s) | carry;
        carry = digit << (32 - s);
    }
    return carry;
}

int Big_Compare(const BigDigit* a, const BigDigit* b, BigCount n) {
    for (BigCount i = n; i-- > 0;) {
        if (a[i] > b[i]) return 1;
        if (a[i] < b[i]) return -1;
    }
    return 0;
}

int Big_IsZero(const BigDigit* a, BigCount n) { return Big_Digits(a, n) == 0 ? 1 : 0; }

BigCount Big_Digits(const BigDigit* a, BigCount n) {
    while (n > 0 && a[n - 1] == 0) --n;
    return n;
}

unsigned Big_DigitBits(BigDigit x) { return x == 0 ? 0 : 32 - static_cast<unsigned>(__builtin_clz(x)); }

void Big_DigitMul(BigDigit out[2], BigDigit x, BigDigit y) {
    const std::uint64_t product = std::uint64_t{x} * y;
    out[0] = static_cast<BigDigit>(product);
    out[1] = static_cast<BigDigit>(product >> 32);
}

void Big_DigitDiv(BigDigit* q, const BigDigit b[2], BigDigit c) {
    const std::uint64_t dividend = (std::uint64_t{b[1]} << 32) | b[0];
    *q = static_cast<BigDigit>(dividend / c);
}

BigDigit Big_AddDigitMul(BigDigit* a, const BigDigit* b, BigDigit c, const BigDigit* d, BigCount n) {
    if (c == 0) {
        Big_Assign(a, b, n);
        return 0;
    }
    std::uint64_t carry = 0;
    for (BigCount i = 0; i < n; ++i) {
        const std::uint64_t t = std::uint64_t{c} * d[i] + b[i] + carry; // never above 2^64 - 1
        a[i] = static_cast<BigDigit>(t);
        carry = t >> 32;
    }
    return static_cast<BigDigit>(carry);
}

BigDigit Big_SubDigitMul(BigDigit* a, const BigDigit* b, BigDigit c, const BigDigit* d, BigCount n) {
    if (c == 0) {
        Big_Assign(a, b, n);
        return 0;
    }
    // Two short carry chains instead of one long one: the high halves of the
    // products, and the borrow bit of the subtraction. Their sum is the borrow out.
    std::uint64_t productHigh = 0;
    std::uint64_t borrowBit = 0;
    for (BigCount i = 0; i < n; ++i) {
        const std::uint64_t product = std::uint64_t{c} * d[i] + productHigh;
        productHigh = product >> 32;
        const std::uint64_t diff = std::uint64_t{b[i]} - static_cast<BigDigit>(product) - borrowBit;
        a[i] = static_cast<BigDigit>(diff);
        borrowBit = diff >> 63;
    }
    return static_cast<BigDigit>(productHigh + borrowBit);
}

void Big_Mul(BigDigit* a, const BigDigit* b, const BigDigit* c, BigCount n) {
    BigDigit t[kProductDigits];
    Big_AssignZero(t, 2 * n);
    for (BigCount i = 0; i < n; ++i) {
        const std::uint64_t bi = b[i];
        std::uint64_t carry = 0;
        for (BigCount j = 0; j < n; ++j) {
            const std::uint64_t s = bi * c[j] + t[i + j] + carry; // never above 2^64 - 1
            t[i + j] = static_cast<BigDigit>(s);
            carry = s >> 32;
        }
        t[i + n] = static_cast<BigDigit>(carry);
    }
    Big_Assign(a, t, 2 * n);
    WipeDigits(t, 2 * n);
}

// Normalised long division with under-estimated quotient digits: each digit
// is estimated from the top two working digits over (top divisor digit + 1),
// then corrected upwards by subtracting the divisor while the window is not
// below it.
void Big_DivMod(BigDigit* q, BigDigit* r, const BigDigit* c, BigCount cn, const BigDigit* d, BigCount dn) {
    const BigCount dd = Big_Digits(d, dn);
    if (dd == 0) return;
    const unsigned shift = 32 - Big_DigitBits(d[dd - 1]);

    BigDigit w[kDividendDigits];
    BigDigit divisor[kMaxDigits];
    const BigCount wUsed = cn + 1 > dd ? cn + 1 : dd;
    Big_AssignZero(w, wUsed);
    w[cn] = Big_ShiftLeft(w, c, shift, cn);
    Big_ShiftLeft(divisor, d, shift, dd);
    const BigDigit top = divisor[dd - 1];

    Big_AssignZero(q, cn);
    // Windows above the significant digits of w give quotient digits of 0 and
    // change nothing, so the loop starts at the highest window that can matter.
    const BigCount wDigits = Big_Digits(w, cn + 1);
    const std::int64_t start = static_cast<std::int64_t>(wDigits < cn ? wDigits : cn) - dd;
    for (std::int64_t i = start; i >= 0; --i) {
        BigDigit* window = w + i;
        BigDigit estimate;
        if (top == 0xFFFFFFFF) {
            estimate = window[dd];
        } else {
            Big_DigitDiv(&estimate, window + dd - 1, top + 1);
        }
        window[dd] -= Big_SubDigitMul(window, window, estimate, divisor, dd);
        while (window[dd] != 0 || Big_Compare(window, divisor, dd) >= 0) {
            ++estimate;
            window[dd] -= Big_Sub(window, window, divisor, dd);
        }
        q[i] = estimate;
    }

    Big_AssignZero(r, dn);
    Big_ShiftRight(r, w, shift, dd);
    WipeDigits(w, wUsed);
    WipeDigits(divisor, dd);
}

void Big_Mod(BigDigit* r, const BigDigit* c, BigCount cn, const BigDigit* d, BigCount dn) {
    BigDigit q[kProductDigits];
    Big_DivMod(q, r, c, cn, d, dn);
    WipeDigits(q, cn);
}

void Big_ModMul(BigDigit* a, const BigDigit* b, const BigDigit* c, const BigDigit* d, BigCount n) {
    BigDigit t[kProductDigits];
    Big_Mul(t, b, c, n);
    Big_Mod(a, t, 2 * n, d, n);
    WipeDigits(t, 2 * n);
}

// Left-to-right exponentiation in fixed 2-bit windows over b, b^2 and b^3.
void Big_ModExpFixedWindow(BigDigit* a, const BigDigit* b, const BigDigit* c, BigCount cn, const BigDigit* d, BigCount dn) {
    BigDigit powers[3][kMaxDigits] = {};
    BigDigit t[kMaxDigits];
    Big_Assign(powers[0], b, dn);
    Big_ModMul(powers[1], powers[0], powers[0], d, dn);
    Big_ModMul(powers[2], powers[1], powers[0], d, dn);
    Big_AssignZero(t, dn);
    t[0] = 1;

    const BigCount cDigits = Big_Digits(c, cn);
    for (BigCount i = cDigits; i-- > 0;) {
        BigDigit bits = c[i];
        unsigned groups = 16;
        if (i == cDigits - 1) {
            while ((bits >> 30) == 0) { // the top digit is nonzero, so this ends
                bits <<= 2;
                --groups;
            }
        }
        for (; groups > 0; --groups, bits <<= 2) {
            const unsigned s = bits >> 30;
            Big_ModMul(t, t, t, d, dn);
            Big_ModMul(t, t, t, d, dn);
            if (s != 0) Big_ModMul(t, t, powers[s - 1], d, dn);
        }
    }

    Big_Assign(a, t, dn);
    SecureWipe(powers, sizeof powers);
    WipeDigits(t, dn);
}

// Odd moduli above 1 go the Montgomery way, which gives the same values; for
// even moduli, and for 1 (where an exponent of 0 still gives 1), the fixed
// windows over Big_ModMul. Only the modulus, public, decides.
namespace {
bool IsMontgomeryModulus(const BigDigit* d, BigCount dn) {
    const BigCount dd = Big_Digits(d, dn);
    return dd > 0 && (d[0] & 1) != 0 && !(dd == 1 && d[0] == 1);
}
} // namespace

void Big_ModExp(BigDigit* a, const BigDigit* b, const BigDigit* c, BigCount cn, const BigDigit* d, BigCount dn) {
    if (IsMontgomeryModulus(d, dn)) {
        Mont_ModExp(a, b, c, cn, d, dn);
    } else {
        Big_ModExpFixedWindow(a, b, c, cn, d, dn);
    }
}

void Big_ModExpPublic(BigDigit* a, const BigDigit* b, const BigDigit* c, BigCount cn, const BigDigit* d,
                      BigCount dn) {
    if (IsMontgomeryModulus(d, dn)) {
        Mont_ModExpPublic(a, b, c, cn, d, dn);
    } else {
        Big_ModExpFixedWindow(a, b, c, cn, d, dn);
    }
}

void Big_ModSecret(BigDigit* r, const BigDigit* c, BigCount cn, const BigDigit* d, BigCount dn) {
    // w < d before each shift, so that 2w + 1 < 2d fits dn + 1 digits.
    BigDigit w[kMaxDigits + 1] = {};
    BigDigit s[kMaxDigits + 1];
    BigDigit divisor[kMaxDigits + 1];
    Big_Assign(divisor, d, dn);
    divisor[dn] = 0;
    for (BigCount i = cn; i-- > 0;) {
        for (unsigned bit = 32; bit-- > 0;) {
            Big_ShiftLeft(w, w, 1, dn + 1);
            w[0] |= (c[i] >> bit) & 1;
            const BigDigit borrow = Big_Sub(s, w, divisor, dn + 1);
            const BigDigit keep = static_cast<BigDigit>(Opaque(0 - std::uint64_t{borrow})); // w < d: keep w
            for (BigCount k = 0; k <= dn; ++k) w[k] = (w[k] & keep) | (s[k] & ~keep);
        }
    }
    Big_Assign(r, w, dn);
    WipeDigits(w, dn + 1);
    WipeDigits(s, dn + 1);
    WipeDigits(divisor, dn + 1);
}

BigDigit Big_ModDigit(const BigDigit* a, BigCount n, BigDigit m) {
    const DigitModulus d = MakeDigitModulus(m);
    std::uint64_t r = 0;
    for (BigCount i = n; i-- > 0;) r = ModWord(r << 32 | a[i], d);
    return static_cast<BigDigit>(r);
}

void Big_ModInvDigit(BigDigit* a, BigDigit e, const BigDigit* m, BigCount n) {
    const DigitModulus de = MakeDigitModulus(e);
    // u = (m mod e)^(e - 2) mod e by square and multiply over the bits of e - 2, public.
    const std::uint64_t base = Big_ModDigit(m, n, e);
    std::uint64_t u = 1;
    for (unsigned bit = 32; bit-- > 0;) {
        u = ModWord(u * u, de);
        if (((e - 2) >> bit) & 1) u = ModWord(u * base, de);
    }
    // t = m (e - u) + 1, divisible by e; e - u is in 1 .. e - 1.
    BigDigit t[kMaxDigits + 1];
    const std::uint64_t k = e - u;
    std::uint64_t carry = 1;
    for (BigCount i = 0; i < n; ++i) {
        const std::uint64_t s = k * m[i] + carry;
        t[i] = static_cast<BigDigit>(s);
        carry = s >> 32;
    }
    t[n] = static_cast<BigDigit>(carry);
    // Exact division by the odd e from the low digit up: each quotient digit
    // is the remaining low digit times e^-1 mod 2^32; its product with e
    // clears that digit and leaves a borrow of one digit for the next.
    std::uint32_t inverse = e; // e^-1 mod 2^32 by Newton's steps: 3, 6, 12, 24, 48 bits
    for (int i = 0; i < 4; ++i) inverse *= 2 - e * inverse;
    std::uint64_t borrow = 0;
    for (BigCount i = 0; i <= n; ++i) {
        const std::uint64_t remaining = std::uint64_t{t[i]} - borrow; // may wrap: only its low digit counts
        const std::uint32_t q = static_cast<std::uint32_t>(remaining) * inverse;
        const std::uint64_t below = remaining >> 63; // 1 when t[i] < borrow
        borrow = ((std::uint64_t{q} * e) >> 32) + below;
        if (i < n) a[i] = q; // the quotient is below m: its digit n is 0
    }
    WipeDigits(t, n + 1);
}

int Big_IsCoprimeDigit(const BigDigit* a, BigCount n, BigDigit b) {
    // A binary gcd of r = a mod b and the odd b in a fixed number of masked
    // steps: each halves r, after swapping the two when r is odd and below b
    // and subtracting b when r is odd; 64 steps take two 32-bit numbers to
    // (0, gcd).
    std::uint64_t r = Big_ModDigit(a, n, b);
    std::uint64_t g = b;
    for (int step = 0; step < 64; ++step) {
        const std::uint64_t odd = Opaque(0 - (r & 1));
        const std::uint64_t swap = odd & ~MaskIfNotBelow(r, g);
        const std::uint64_t x = (r ^ g) & swap;
        r ^= x;
        g ^= x;
        r = (r - (g & odd)) >> 1;
    }
    return static_cast<int>(Opaque(((g ^ 1) - 1) >> 63)); // 1 when g = 1
}

// Extended Euclid on non-negative numbers, the sign of the coefficient kept
// as the parity of the step count.
void Big_ModInv(BigDigit* a, const BigDigit* b, const BigDigit* c, BigCount n) {
    BigDigit store[6][kMaxDigits];
    BigDigit product[kProductDigits];
    BigDigit* x0 = store[0];
    BigDigit* x1 = store[1];
    BigDigit* x2 = store[2];
    BigDigit* g0 = store[3];
    BigDigit* g1 = store[4];
    BigDigit* g2 = store[5];
    BigDigit q[kMaxDigits];

    Big_AssignZero(x0, n);
    x0[0] = 1;
    Big_AssignZero(x1, n);
    Big_Assign(g0, b, n);
    Big_Assign(g1, c, n);
    bool negative = false;
    while (!Big_IsZero(g1, n)) {
        Big_DivMod(q, g2, g0, n, g1, n);
        Big_Mul(product, q, x1, n);
        Big_Add(x2, x0, product, n);
        BigDigit* spare = x0;
        x0 = x1;
        x1 = x2;
        x2 = spare;
        spare = g0;
        g0 = g1;
        g1 = g2;
        g2 = spare;
        negative = !negative;
    }
    if (negative) {
        Big_Sub(a, c, x0, n);
    } else {
        Big_Assign(a, x0, n);
    }

    SecureWipe(store, sizeof store);
    WipeDigits(product, 2 * n);
    WipeDigits(q, n);
}

void Big_Gcd(BigDigit* a, const BigDigit* b, const BigDigit* c, BigCount n) {
    BigDigit store[3][kMaxDigits];
    BigDigit* u = store[0];
    BigDigit* v = store[1];
    BigDigit* w = store[2];
    Big_Assign(u, b, n);
    Big_Assign(v, c, n);
    while (!Big_IsZero(v, n)) {
        Big_Mod(w, u, n, v, n);
        BigDigit* spare = u;
        u = v;
        v = w;
        w = spare;
    }
    Big_Assign(a, u, n);
    SecureWipe(store, sizeof store);
}

int Big_IsCoprime(const BigDigit* a, BigCount an, const BigDigit* b, BigCount bn) {
    BigDigit wide[kMaxDigits] = {}; // b widened to an digits
    BigDigit gcd[kMaxDigits];
    Big_Assign(wide, b, bn);
    Big_Gcd(gcd, a, wide, an);
    const int coprime = IsOne(gcd, an) ? 1 : 0;
    WipeDigits(wide, an);
    WipeDigits(gcd, an);
    return coprime;
}

} // namespace vorn
