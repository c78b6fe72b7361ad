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
#define VORN_S18 VORN_S17 VORN_O(17)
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
VORN_ROW(18, r8)


// The Montgomery product of 8 limbs (512 bits) with the working limbs in
// registers: the rows above wait on each other through memory, these do not.
// Each of the 8 steps adds x y_i (one pass of MULX, ADCX, ADOX), then q n with
// q = t_0 n0 (a second pass), which clears t_0; the nine accumulators then
// move down one place by renaming, not by moving: step i starts from the
// registers of step i - 1 shifted by one. The operands sit in one block
// (x, y, n, n0, a zero) so that the assembly needs a single address register
// and builds also with a frame pointer.
namespace block8 {
constexpr unsigned kX = 0, kY = 8, kN = 16, kN0 = 24, kZero = 25, kLimbs = 26;
// the byte offsets written out in the assembly below
static_assert(8 * kY == 64 && 8 * kN == 128 && 8 * kN0 == 192 && 8 * kZero == 200);
} // namespace block8

#define VORN_R8_STEP(j, base, aj, ak)                                                                  \
    "mulx " #j "*8+" #base "(%[b]), %%rax, %%rcx\n\t"                                                  \
    "adcx %%rax, %%" #aj "\n\t"                                                                        \
    "adox %%rcx, %%" #ak "\n\t"
#define VORN_R8_PASS(base, a0, a1, a2, a3, a4, a5, a6, a7, a8)                                         \
    "xor %%eax, %%eax\n\t" /* both flags clear */                                                      \
    VORN_R8_STEP(0, base, a0, a1) VORN_R8_STEP(1, base, a1, a2) VORN_R8_STEP(2, base, a2, a3)          \
    VORN_R8_STEP(3, base, a3, a4) VORN_R8_STEP(4, base, a4, a5) VORN_R8_STEP(5, base, a5, a6)          \
    VORN_R8_STEP(6, base, a6, a7) VORN_R8_STEP(7, base, a7, a8)
// t += x y_i; the carries out of the top limb (at most 1 in all: t < 2^513)
// to rsi; then t += q n, t_0 = 0 after it, and a0 takes the new
// top limb: that bit and both carries, again at most 1 in all.
#define VORN_R8_ROUND(i, a0, a1, a2, a3, a4, a5, a6, a7, a8)                                           \
    "mov " #i "*8+64(%[b]), %%rdx\n\t"                                                                 \
    VORN_R8_PASS(0, a0, a1, a2, a3, a4, a5, a6, a7, a8)                                                \
    "adcx 200(%[b]), %%" #a8 "\n\t"                                                                    \
    "mov $0, %%esi\n\t"                                                                                \
    "adox %%rsi, %%rsi\n\t"                                                                            \
    "adcx 200(%[b]), %%rsi\n\t"                                                                        \
    "mov %%" #a0 ", %%rdx\n\t"                                                                         \
    "imul 192(%[b]), %%rdx\n\t"                                                                        \
    VORN_R8_PASS(128, a0, a1, a2, a3, a4, a5, a6, a7, a8)                                              \
    "adcx %%" #a0 ", %%" #a8 "\n\t"                                                                    \
    "adox %%" #a0 ", %%" #a0 "\n\t"                                                                    \
    "adcx %%rsi, %%" #a0 "\n\t"

