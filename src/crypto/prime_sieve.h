// An exact sieve for the prime search. It marks a candidate only when the
// search's own test, the screen by 3, 5, 7 and 11 followed by the base-2
// Fermat test, is certain to reject it, so that skipping the marked
// candidates changes no result of the search:
//
// - 3, 5, 7 or 11 divides the candidate a, and a has two digits or more: the
//   screen rejects a (it spares only a one-digit a equal to its prime).
// - Another odd prime p below kSievePrimeLimit divides a, and the order k of
//   2 modulo p does not divide a - 1. Were 2^a = 2 mod a (a > 2), then also
//   2^a = 2 mod p; p is odd, so 2 can be cancelled: 2^(a-1) = 1 mod p, and k
//   would divide a - 1. So 2^a mod a is not 2 and the Fermat test rejects a.
//   (For a = p itself k divides p - 1, so a prime of the table is never marked.)
//
// A base-2 pseudoprime with a factor p of the table, such as (4^23 - 1) / 3
// with its factor 47 whose order 23 divides a - 1, is therefore tested and
// accepted exactly as without the sieve.
//
// The candidates are first + k * step for k = 0, 1, 2, ..., taken in windows
// of kSieveWindow; the caller must keep them above 2^32 and free of
// wrap-around. The state holds residues of the secret candidates and must be
// wiped after use.
#pragma once

#include <cstdint>

#include "crypto/big_number.h"

namespace vorn {

inline constexpr unsigned kSievePrimeLimit = 1u << 15;
inline constexpr unsigned kSievePrimes = 3511; // odd primes below the limit
inline constexpr unsigned kSieveWindow = 1024; // candidates per window

struct PrimeSieve {
    std::uint16_t residue[kSievePrimes];     // the window's first candidate mod p
    std::uint16_t minusOne[kSievePrimes];    // (that candidate - 1) mod the order of 2
    std::uint16_t step[kSievePrimes];        // step mod p
    std::uint16_t stepInverse[kSievePrimes]; // step^-1 mod p (when step mod p is not 0)
    std::uint16_t stepOrder[kSievePrimes];   // step mod the order of 2
};

void Sieve_Start(PrimeSieve* sieve, const BigDigit* first, const BigDigit* step, BigCount n);
// rejected[k] = 1 for the k-th candidate of the next window when the test
// would reject it, else 0; then moves on by one window.
void Sieve_NextWindow(PrimeSieve* sieve, std::uint8_t* rejected);

} // namespace vorn
