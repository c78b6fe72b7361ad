// The Montgomery kernels in portable C++: the 64 x 64 -> 128-bit products
// through the compiler's 128-bit integers. The fallback where the CPU lacks
// MULX or ADX, and the reference the MULX/ADX kernels are tested against.
#include "crypto/montgomery_kernels.h"

namespace vorn {
namespace {

struct PortableOps {
    static VORN_INLINE Limb MulWide(Limb x, Limb y, Limb* high) {
        const Wide p = Wide{x} * y;
        *high = High(p);
        return Low(p);
    }
};

template <unsigned L>
using PortableArith = ProductScanning<PortableOps, L>;

} // namespace

const MontKernels kMontPortable = MakeKernels<PortableArith>();

} // namespace vorn