// block: x, y, n, n0, 0 as in block8; on return limbs 0..8 hold t.
VORN_INLINE void MontMul8Registers(Limb* block) {
    __asm__ volatile(
        "xor %%r8d, %%r8d\n\t"
        "xor %%r9d, %%r9d\n\t"
        "xor %%r10d, %%r10d\n\t"
        "xor %%r11d, %%r11d\n\t"
        "xor %%r12d, %%r12d\n\t"
        "xor %%r13d, %%r13d\n\t"
        "xor %%r14d, %%r14d\n\t"
        "xor %%r15d, %%r15d\n\t"
        "xor %%ebx, %%ebx\n\t"
        VORN_R8_ROUND(0, r8, r9, r10, r11, r12, r13, r14, r15, rbx)
        VORN_R8_ROUND(1, r9, r10, r11, r12, r13, r14, r15, rbx, r8)
        VORN_R8_ROUND(2, r10, r11, r12, r13, r14, r15, rbx, r8, r9)
        VORN_R8_ROUND(3, r11, r12, r13, r14, r15, rbx, r8, r9, r10)
        VORN_R8_ROUND(4, r12, r13, r14, r15, rbx, r8, r9, r10, r11)
        VORN_R8_ROUND(5, r13, r14, r15, rbx, r8, r9, r10, r11, r12)
        VORN_R8_ROUND(6, r14, r15, rbx, r8, r9, r10, r11, r12, r13)
        VORN_R8_ROUND(7, r15, rbx, r8, r9, r10, r11, r12, r13, r14)
        // after 8 rounds t_0 .. t_8 are in rbx, r8, ..., r15
        "mov %%rbx, 0(%[b])\n\t"
        "mov %%r8, 8(%[b])\n\t"
        "mov %%r9, 16(%[b])\n\t"
        "mov %%r10, 24(%[b])\n\t"
        "mov %%r11, 32(%[b])\n\t"
        "mov %%r12, 40(%[b])\n\t"
        "mov %%r13, 48(%[b])\n\t"
        "mov %%r14, 56(%[b])\n\t"
        "mov %%r15, 64(%[b])\n\t"
        :
        : [b] "r"(block)
        : "rax", "rbx", "rcx", "rdx", "rsi", "r8", "r9", "r10", "r11", "r12", "r13", "r14", "r15", "cc", "memory");
}

// The Montgomery square of 8 limbs in the same registers: round i adds
// x_i (x_i, 2 x_(i+1), ..., 2 x_7) from limb i of the window on, 9 - i
// products in place of 8 (the last round 1), then q n as the product does.
// The doubled limbs come from the block: d_j = 2 x_j with the bit x_(j-1)
// brings from below, and, for the limb just above x_i, 2 x_(i+1) alone,
// shifted in rsi; the top bit of 2 x (h, 0 or 1) is one more product. Block:
// x, d, n, n0, 0, h.
namespace square8 {
constexpr unsigned kX = 0, kD = 8, kN = 16, kN0 = 24, kZero = 25, kTop = 26, kLimbs = 27;
static_assert(8 * kD == 64 && 8 * kN == 128 && 8 * kN0 == 192 && 8 * kZero == 200 && 8 * kTop == 208);
} // namespace square8
#define VORN_Q8_STEP(operand, aj, ak)                                                                  \
    "mulx " operand ", %%rax, %%rcx\n\t"                                                                \
    "adcx %%rax, %%" #aj "\n\t"                                                                        \
    "adox %%rcx, %%" #ak "\n\t"
// The second half of every round: t += q n, as in the product.
#define VORN_Q8_REDUCE(a0, a1, a2, a3, a4, a5, a6, a7, a8)                                             \
    "mov %%" #a0 ", %%rdx\n\t"                                                                         \
    "imul 192(%[b]), %%rdx\n\t"                                                                        \
    VORN_R8_PASS(128, a0, a1, a2, a3, a4, a5, a6, a7, a8)                                              \
    "adcx %%" #a0 ", %%" #a8 "\n\t"                                                                    \
    "adox %%" #a0 ", %%" #a0 "\n\t"                                                                    \
    "adcx %%rsi, %%" #a0 "\n\t"
#define VORN_Q8_ROUND0 \
    "mov 0*8(%[b]), %%rdx\n\t" \
    "mov 1*8(%[b]), %%rsi\n\t" \
    "shl $1, %%rsi\n\t" \
    "xor %%eax, %%eax\n\t" \
    VORN_Q8_STEP("0*8(%[b])", r8, r9) \
    VORN_Q8_STEP("%%rsi", r9, r10) \
    VORN_Q8_STEP("2*8+64(%[b])", r10, r11) \
    VORN_Q8_STEP("3*8+64(%[b])", r11, r12) \
    VORN_Q8_STEP("4*8+64(%[b])", r12, r13) \
    VORN_Q8_STEP("5*8+64(%[b])", r13, r14) \
    VORN_Q8_STEP("6*8+64(%[b])", r14, r15) \
    VORN_Q8_STEP("7*8+64(%[b])", r15, rbx) \
    "mulx 208(%[b]), %%rax, %%rcx\n\t" \
    "adcx %%rax, %%rbx\n\t" \
    "mov $0, %%esi\n\t" \
    "adox %%rsi, %%rsi\n\t" \
    "adcx 200(%[b]), %%rsi\n\t" \
    VORN_Q8_REDUCE(r8, r9, r10, r11, r12, r13, r14, r15, rbx)
