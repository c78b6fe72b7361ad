// Unsigned multi-precision arithmetic on arrays of 32-bit digits, least
// significant digit first, sized for RSA moduli of up to 1024 bits. There is no
// sign, no allocation and no error result: preconditions are the caller's.
// Every output may be the same array as any input, provided it is long enough.
// Work arrays live on the stack and are wiped before an operation returns.
#pragma once

#include <cstdint>

namespace vorn {

using BigDigit = std::uint32_t;
using BigCount = std::uint32_t; // a number of digits

inline constexpr BigCount kMaxDigits = 33;      // one digit more than a 1024-bit modulus needs
inline constexpr unsigned kMaxModulusBits = 1024;
inline constexpr unsigned kModulusBytes = 128;  // width of modulus and exponent fields
inline constexpr unsigned kPrimeBytes = 64;     // width of prime-sized fields

// Big-endian bytes to n digits; leading bytes beyond 4n are ignored.
void Big_Decode(BigDigit* a, BigCount n, const std::uint8_t* bytes, std::uint32_t length);
// n digits to exactly `length` big-endian bytes; a high part that does not fit is dropped.
void Big_Encode(std::uint8_t* bytes, std::uint32_t length, const BigDigit* a, BigCount n);

void Big_Assign(BigDigit* a, const BigDigit* b, BigCount n);
void Big_AssignZero(BigDigit* a, BigCount n);
void Big_AssignPow2(BigDigit* a, unsigned k, BigCount n); // 0 when k >= 32n

BigDigit Big_Add(BigDigit* a, const BigDigit* b, const BigDigit* c, BigCount n); // carry out
BigDigit Big_Sub(BigDigit* a, const BigDigit* b, const BigDigit* c, BigCount n); // borrow out
// For s < 32; otherwise nothing is written and 0 returned.
BigDigit Big_ShiftLeft(BigDigit* a, const BigDigit* b, unsigned s, BigCount n);
BigDigit Big_ShiftRight(BigDigit* a, const BigDigit* b, unsigned s, BigCount n);

int Big_Compare(const BigDigit* a, const BigDigit* b, BigCount n); // 1, 0 or -1
int Big_IsZero(const BigDigit* a, BigCount n);
BigCount Big_Digits(const BigDigit* a, BigCount n); // index of the highest nonzero digit + 1
unsigned Big_DigitBits(BigDigit x);

void Big_DigitMul(BigDigit out[2], BigDigit x, BigDigit y);
// Requires b[1] < c and the high 16 bits of c nonzero.
void Big_DigitDiv(BigDigit* q, const BigDigit b[2], BigDigit c);
BigDigit Big_AddDigitMul(BigDigit* a, const BigDigit* b, BigDigit c, const BigDigit* d, BigCount n);
BigDigit Big_SubDigitMul(BigDigit* a, const BigDigit* b, BigDigit c, const BigDigit* d, BigCount n);

// a receives 2n digits; n <= kMaxDigits. In constant time: every digit
// product is made, whatever the values.
void Big_Mul(BigDigit* a, const BigDigit* b, const BigDigit* c, BigCount n);
// q in cn digits, r in dn digits; cn < 2 * kMaxDigits, dn < kMaxDigits. A zero
// divisor leaves q and r untouched.
void Big_DivMod(BigDigit* q, BigDigit* r, const BigDigit* c, BigCount cn, const BigDigit* d, BigCount dn);
void Big_Mod(BigDigit* r, const BigDigit* c, BigCount cn, const BigDigit* d, BigCount dn);
void Big_ModMul(BigDigit* a, const BigDigit* b, const BigDigit* c, const BigDigit* d, BigCount n);
// a = b^c mod d in dn digits; c has cn digits; requires b < d. For the odd
// moduli above 1 of key arithmetic in constant time: nothing that runs or is
// read depends on the values of b and c (montgomery.h). Other moduli take the
// fixed windows below.
void Big_ModExp(BigDigit* a, const BigDigit* b, const BigDigit* c, BigCount cn, const BigDigit* d, BigCount dn);
// The same for a public exponent (encryption with e): faster, in a time that
// depends on c.
void Big_ModExpPublic(BigDigit* a, const BigDigit* b, const BigDigit* c, BigCount cn, const BigDigit* d,
                      BigCount dn);
// The same by left-to-right fixed 2-bit windows over Big_ModMul: the path for
// even moduli, and the reference every faster path must equal.
void Big_ModExpFixedWindow(BigDigit* a, const BigDigit* b, const BigDigit* c, BigCount cn, const BigDigit* d,
                           BigCount dn);
// The constant-time forms for secret numbers: nothing that runs or is read
// depends on their values, only on the lengths and on the public divisor or
// exponent.
// r = c mod d in dn digits for a secret c (cn digits) and d (dn digits, not
// 0): a shift and a masked subtraction per bit of c.
void Big_ModSecret(BigDigit* r, const BigDigit* c, BigCount cn, const BigDigit* d, BigCount dn);
// a mod m for a secret a of n digits and a public m > 0.
BigDigit Big_ModDigit(const BigDigit* a, BigCount n, BigDigit m);
// a = e^-1 mod m in n digits for a public odd prime e (one digit) and a
// secret m of n digits with gcd(e, m) = 1: u = m^-1 mod e by Fermat's little
// theorem, then a = (1 + m (e - u)) / e, the division exact.
void Big_ModInvDigit(BigDigit* a, BigDigit e, const BigDigit* m, BigCount n);
// 1 when gcd(a, b) = 1 for a secret a of n digits and a public odd b of one
// digit, else 0.
int Big_IsCoprimeDigit(const BigDigit* a, BigCount n, BigDigit b);

// a = b^-1 mod c; requires gcd(b, c) = 1 and 0 < b < c. In a time that
// depends on the values: for public numbers.
void Big_ModInv(BigDigit* a, const BigDigit* b, const BigDigit* c, BigCount n);
void Big_Gcd(BigDigit* a, const BigDigit* b, const BigDigit* c, BigCount n);
// 1 when gcd(a, b) = 1; requires an >= bn.
int Big_IsCoprime(const BigDigit* a, BigCount an, const BigDigit* b, BigCount bn);

} // namespace vorn
