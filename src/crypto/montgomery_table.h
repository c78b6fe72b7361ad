// The Montgomery kernels of one arithmetic (portable, or MULX/ADX), one per
// limb count, and the tables of the arithmetics built in. montgomery.cpp picks
// the table; montgomery_kernels.h describes the kernels.
#pragma once

#include "crypto/big_number.h"

namespace vorn {

inline constexpr unsigned kMontMaxLimbs = (kMaxDigits + 1) / 2;

struct MontKernels {
    // a = b^c mod d, all secret; b < d, d odd > 1 of dn digits, c of cn digits.
    void (*modExpSecret[kMontMaxLimbs])(BigDigit* a, BigCount dn, const BigDigit* b, const BigDigit* c, BigCount cn,
                                        const BigDigit* d);
    // a = b^c mod d, c public of cDigits > 0 significant digits, d of dd significant digits.
    void (*modExpPublic[kMontMaxLimbs])(BigDigit* a, BigCount dn, const BigDigit* b, const BigDigit* c,
                                        BigCount cDigits, const BigDigit* d, BigCount dd);
    // 2^a mod a = 2 for an odd secret a of n digits.
    int (*fermat[kMontMaxLimbs])(const BigDigit* a, BigCount n);
};

extern const MontKernels kMontPortable;
#if defined(VORN_HAVE_MULX_ADX)
extern const MontKernels kMontMulxAdx;
#endif

} // namespace vorn