#define VORN_Q8_ROUND1 \
    "mov 1*8(%[b]), %%rdx\n\t" \
    "mov 2*8(%[b]), %%rsi\n\t" \
    "shl $1, %%rsi\n\t" \
    "xor %%eax, %%eax\n\t" \
    VORN_Q8_STEP("1*8(%[b])", r10, r11) \
    VORN_Q8_STEP("%%rsi", r11, r12) \
    VORN_Q8_STEP("3*8+64(%[b])", r12, r13) \
    VORN_Q8_STEP("4*8+64(%[b])", r13, r14) \
    VORN_Q8_STEP("5*8+64(%[b])", r14, r15) \
    VORN_Q8_STEP("6*8+64(%[b])", r15, rbx) \
    VORN_Q8_STEP("7*8+64(%[b])", rbx, r8) \
    "mulx 208(%[b]), %%rax, %%rcx\n\t" \
    "adcx %%rax, %%r8\n\t" \
    "mov $0, %%esi\n\t" \
    "adox %%rsi, %%rsi\n\t" \
    "adcx 200(%[b]), %%rsi\n\t" \
    VORN_Q8_REDUCE(r9, r10, r11, r12, r13, r14, r15, rbx, r8)
#define VORN_Q8_ROUND2 \
    "mov 2*8(%[b]), %%rdx\n\t" \
    "mov 3*8(%[b]), %%rsi\n\t" \
    "shl $1, %%rsi\n\t" \
    "xor %%eax, %%eax\n\t" \
    VORN_Q8_STEP("2*8(%[b])", r12, r13) \
    VORN_Q8_STEP("%%rsi", r13, r14) \
    VORN_Q8_STEP("4*8+64(%[b])", r14, r15) \
    VORN_Q8_STEP("5*8+64(%[b])", r15, rbx) \
    VORN_Q8_STEP("6*8+64(%[b])", rbx, r8) \
    VORN_Q8_STEP("7*8+64(%[b])", r8, r9) \
    "mulx 208(%[b]), %%rax, %%rcx\n\t" \
    "adcx %%rax, %%r9\n\t" \
    "mov $0, %%esi\n\t" \
    "adox %%rsi, %%rsi\n\t" \
    "adcx 200(%[b]), %%rsi\n\t" \
    VORN_Q8_REDUCE(r10, r11, r12, r13, r14, r15, rbx, r8, r9)
#define VORN_Q8_ROUND3 \
    "mov 3*8(%[b]), %%rdx\n\t" \
    "mov 4*8(%[b]), %%rsi\n\t" \
    "shl $1, %%rsi\n\t" \
    "xor %%eax, %%eax\n\t" \
    VORN_Q8_STEP("3*8(%[b])", r14, r15) \
    VORN_Q8_STEP("%%rsi", r15, rbx) \
    VORN_Q8_STEP("5*8+64(%[b])", rbx, r8) \
    VORN_Q8_STEP("6*8+64(%[b])", r8, r9) \
    VORN_Q8_STEP("7*8+64(%[b])", r9, r10) \
    "mulx 208(%[b]), %%rax, %%rcx\n\t" \
    "adcx %%rax, %%r10\n\t" \
    "mov $0, %%esi\n\t" \
    "adox %%rsi, %%rsi\n\t" \
    "adcx 200(%[b]), %%rsi\n\t" \
    VORN_Q8_REDUCE(r11, r12, r13, r14, r15, rbx, r8, r9, r10)
#define VORN_Q8_ROUND4 \
    "mov 4*8(%[b]), %%rdx\n\t" \
    "mov 5*8(%[b]), %%rsi\n\t" \
    "shl $1, %%rsi\n\t" \
    "xor %%eax, %%eax\n\t" \
    VORN_Q8_STEP("4*8(%[b])", rbx, r8) \
    VORN_Q8_STEP("%%rsi", r8, r9) \
    VORN_Q8_STEP("6*8+64(%[b])", r9, r10) \
    VORN_Q8_STEP("7*8+64(%[b])", r10, r11) \
    "mulx 208(%[b]), %%rax, %%rcx\n\t" \
    "adcx %%rax, %%r11\n\t" \
    "mov $0, %%esi\n\t" \
    "adox %%rsi, %%rsi\n\t" \
    "adcx 200(%[b]), %%rsi\n\t" \
    VORN_Q8_REDUCE(r12, r13, r14, r15, rbx, r8, r9, r10, r11)
