// The Montgomery kernels on MULX (a 64 x 64 -> 128-bit product that leaves
// the flags alone) and ADX (ADCX and ADOX: additions with carry through the
// carry flag and through the overflow flag, two carry chains at once). Built
// with -mbmi2 -madx and called only when CPUID reports both (montgomery.cpp).
//
// The rows are inline assembly: GCC compiles _addcarryx_u64 to ADC and keeps
// one carry chain, saving the flag between the two a row needs, which makes
// that form slower than the portable one.
#include "crypto/montgomery_kernels.h"

namespace vorn {
namespace {

// t[0..count+1] += x[0..count-1] * y, MULX products summed on two carry chains at once:
// ADCX adds the low halves (carry flag), ADOX the high halves (overflow flag).
template <unsigned count>
void Row(Limb* t, const Limb* x, Limb y);

#define VORN_MULX_STEP(j, high, previous)                                                            \
    "mulx " #j "*8(%[x]), %%r9, %%" #high "\n\t"                                                     \
    "adcx " #j "*8(%[t]), %%r9\n\t"                                                                  \
    "adox %%" #previous ", %%r9\n\t"                                                                 \
    "mov %%r9, " #j "*8(%[t])\n\t"
#define VORN_E(j) VORN_MULX_STEP(j, r10, r8)
#define VORN_O(j) VORN_MULX_STEP(j, r8, r10)
#define VORN_S1 VORN_E(0)
#define VORN_S2 VORN_S1 VORN_O(1)
#define VORN_S3 VORN_S2 VORN_E(2)
#define VORN_S4 VORN_S3 VORN_O(3)
#define VORN_S5 VORN_S4 VORN_E(4)
#define VORN_S6 VORN_S5 VORN_O(5)
#define VORN_S7 VORN_S6 VORN_E(6)
#define VORN_S8 VORN_S7 VORN_O(7)
#define VORN_S9 VORN_S8 VORN_E(8)
#define VORN_S10 VORN_S9 VORN_O(9)
#define VORN_S11 VORN_S10 VORN_E(10)
#define VORN_S12 VORN_S11 VORN_O(11)
#define VORN_S13 VORN_S12 VORN_E(12)
#define VORN_S14 VORN_S13 VORN_O(13)
#define VORN_S15 VORN_S14 VORN_E(14)
#define VORN_S16 VORN_S15 VORN_O(15)
#define VORN_S17 VORN_S16 VORN_E(16)
// Limb count: the last high half and both carries; limb count + 1: the two carries out of that.
#define VORN_TAIL(c, high)                                                                           \
    "mov " #c "*8(%[t]), %%r9\n\t"                                                                   \
    "adcx %%rax, %%r9\n\t"                                                                           \
    "adox %%" #high ", %%r9\n\t"                                                                     \
    "mov %%r9, " #c "*8(%[t])\n\t"                                                                   \
    "mov " #c "*8+8(%[t]), %%r9\n\t"                                                                 \
    "adcx %%rax, %%r9\n\t"                                                                           \
    "adox %%rax, %%r9\n\t"                                                                           \
    "mov %%r9, " #c "*8+8(%[t])\n\t"
#define VORN_ROW(c, high)                                                                            \
    template <>                                                                                      \
    VORN_INLINE void Row<c>(Limb* t, const Limb* x, Limb y) {                                        \
        __asm__("xor %%eax, %%eax\n\t" /* rax = 0, both flags clear */                               \
                "xor %%r8d, %%r8d\n\t" VORN_S##c VORN_TAIL(c, high)                                  \
                :                                                                                    \
                : [t] "r"(t), [x] "r"(x), "d"(y)                                                     \
                : "rax", "r8", "r9", "r10", "cc", "memory");                                         \
    }
VORN_ROW(1, r10)
VORN_ROW(2, r8)
VORN_ROW(3, r10)
VORN_ROW(4, r8)
VORN_ROW(5, r10)
VORN_ROW(6, r8)
VORN_ROW(7, r10)
VORN_ROW(8, r8)
VORN_ROW(9, r10)
VORN_ROW(10, r8)
VORN_ROW(11, r10)
VORN_ROW(12, r8)
VORN_ROW(13, r10)
VORN_ROW(14, r8)
VORN_ROW(15, r10)
VORN_ROW(16, r8)
VORN_ROW(17, r10)

// Montgomery's product by rows over a window that moves up one limb a row:
// t += x y_i, then t += q n with q chosen to clear limb i. The square is the
// product of x with itself: by rows, a squaring of its own saves products but
// not time here.
template <unsigned L>
struct MulxAdxArith {
    static VORN_KERNEL void Mul(Limb* r, const Limb* x, const Limb* y, const Modulus<L>& m, Limb* scratch) {
        Limb* t = scratch; // 2L + 2 limbs
        for (unsigned i = 0; i < 2 * L + 2; ++i) t[i] = 0;
        for (unsigned i = 0; i < L; ++i) {
            // q from the limb the first row will leave: the second row then
            // need not wait for the first to end.
            const Limb q = (t[i] + x[0] * y[i]) * m.n0;
            Row<L>(t + i, x, y[i]);
            Row<L>(t + i, m.n, q);
        }
        // (x y + q n) / 2^(64L) < 2n: one subtraction at most
        SubtractIfNotBelow<L>(r, t + L, t[2 * L], m.n);
    }
    static VORN_KERNEL void Sqr(Limb* x, const Modulus<L>& m, Limb* scratch) { Mul(x, x, x, m, scratch); }
};

} // namespace

const MontKernels kMontMulxAdx = MakeKernels<MulxAdxArith>();

} // namespace vorn
