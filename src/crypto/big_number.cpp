#include "crypto/big_number.h"

#include <cstring>

#include "crypto/montgomery.h"
#include "crypto/secure_wipe.h"

namespace vorn {
namespace {

constexpr BigCount kProductDigits = 2 * kMaxDigits;      // a full product
constexpr BigCount kDividendDigits = 2 * kMaxDigits + 1; // the working dividend of a division

inline void WipeDigits(BigDigit* a, BigCount n) { SecureWipe(a, n * sizeof(BigDigit)); }

inline bool IsOne(const BigDigit* a, BigCount n) { return n > 0 && a[0] == 1 && Big_Digits(a + 1, n - 1) == 0; }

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
    const BigCount bDigits = Big_Digits(b, n);
    const BigCount cDigits = Big_Digits(c, n);
    for (BigCount i = 0; i < bDigits; ++i) {
        // A zero digit adds nothing and would store a zero carry over a zero digit.
        if (b[i] != 0) t[i + cDigits] = Big_AddDigitMul(&t[i], &t[i], b[i], c, cDigits);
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