#define VORN_Q8_ROUND5 \
    "mov 5*8(%[b]), %%rdx\n\t" \
    "mov 6*8(%[b]), %%rsi\n\t" \
    "shl $1, %%rsi\n\t" \
    "xor %%eax, %%eax\n\t" \
    VORN_Q8_STEP("5*8(%[b])", r9, r10) \
    VORN_Q8_STEP("%%rsi", r10, r11) \
    VORN_Q8_STEP("7*8+64(%[b])", r11, r12) \
    "mulx 208(%[b]), %%rax, %%rcx\n\t" \
    "adcx %%rax, %%r12\n\t" \
    "mov $0, %%esi\n\t" \
    "adox %%rsi, %%rsi\n\t" \
    "adcx 200(%[b]), %%rsi\n\t" \
    VORN_Q8_REDUCE(r13, r14, r15, rbx, r8, r9, r10, r11, r12)
#define VORN_Q8_ROUND6 \
    "mov 6*8(%[b]), %%rdx\n\t" \
    "mov 7*8(%[b]), %%rsi\n\t" \
    "shl $1, %%rsi\n\t" \
    "xor %%eax, %%eax\n\t" \
    VORN_Q8_STEP("6*8(%[b])", r11, r12) \
    VORN_Q8_STEP("%%rsi", r12, r13) \
    "mulx 208(%[b]), %%rax, %%rcx\n\t" \
    "adcx %%rax, %%r13\n\t" \
    "mov $0, %%esi\n\t" \
    "adox %%rsi, %%rsi\n\t" \
    "adcx 200(%[b]), %%rsi\n\t" \
    VORN_Q8_REDUCE(r14, r15, rbx, r8, r9, r10, r11, r12, r13)
#define VORN_Q8_ROUND7 \
    "mov 7*8(%[b]), %%rdx\n\t" \
    "xor %%eax, %%eax\n\t" \
    VORN_Q8_STEP("7*8(%[b])", r13, r14) \
    "adcx 200(%[b]), %%r14\n\t" \
    "mov $0, %%esi\n\t" \
    "adox %%rsi, %%rsi\n\t" \
    "adcx 200(%[b]), %%rsi\n\t" \
    VORN_Q8_REDUCE(r15, rbx, r8, r9, r10, r11, r12, r13, r14)

// block: x, d, n, n0, 0, h as in square8; on return limbs 0..8 hold t.
VORN_INLINE void MontSqr8Registers(Limb* block) {
    __asm__ volatile(
        "xor %%r8d, %%r8d\n\t"
        "xor %%r9d, %%r9d\n\t"
        "xor %%r10d, %%r10d\n\t"
        "xor %%r11d, %%r11d\n\t"
        "xor %%r12d, %%r12d\n\t"
        "xor %%r13d, %%r13d\n\t"
        "xor %%r14d, %%r14d\n\t"
        "xor %%r15d, %%r15d\n\t"
        "xor %%ebx, %%ebx\n\t"
        VORN_Q8_ROUND0 VORN_Q8_ROUND1 VORN_Q8_ROUND2 VORN_Q8_ROUND3
        VORN_Q8_ROUND4 VORN_Q8_ROUND5 VORN_Q8_ROUND6 VORN_Q8_ROUND7
        "mov %%rbx, 0(%[b])\n\t"
        "mov %%r8, 8(%[b])\n\t"
        "mov %%r9, 16(%[b])\n\t"
        "mov %%r10, 24(%[b])\n\t"
        "mov %%r11, 32(%[b])\n\t"
        "mov %%r12, 40(%[b])\n\t"
        "mov %%r13, 48(%[b])\n\t"
        "mov %%r14, 56(%[b])\n\t"
        "mov %%r15, 64(%[b])\n\t"
        :
        : [b] "r"(block)
        : "rax", "rbx", "rcx", "rdx", "rsi", "r8", "r9", "r10", "r11", "r12", "r13", "r14", "r15", "cc", "memory");
}

