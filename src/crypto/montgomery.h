// Modular exponentiation for odd moduli in Montgomery form on 64-bit limbs.
// The values are exactly those of the fixed-window form over Big_ModMul; only
// the way of computing them differs. Work arrays live on the stack and are
// wiped before each operation returns.
#pragma once

#include "crypto/big_number.h"

namespace vorn {

// a = b^c mod d in dn digits, for an odd d > 1 of dn digits (b of dn digits,
// c of cn digits). A b that is not below d is reduced first, and an exponent
// of 0 gives 1, as in the fixed-window form.
void Mont_ModExp(BigDigit* a, const BigDigit* b, const BigDigit* c, BigCount cn, const BigDigit* d, BigCount dn);

// 1 when 2^a mod a = 2, else 0, for an odd a > 2 of n digits: squarings and
// doublings in Montgomery form, compared with 2 in that form.
int Mont_FermatBase2(const BigDigit* a, BigCount n);

} // namespace vorn
