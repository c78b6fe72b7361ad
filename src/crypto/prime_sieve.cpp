#include "crypto/prime_sieve.h"

#include <cstring>

namespace vorn {
namespace {

using Wide = unsigned __int128;

constexpr unsigned kScreenPrimes = 4; // 3, 5, 7, 11: the first entries of the table

struct SievePrime {
    std::uint32_t prime;
    std::uint32_t order;      // of 2 modulo the prime
    std::uint32_t modulus;    // prime * order, below 2^30: one reduction gives both residues
    std::uint64_t reciprocal; // floor((2^64 - 1) / modulus)
};

struct SieveTable {
    SievePrime entries[kSievePrimes];
};

std::uint32_t PowerOfTwoMod(std::uint32_t e, std::uint32_t p) {
    std::uint64_t result = 1, base = 2 % p;
    for (; e != 0; e >>= 1) {
        if (e & 1) result = result * base % p;
        base = base * base % p;
    }
    return static_cast<std::uint32_t>(result);
}

// The order of 2 divides p - 1: divide out each prime factor of p - 1 while 2
// to the remaining order is still 1.
std::uint32_t OrderOfTwo(std::uint32_t p) {
    std::uint32_t order = p - 1;
    std::uint32_t rest = p - 1;
    for (std::uint32_t q = 2; rest > 1; ++q) {
        if (q * q > rest) q = rest;
        if (rest % q != 0) continue;
        while (rest % q == 0) rest /= q;
        while (order % q == 0 && PowerOfTwoMod(order / q, p) == 1) order /= q;
    }
    return order;
}

SieveTable MakeSieveTable() {
    SieveTable table{};
    static_assert(kSievePrimeLimit % 8 == 0);
    std::uint8_t composite[kSievePrimeLimit / 8] = {};
    unsigned count = 0;
    for (std::uint32_t p = 3; p < kSievePrimeLimit; p += 2) {
        if (composite[p / 8] & (1u << (p % 8))) continue;
        for (std::uint32_t m = p * p; m < kSievePrimeLimit; m += 2 * p) composite[m / 8] |= 1u << (m % 8);
        if (count == kSievePrimes) break; // cannot happen: kSievePrimes counts them
        SievePrime& e = table.entries[count++];
        e.prime = p;
        e.order = OrderOfTwo(p);
        e.modulus = p * e.order;
        e.reciprocal = ~std::uint64_t{0} / e.modulus;
    }
    return table;
}

const SieveTable& Table() {
    static const SieveTable table = MakeSieveTable(); // built once, thread-safe
    return table;
}

// a mod m for a number of n digits, m below 2^30: Horner's rule with a
// reciprocal in place of a division (its quotient is at most 2 too small).
std::uint32_t ModSmall(const BigDigit* a, BigCount n, const SievePrime& e) {
    std::uint64_t r = 0;
    for (BigCount i = n; i-- > 0;) {
        const std::uint64_t x = r << 32 | a[i];
        const std::uint64_t q = static_cast<std::uint64_t>((Wide{x} * e.reciprocal) >> 64);
        r = x - q * e.modulus; // below 3 moduli: two masked subtractions, no loop on the secret
        r -= e.modulus & (((r - e.modulus) >> 63) - 1);
        r -= e.modulus & (((r - e.modulus) >> 63) - 1);
    }
    return static_cast<std::uint32_t>(r);
}

// x^-1 mod p for 0 < x < p, by the extended Euclidean algorithm.
std::uint32_t InverseMod(std::uint32_t x, std::uint32_t p) {
    if (x == 2) return (p + 1) / 2; // the step of every key search
    std::int64_t r0 = p, r1 = x, s0 = 0, s1 = 1;
    while (r1 != 0) {
        const std::int64_t q = r0 / r1;
        const std::int64_t r2 = r0 - q * r1, s2 = s0 - q * s1;
        r0 = r1;
        r1 = r2;
        s0 = s1;
        s1 = s2;
    }
    return static_cast<std::uint32_t>(s0 < 0 ? s0 + p : s0);
}

} // namespace

void Sieve_Start(PrimeSieve* sieve, const BigDigit* first, const BigDigit* step, BigCount n) {
    const SieveTable& table = Table();
    const BigCount firstDigits = Big_Digits(first, n);
    const BigCount stepDigits = Big_Digits(step, n);
    for (unsigned i = 0; i < kSievePrimes; ++i) {
        const SievePrime& e = table.entries[i];
        const std::uint32_t a = ModSmall(first, firstDigits, e);
        const std::uint32_t s = ModSmall(step, stepDigits, e);
        sieve->residue[i] = static_cast<std::uint16_t>(a % e.prime);
        sieve->minusOne[i] = static_cast<std::uint16_t>((a % e.order + e.order - 1) % e.order);
        sieve->step[i] = static_cast<std::uint16_t>(s % e.prime);
        sieve->stepInverse[i] = static_cast<std::uint16_t>(sieve->step[i] == 0 ? 0 : InverseMod(sieve->step[i], e.prime));
        sieve->stepOrder[i] = static_cast<std::uint16_t>(s % e.order);
    }
}

void Sieve_NextWindow(PrimeSieve* sieve, std::uint8_t* rejected) {
    const SieveTable& table = Table();
    std::memset(rejected, 0, kSieveWindow);
    for (unsigned i = 0; i < kSievePrimes; ++i) {
        const std::uint32_t p = table.entries[i].prime;
        const std::uint32_t order = table.entries[i].order;
        const std::uint32_t r = sieve->residue[i];
        // Candidate j of the window is divisible by p when r + j * step = 0 mod p.
        std::uint32_t j = 0, stride = p;
        if (sieve->step[i] != 0) {
            j = (p - r) % p * sieve->stepInverse[i] % p;
        } else if (r == 0) {
            stride = 1; // every candidate
        } else {
            j = kSieveWindow; // none
        }
        for (; j < kSieveWindow; j += stride) {
            const bool orderDivides = (sieve->minusOne[i] + j * sieve->stepOrder[i]) % order == 0;
            if (i < kScreenPrimes || !orderDivides) rejected[j] = 1;
        }
        sieve->residue[i] = static_cast<std::uint16_t>((r + kSieveWindow * sieve->step[i]) % p);
        sieve->minusOne[i] =
            static_cast<std::uint16_t>((sieve->minusOne[i] + kSieveWindow * sieve->stepOrder[i]) % order);
    }
}

} // namespace vorn