// One round of Montgomery's product of 16 limbs (1024 bits), both rows fused
// in chunks of four limbs: t[0..3] += x[0..3] y_i on the two carry chains,
// then, with those four limbs still in registers, += n[0..3] q (q from the
// first chunk, q = t_0 n0), stored once; the same for limbs 4..15. The high
// limb each row carries into the next chunk (with both its carries, which it
// always has room for: four limbs plus that one hold any chunk's sum) rides
// in r14 for the x row and r15 for the n row; both end in t[16], its carry in
// t[17]. n0 is the limb after n (Modulus). Limb 0 leaves as 0.
#define VORN_F_X(k)                                                                                    \
    "mulx " #k "*32+0(%[x]), %%r10, %%rax\n\t"                                                         \
    "adcx " #k "*32+0(%[t]), %%r10\n\t"                                                                \
    "adox %%r14, %%r10\n\t"                                                                            \
    "mulx " #k "*32+8(%[x]), %%r11, %%r14\n\t"                                                         \
    "adcx " #k "*32+8(%[t]), %%r11\n\t"                                                                \
    "adox %%rax, %%r11\n\t"                                                                            \
    "mulx " #k "*32+16(%[x]), %%r12, %%rax\n\t"                                                        \
    "adcx " #k "*32+16(%[t]), %%r12\n\t"                                                               \
    "adox %%r14, %%r12\n\t"                                                                            \
    "mulx " #k "*32+24(%[x]), %%r13, %%r14\n\t"                                                        \
    "adcx " #k "*32+24(%[t]), %%r13\n\t"                                                               \
    "adox %%rax, %%r13\n\t"                                                                            \
    "adox %%rsi, %%r14\n\t"                                                                            \
    "adcx %%rsi, %%r14\n\t"
#define VORN_F_N(k)                                                                                    \
    "adox %%r15, %%r10\n\t"                                                                            \
    "mulx " #k "*32+0(%[n]), %%rax, %%r15\n\t"                                                         \
    "adcx %%rax, %%r10\n\t"                                                                            \
    "adox %%r15, %%r11\n\t"                                                                            \
    "mulx " #k "*32+8(%[n]), %%rax, %%r15\n\t"                                                         \
    "adcx %%rax, %%r11\n\t"                                                                            \
    "adox %%r15, %%r12\n\t"                                                                            \
    "mulx " #k "*32+16(%[n]), %%rax, %%r15\n\t"                                                        \
    "adcx %%rax, %%r12\n\t"                                                                            \
    "adox %%r15, %%r13\n\t"                                                                            \
    "mulx " #k "*32+24(%[n]), %%rax, %%r15\n\t"                                                        \
    "adcx %%rax, %%r13\n\t"                                                                            \
    "adox %%rsi, %%r15\n\t"                                                                            \
    "adcx %%rsi, %%r15\n\t"                                                                            \
    "mov %%r10, " #k "*32+0(%[t])\n\t"                                                                 \
    "mov %%r11, " #k "*32+8(%[t])\n\t"                                                                 \
    "mov %%r12, " #k "*32+16(%[t])\n\t"                                                                \
    "mov %%r13, " #k "*32+24(%[t])\n\t"
#define VORN_F_CHUNK(k) "mov %%rbx, %%rdx\n\t" VORN_F_X(k) "mov %%rcx, %%rdx\n\t" VORN_F_N(k)

VORN_INLINE void FusedRound16(Limb* t, const Limb* x, const Limb* n, Limb y) {
    __asm__ volatile(
        "mov %%rdx, %%rbx\n\t"
        "xor %%esi, %%esi\n\t" // the zero; both flags clear
        "xor %%r14d, %%r14d\n\t"
        "xor %%r15d, %%r15d\n\t"
        VORN_F_X(0)
        "mov %%r10, %%rcx\n\t"
        "imul 128(%[n]), %%rcx\n\t" // q = t_0 n0
        "mov %%rcx, %%rdx\n\t"
        "xor %%eax, %%eax\n\t" // both flags clear again
        VORN_F_N(0)
        VORN_F_CHUNK(1)
        VORN_F_CHUNK(2)
        VORN_F_CHUNK(3)
        "xor %%eax, %%eax\n\t"
        "add 128(%[t]), %%r14\n\t"
        "adc $0, %%rax\n\t"
        "add %%r15, %%r14\n\t"
        "adc $0, %%rax\n\t"
        "mov %%r14, 128(%[t])\n\t"
        "add %%rax, 136(%[t])\n\t"
        : "+d"(y)
        : [t] "r"(t), [x] "r"(x), [n] "r"(n)
        : "rax", "rbx", "rcx", "rsi", "r10", "r11", "r12", "r13", "r14", "r15", "cc", "memory");
}

