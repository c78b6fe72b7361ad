// Run under Valgrind's memcheck (ctest crypto_constant_time_memcheck): the
// secret inputs are marked undefined, so that memcheck reports every branch
// and every address that depends on them as a use of uninitialised data,
// and fails the run. Covers the secret exponentiation, the Fermat test of
// the prime search and the key made from its primes (the order of p and q,
// n, d, d mod (p - 1), d mod (q - 1) and q^-1 mod p), on every arithmetic
// the CPU can run. The results are
// declared defined again only to be compared with those of the same
// operations on public copies.
//
// Valgrind hides ADX from CPUID though it runs the instructions; with
// --mulx-adx (given when the host CPU has both) the MULX/ADX kernels are
// probed all the same.
#include <valgrind/memcheck.h>

#include <cstdio>
#include <cstring>
#include <random>

#include "crypto/big_number.h"
#include "crypto/montgomery.h"
#include "crypto/random_pool.h"
#include "crypto/rsa_keygen.h"

namespace {

using namespace vorn;

int failures = 0;

void Expect(bool ok, const char* what, const char* arithmetic) {
    if (!ok) {
        std::fprintf(stderr, "constant_time_probe: %s wrong on the %s arithmetic\n", what, arithmetic);
        ++failures;
    }
}

void RandomDigits(BigDigit* a, BigCount n, std::mt19937& rng) {
    for (BigCount i = 0; i < n; ++i) a[i] = static_cast<BigDigit>(rng());
}

// A full-size odd modulus, a base below it and a full-size exponent; the
// exponent is the secret. The expected value comes from the public path.
void ProbeModExp(BigCount n, std::mt19937& rng, const char* arithmetic) {
    BigDigit d[kMaxDigits], b[kMaxDigits], secret[kMaxDigits], want[kMaxDigits], got[kMaxDigits];
    RandomDigits(d, n, rng);
    d[0] |= 1;
    d[n - 1] |= 0x80000000;
    RandomDigits(b, n, rng);
    b[n - 1] &= 0x7FFFFFFF;
    RandomDigits(secret, n, rng);
    Big_ModExpPublic(want, b, secret, n, d, n);

    VALGRIND_MAKE_MEM_UNDEFINED(secret, n * sizeof(BigDigit));
    Big_ModExp(got, b, secret, n, d, n);
    VALGRIND_MAKE_MEM_DEFINED(got, n * sizeof(BigDigit));
    Expect(std::memcmp(got, want, n * sizeof(BigDigit)) == 0, "Big_ModExp", arithmetic);
}

// The Fermat test on a prime and on the odd number after it (composite for
// the seed used here), both secret but for the lowest and the highest bit:
// the search makes every candidate odd, and sets the top bits of its range.
void ProbeFermat(const BigDigit* prime, BigCount n, const char* arithmetic) {
    BigDigit candidate[kMaxDigits], two[kMaxDigits] = {2};
    for (int k = 0; k < 2; ++k) {
        Big_Add(candidate, prime, two, n);
        if (k == 0) Big_Assign(candidate, prime, n);
        const int want = Prime_FermatBase2(candidate, n);
        VALGRIND_MAKE_MEM_UNDEFINED(candidate, n * sizeof(BigDigit));
        candidate[0] |= 1;
        candidate[n - 1] |= 0x80000000;
        int got = Prime_FermatBase2(candidate, n);
        VALGRIND_MAKE_MEM_DEFINED(&got, sizeof got);
        Expect(got == want && want == (k == 0 ? 1 : 0), k == 0 ? "Fermat test of a prime" : "Fermat test of a composite",
               arithmetic);
    }
}

// The 1024-bit key of two primes, p and q secret but for the top and the
// lowest bit (which the search sets): made once from public copies, once
// from the marked ones. The primes go in the wrong order, so that the
// masked swap has something to do.
void ProbeKeyFromPrimes(const BigDigit* p, const BigDigit* q, BigCount n, const char* arithmetic) {
    RsaPublicKey wantPublic, gotPublic;
    RsaPrivateKey wantPrivate, gotPrivate;
    Rsa_KeyFromPrimes(&wantPublic, &wantPrivate, 1024, 65537, q, p);
    BigDigit secretP[kMaxDigits], secretQ[kMaxDigits];
    Big_Assign(secretP, p, n);
    Big_Assign(secretQ, q, n);
    VALGRIND_MAKE_MEM_UNDEFINED(secretP, n * sizeof(BigDigit));
    VALGRIND_MAKE_MEM_UNDEFINED(secretQ, n * sizeof(BigDigit));
    for (BigDigit* prime : {secretP, secretQ}) {
        prime[0] |= 1;
        prime[n - 1] |= 0x80000000;
    }
    Rsa_KeyFromPrimes(&gotPublic, &gotPrivate, 1024, 65537, secretQ, secretP);
    VALGRIND_MAKE_MEM_DEFINED(&gotPublic, sizeof gotPublic);
    VALGRIND_MAKE_MEM_DEFINED(&gotPrivate, sizeof gotPrivate);
    Expect(std::memcmp(&gotPublic, &wantPublic, sizeof gotPublic) == 0 &&
               std::memcmp(&gotPrivate, &wantPrivate, sizeof gotPrivate) == 0,
           "Rsa_KeyFromPrimes", arithmetic);
}

// A 512-bit probable prime from a fixed pool, found before anything is marked.
bool FindPrime(BigDigit* prime, BigCount n, std::uint8_t seedByte) {
    RandomPool pool;
    RandomPool_Init(&pool);
    std::uint8_t seed[kPoolSeedBytes];
    std::memset(seed, seedByte, sizeof seed);
    RandomPool_AddSeed(&pool, seed, sizeof seed);
    BigDigit lower[kMaxDigits] = {}, upper[kMaxDigits], step[kMaxDigits] = {2};
    lower[n - 1] = 0xC0000000;
    for (BigCount i = 0; i < n; ++i) upper[i] = 0xFFFFFFFF;
    return Prime_Find(prime, lower, upper, step, n, &pool) == kCryptOk;
}

} // namespace

int main(int argc, char** argv) {
    const bool forceMulxAdx = argc > 1 && std::strcmp(argv[1], "--mulx-adx") == 0;
    constexpr BigCount kPrimeDigits = 16;
    BigDigit prime[kMaxDigits], other[kMaxDigits];
    if (!FindPrime(prime, kPrimeDigits, 0x5A) || !FindPrime(other, kPrimeDigits, 0xA5)) {
        std::fprintf(stderr, "constant_time_probe: no prime found\n");
        return 1;
    }
    const struct {
        MontArithmetic arithmetic;
        const char* name;
    } arithmetics[] = {{MontArithmetic::kPortable, "portable"}, {MontArithmetic::kMulxAdx, "MULX/ADX"}};
    for (const auto& a : arithmetics) {
        const bool set = forceMulxAdx ? Mont_ForceArithmetic(a.arithmetic) : Mont_SetArithmetic(a.arithmetic);
        if (!set) {
            std::printf("constant_time_probe: the %s arithmetic is not available here\n", a.name);
            continue;
        }
        std::mt19937 rng(23);
        ProbeModExp(16, rng, a.name);
        ProbeModExp(32, rng, a.name);
        ProbeModExp(3, rng, a.name); // an odd digit count: a half-used top limb
        ProbeFermat(prime, kPrimeDigits, a.name);
        ProbeKeyFromPrimes(prime, other, kPrimeDigits, a.name);
        std::printf("constant_time_probe: %s arithmetic probed\n", a.name);
    }
    return failures == 0 ? 0 : 1;
}
