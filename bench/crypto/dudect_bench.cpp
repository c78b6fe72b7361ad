// A timing check in the style of dudect: does the time of an exponentiation
// depend on its secret exponent? Two classes of 512-bit exponents, of low
// Hamming weight (a few set bits) and of high weight (a few clear bits), one
// of them drawn at random for every measurement, the same modulus and base
// throughout. Welch's t statistic between the two classes' cycle counts, over
// all measurements and over those below a few percentiles (dudect's crops,
// which drop the long tail of interrupts); |t| above 4.5 means the classes
// differ in time.
//
// The constant-time path must stay below 4.5; the public-exponent path is
// measured alongside as the control that the check can see a leak.
//
//   bench_crypto_dudect [measurements per path, default 100000]
#include <x86intrin.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <vector>

#include "crypto/big_number.h"

namespace {

using namespace vorn;

constexpr BigCount kDigits = 16; // 512 bits

struct Welch {
    double n[2] = {0, 0}, mean[2] = {0, 0}, m2[2] = {0, 0};

    void Add(int cls, double x) { // Welford's running mean and variance
        n[cls] += 1;
        const double delta = x - mean[cls];
        mean[cls] += delta / n[cls];
        m2[cls] += delta * (x - mean[cls]);
    }
    double T() const {
        if (n[0] < 2 || n[1] < 2) return 0;
        const double v0 = m2[0] / (n[0] - 1), v1 = m2[1] / (n[1] - 1);
        return (mean[0] - mean[1]) / std::sqrt(v0 / n[0] + v1 / n[1]);
    }
};

// An exponent with `flips` bits differing from all zeros (low weight) or all
// ones (high weight); the top bit always set so that both have full length.
void Exponent(BigDigit* c, bool high, std::mt19937& rng) {
    for (BigCount i = 0; i < kDigits; ++i) c[i] = high ? 0xFFFFFFFF : 0;
    for (int k = 0; k < 8; ++k) {
        const unsigned bit = rng() % (32 * kDigits - 1);
        c[bit / 32] ^= BigDigit{1} << (bit % 32);
    }
    c[kDigits - 1] |= 0x80000000;
}

using Exp = void (*)(BigDigit*, const BigDigit*, const BigDigit*, BigCount, const BigDigit*, BigCount);

void Measure(const char* name, Exp exp, unsigned measurements) {
    std::mt19937 rng(2026);
    BigDigit d[kDigits], b[kDigits], a[kDigits];
    for (BigCount i = 0; i < kDigits; ++i) {
        d[i] = static_cast<BigDigit>(rng());
        b[i] = static_cast<BigDigit>(rng());
    }
    d[0] |= 1;
    d[kDigits - 1] |= 0x80000000;
    b[kDigits - 1] &= 0x7FFFFFFF;

    // Inputs prepared before, so that the timed region holds the exponentiation only.
    std::vector<std::vector<BigDigit>> exponents(measurements, std::vector<BigDigit>(kDigits));
    std::vector<int> classes(measurements);
    for (unsigned i = 0; i < measurements; ++i) {
        classes[i] = static_cast<int>(rng() & 1);
        Exponent(exponents[i].data(), classes[i] == 1, rng);
    }
    std::vector<double> cycles(measurements);
    for (unsigned i = 0; i < 1000 && i < measurements; ++i) exp(a, b, exponents[i].data(), kDigits, d, kDigits); // warm-up
    for (unsigned i = 0; i < measurements; ++i) {
        unsigned aux;
        const unsigned long long start = __rdtscp(&aux);
        exp(a, b, exponents[i].data(), kDigits, d, kDigits);
        const unsigned long long end = __rdtscp(&aux);
        cycles[i] = static_cast<double>(end - start);
    }

    std::vector<double> sorted = cycles;
    std::sort(sorted.begin(), sorted.end());
    const double crops[] = {1.0, 0.99, 0.9, 0.5};
    double worst = 0;
    std::printf("%-22s", name);
    for (const double crop : crops) {
        const double limit = sorted[static_cast<std::size_t>(crop * (measurements - 1))];
        Welch w;
        for (unsigned i = 0; i < measurements; ++i) {
            if (cycles[i] <= limit) w.Add(classes[i], cycles[i]);
        }
        const double t = std::fabs(w.T());
        worst = std::max(worst, t);
        std::printf("  |t|(%3.0f%%) %7.2f", crop * 100, t);
    }
    std::printf("  max |t| %7.2f  %s   (median %.0f cycles)\n", worst, worst < 4.5 ? "constant" : "LEAKS",
                sorted[measurements / 2]);
}

} // namespace

int main(int argc, char** argv) {
    const unsigned measurements = argc > 1 ? static_cast<unsigned>(std::strtoul(argv[1], nullptr, 10)) : 100000;
    if (measurements < 100) {
        std::fprintf(stderr, "usage: bench_crypto_dudect [measurements >= 100]\n");
        return 2;
    }
    std::printf("512-bit exponentiation, %u measurements per path, low against high Hamming weight\n", measurements);
    Measure("Big_ModExp", &Big_ModExp, measurements);
    Measure("Big_ModExpPublic", &Big_ModExpPublic, measurements);
    return 0;
}