// Whether the CPU runs AVX2, asked once. The answer is public.
bool CpuHasAvx2() {
    static const bool has = __builtin_cpu_supports("avx2");
    return has;
}

// Gather (montgomery_kernels.h) four limbs at a time in AVX2 vectors, for a
// limb count divisible by four: every entry read whole, masked by the vector
// comparison of the index with the entry's number (all ones where equal), so
// that the mask never leaves the vector unit; half the loads of the pairs.
template <unsigned L>
__attribute__((target("avx2"), noinline)) void GatherAvx2(Limb* r, const Limb (*table)[L], unsigned entries,
                                                           Limb index) {
    static_assert(L % 4 == 0);
    constexpr unsigned kQuads = L / 4;
    __m256i sum[kQuads];
VORN_UNROLL
    for (unsigned i = 0; i < kQuads; ++i) sum[i] = _mm256_setzero_si256();
    const __m256i wanted = _mm256_set1_epi64x(static_cast<long long>(index));
    const __m256i one = _mm256_set1_epi64x(1);
    __m256i number = _mm256_setzero_si256();
    for (unsigned k = 0; k < entries; ++k) {
        __m256i mask = _mm256_cmpeq_epi64(wanted, number);
        __asm__("" : "+x"(mask)); // opaque, as Opaque for the limbs
        number = _mm256_add_epi64(number, one);
VORN_UNROLL
        for (unsigned i = 0; i < kQuads; ++i) {
            const __m256i entry = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(&table[k][4 * i]));
            sum[i] = _mm256_or_si256(sum[i], _mm256_and_si256(entry, mask));
        }
    }
VORN_UNROLL
    for (unsigned i = 0; i < kQuads; ++i) _mm256_storeu_si256(reinterpret_cast<__m256i*>(&r[4 * i]), sum[i]);
}

