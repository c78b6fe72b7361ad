/*
 * Sends each exponentiation to the kernel compiled for its limb count and for the arithmetic in
 * use. A single atomic pointer holds the chosen kernel table: the first use fills it from CPUID
 * unless a caller has already set it, and a later switch affects only calls that have not yet
 * fetched the table.
 */
#include "crypto/montgomery.h"

#include <atomic>

#if defined(VORN_HAVE_MULX_ADX)
#include <cpuid.h>
#endif

#include "crypto/montgomery_table.h"
#include "platform/secure_wipe.h"

namespace vorn {
namespace {

// CPUID leaf 7: BMI2 (MULX) is bit 8 of EBX, ADX bit 19. Asked directly:
// clang's __builtin_cpu_supports knows no "adx".
bool CpuHasMulxAdx() {
#if defined(VORN_HAVE_MULX_ADX)
    unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
    // A zero return means the CPU has no leaf 7, hence neither extension.
    if (__get_cpuid_count(7, 0, &eax, &ebx, &ecx, &edx) == 0) return false;
    return (ebx & (1u << 8)) != 0 && (ebx & (1u << 19)) != 0;
#else
    return false;
#endif
}

const MontKernels* BestKernels() {
#if defined(VORN_HAVE_MULX_ADX)
    if (CpuHasMulxAdx()) return &kMontMulxAdx;
#endif
    return &kMontPortable;
}

std::atomic<const MontKernels*> gKernels{nullptr};

const MontKernels& Kernels() {
    const MontKernels* kernels = gKernels.load(std::memory_order_acquire);
    if (kernels == nullptr) {
        // Every thread that gets here finds the same table.
        kernels = BestKernels();
        gKernels.store(kernels, std::memory_order_release);
    }
    return *kernels;
}

inline unsigned Limbs(BigCount digits) { return (digits + 1) / 2; }

} // namespace

void Mont_ModExp(BigDigit* a, const BigDigit* b, const BigDigit* c, BigCount cn, const BigDigit* d, BigCount dn) {
    // Three digits round up to two limbs, found at index 1. dn must be at least 1, or the index
    // would wrap.
    Kernels().modExpSecret[Limbs(dn) - 1](a, dn, b, c, cn, d);
}

void Mont_ModExpPublic(BigDigit* a, const BigDigit* b, const BigDigit* c, BigCount cn, const BigDigit* d,
                       BigCount dn) {
    // Leading zeros may be dropped as the values are public: a 32-digit d with 20 significant
    // digits runs on the 10-limb kernel.
    const BigCount dd = Big_Digits(d, dn);
    const BigCount cDigits = Big_Digits(c, cn);
    if (cDigits == 0) { // 1 < d
        Big_AssignZero(a, dn);
        a[0] = 1;
        return;
    }
    BigDigit reduced[kMaxDigits];
    // The kernel requires b < d, so only a larger or equal base pays for the division.
    const bool reduce = Big_Compare(b, d, dn) >= 0;
    if (reduce) Big_Mod(reduced, b, dn, d, dn);
    Kernels().modExpPublic[Limbs(dd) - 1](a, dn, reduce ? reduced : b, c, cDigits, d, dd);
    if (reduce) SecureWipe(reduced, dn * sizeof(BigDigit));
}

int Mont_FermatBase2(const BigDigit* a, BigCount n) { return Kernels().fermat[Limbs(n) - 1](a, n); }

MontArithmetic Mont_Arithmetic() {
    // Asking before any exponentiation makes the choice, as Kernels() fills an empty pointer.
    return &Kernels() == &kMontPortable ? MontArithmetic::kPortable : MontArithmetic::kMulxAdx;
}

bool Mont_SetArithmetic(MontArithmetic arithmetic) {
    if (arithmetic == MontArithmetic::kMulxAdx && !CpuHasMulxAdx()) return false;
    return Mont_ForceArithmetic(arithmetic);
}

bool Mont_ForceArithmetic(MontArithmetic arithmetic) {
    if (arithmetic == MontArithmetic::kPortable) {
        gKernels.store(&kMontPortable, std::memory_order_release);
        return true;
    }
#if defined(VORN_HAVE_MULX_ADX)
    gKernels.store(&kMontMulxAdx, std::memory_order_release);
    return true;
#else
    return false;
#endif
}

} // namespace vorn
