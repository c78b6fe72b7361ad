// Modular exponentiation for odd moduli in Montgomery form on 64-bit limbs.
// The values are exactly those of the fixed-window form over Big_ModMul; only
// the way of computing them differs. Work arrays live on the stack and are
// wiped before each operation returns.
//
// Two arithmetics compute the products: portable C++, and MULX/ADX where the
// CPU has both (chosen once, at the first call, by CPUID).
#pragma once

#include "crypto/big_number.h"

namespace vorn {

// a = b^c mod d in dn digits, for an odd d > 1 of dn digits (b of dn digits,
// c of cn digits), in constant time: the instructions run and the addresses
// read depend on dn and cn only, never on the values of b and c, and of d on
// nothing but whether the top bit of its top 64-bit limb is set. Every base
// is taken, also one not below d; an exponent of 0 gives 1.
void Mont_ModExp(BigDigit* a, const BigDigit* b, const BigDigit* c, BigCount cn, const BigDigit* d, BigCount dn);

// The same for a public exponent and a public modulus: sliding windows over
// the significant bits of c, faster and in a time that depends on c.
void Mont_ModExpPublic(BigDigit* a, const BigDigit* b, const BigDigit* c, BigCount cn, const BigDigit* d,
                       BigCount dn);

// 1 when 2^a mod a = 2, else 0, for an odd a of n digits (n > 0), in constant
// time as Mont_ModExp (a in the place of d and c): squarings and doublings in
// Montgomery form. a = 1 gives 0.
int Mont_FermatBase2(const BigDigit* a, BigCount n);

enum class MontArithmetic { kPortable, kMulxAdx };

// The arithmetic the operations use now.
MontArithmetic Mont_Arithmetic();
// Chooses the arithmetic, for tests and benchmarks; false (and no change) when
// the CPU cannot run it.
bool Mont_SetArithmetic(MontArithmetic arithmetic);
// The same without asking CPUID, for the memcheck probe only: Valgrind runs
// MULX and ADX but does not report ADX. False where the kernels are not built.
bool Mont_ForceArithmetic(MontArithmetic arithmetic);

} // namespace vorn