// Montgomery's product by rows over a window that moves up one limb a row:
// t += x y_i, then t += q n with q chosen to clear limb i.
//
// The square takes the same rows, each product of two different limbs once
// and doubled: round i adds x_i (x_i, 2 x_(i+1), ..., 2 x_(L-1)) from limb 2i
// on, L - i + 1 products instead of L. The doubled limbs 2 x_j (with the bit
// x_(j-1) brings from below) sit in v, whose limbs i and i + 1 round i
// overwrites with x_i and with 2 x_(i+1) alone: the rounds after it read
// only limbs above. v's last limb is the top bit of 2 x, taken by every
// round but the last.
template <unsigned L>
struct MulxAdxArith {
    static VORN_KERNEL void Mul(Limb* r, const Limb* x, const Limb* y, const Modulus<L>& m, Limb* scratch) {
        if constexpr (L == 8) {
            static_assert(ScratchLimbs(8) >= block8::kLimbs);
            Limb* block = scratch;
            Copy<8>(block + block8::kX, x);
            Copy<8>(block + block8::kY, y);
            Copy<8>(block + block8::kN, m.n);
            block[block8::kN0] = m.n0;
            block[block8::kZero] = 0;
            MontMul8Registers(block);
            SubtractIfNotBelow<8>(r, block, block[8], m.n);
            return;
        }
        Limb* t = scratch; // 2L + 2 limbs
VORN_UNROLL
        for (unsigned i = 0; i < 2 * L + 2; ++i) t[i] = 0;
        if constexpr (L == 16) {
            static_assert(offsetof(Modulus<16>, n0) == 8 * 16);
            for (unsigned i = 0; i < L; ++i) FusedRound16(t + i, x, m.n, y[i]);
            SubtractIfNotBelow<L>(r, t + L, t[2 * L], m.n);
            return;
        }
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

    static VORN_KERNEL void Sqr(Limb* x, const Modulus<L>& m, Limb* scratch) {
        if constexpr (L == 8) {
            static_assert(ScratchLimbs(8) >= square8::kLimbs);
            Limb* block = scratch;
            Copy<8>(block + square8::kX, x);
            block[square8::kD] = 0;
VORN_UNROLL
            for (unsigned j = 1; j < 8; ++j) block[square8::kD + j] = x[j] << 1 | x[j - 1] >> 63;
            Copy<8>(block + square8::kN, m.n);
            block[square8::kN0] = m.n0;
            block[square8::kZero] = 0;
            block[square8::kTop] = x[7] >> 63;
            MontSqr8Registers(block);
            SubtractIfNotBelow<8>(x, block, block[8], m.n);
        } else {
            static_assert(ScratchLimbs(L) >= 3 * L + 3);
            Limb* t = scratch; // 2L + 2 limbs
            Limb* v = scratch + 2 * L + 2; // L + 1 limbs
            for (unsigned i = 0; i < 2 * L + 2; ++i) t[i] = 0;
            v[0] = 0;
            for (unsigned j = 1; j < L; ++j) v[j] = x[j] << 1 | x[j - 1] >> 63;
            v[L] = x[L - 1] >> 63;
            SquareRounds(t, v, x, m, std::make_index_sequence<L>());
            // (x x + q n) / 2^(64L) < 2n, as for the product
            SubtractIfNotBelow<L>(x, t + L, t[2 * L], m.n);
        }
    }

    // The table of powers read four limbs at a time where the CPU can.
    static constexpr bool kHasGather = L % 4 == 0;
    static void GatherEntry(Limb* r, const Limb (*table)[L], unsigned entries, Limb index) {
        if constexpr (L % 4 == 0) {
            if (CpuHasAvx2()) {
                GatherAvx2<L>(r, table, entries, index);
                return;
            }
        }
        Gather<L>(r, table, entries, index);
    }

    // The 512-bit exponentiation keeps x, n, n0 and the operand in one block
    // (square8's layout, which the product's is too) from window to window.
    static constexpr bool kHasBlock = L == 8;

    static void BlockStart(Limb* block, const Limb* x, const Modulus<L>& m) {
        static_assert(ScratchLimbs(8) >= square8::kLimbs);
        Copy<8>(block + square8::kX, x);
        Copy<8>(block + square8::kN, m.n);
        block[square8::kN0] = m.n0;
        block[square8::kZero] = 0;
    }
    static Limb* BlockOperand(Limb* block) { return block + block8::kY; }
    static VORN_KERNEL void BlockSqr(Limb* block, const Modulus<L>& m) {
        const Limb* x = block + square8::kX;
        block[square8::kD] = 0;
VORN_UNROLL
        for (unsigned j = 1; j < 8; ++j) block[square8::kD + j] = x[j] << 1 | x[j - 1] >> 63;
        block[square8::kTop] = x[7] >> 63;
        MontSqr8Registers(block);
        SubtractIfNotBelow<8>(block, block, block[8], m.n);
    }
    static VORN_KERNEL void BlockMul(Limb* block, const Modulus<L>& m) {
        MontMul8Registers(block);
        SubtractIfNotBelow<8>(block, block, block[8], m.n);
    }

private:
    template <std::size_t... I>
    static VORN_INLINE void SquareRounds(Limb* t, Limb* v, const Limb* x, const Modulus<L>& m,
                                         std::index_sequence<I...>) {
        (SquareRound<I>(t, v, x, m), ...);
    }

    template <unsigned i>
    static VORN_INLINE void SquareRound(Limb* t, Limb* v, const Limb* x, const Modulus<L>& m) {
        const Limb xi = x[i];
        v[i] = xi;
        if constexpr (i + 1 < L) v[i + 1] = x[i + 1] << 1;
        // Round i adds nothing below limb 2i, so limb i of t is known before
        // it but in round 0.
        const Limb q = (t[i] + (i == 0 ? xi * xi : 0)) * m.n0;
        // The last round doubles nothing: it has no top bit to take.
        Row<(i + 1 < L ? L - i + 1 : 1)>(t + 2 * i, v + i, xi);
        Row<L>(t + i, m.n, q);
    }
};

} // namespace

const MontKernels kMontMulxAdx = MakeKernels<MulxAdxArith>();

} // namespace vorn
