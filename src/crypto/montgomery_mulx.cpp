// The Montgomery kernels on MULX (a 64 x 64 -> 128-bit product that leaves
// the flags alone, in any register) and ADX add-with-carry, through the
// compiler's intrinsics. Built with -mbmi2 -madx and called only when CPUID
// reports both (montgomery.cpp).
#include <immintrin.h>

#include "crypto/montgomery_kernels.h"

namespace vorn {
namespace {

struct MulxAdxOps {
    static VORN_INLINE Limb MulWide(Limb x, Limb y, Limb* high) {
        unsigned long long h;
        const Limb low = _mulx_u64(x, y, &h);
        *high = h;
        return low;
    }
};

template <unsigned L>
using MulxAdxArith = ProductScanning<MulxAdxOps, L>;

} // namespace

const MontKernels kMontMulxAdx = MakeKernels<MulxAdxArith>();

} // namespace vorn
