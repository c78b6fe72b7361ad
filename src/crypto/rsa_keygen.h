// RSA key-pair generation on the host: a random prime search with a
// small-prime screen and a base-2 Fermat test, and the key generator over it.
// Identically seeded pools give identical key pairs.
#pragma once

#include <cstdint>

#include "crypto/big_number.h"
#include "crypto/crypt_result.h"
#include "crypto/key_blob.h"
#include "crypto/random_pool.h"

namespace vorn {

inline constexpr std::uint32_t kMinModulusBits = 508;

struct RsaKeyRequest {
    std::uint32_t bits;             // modulus size
    std::uint32_t useExponent65537; // nonzero: e = 65537, zero: e = 3
};

// A new 1024-bit pair with e = 65537, as a 136-byte public and a 330-byte private blob.
CryptResult Rsa_GenerateKeyBlobs(std::uint8_t* publicBlob, std::uint8_t* privateBlob);
// A new 1024-bit pair with e = 65537 from a freshly seeded pool.
CryptResult Rsa_NewKeyPair(RsaPublicKey* publicKey, RsaPrivateKey* privateKey);
// A pair of request->bits (508..1024) from the given seeded pool. The records
// are written only on success.
CryptResult Rsa_MakeKeyPair(RsaPublicKey* publicKey, RsaPrivateKey* privateKey, const RsaKeyRequest* request,
                            RandomPool* pool);

// The key pair of the primes p and q (pDigits = (bits + 63) / 64 digits each,
// in either order) and e, in constant time (bits and e public, p and q
// secret).
void Rsa_KeyFromPrimes(RsaPublicKey* publicKey, RsaPrivateKey* privateKey, std::uint32_t bits, BigDigit e,
                       const BigDigit* p, const BigDigit* q);

// A probable prime a with lower <= a <= upper and a mod step = 1, searched
// upwards from a random start; all of n digits. The output is written only on
// success.
CryptResult Prime_Find(BigDigit* prime, const BigDigit* lower, const BigDigit* upper, const BigDigit* step,
                       BigCount n, RandomPool* pool);
int Prime_IsProbable(const BigDigit* a, BigCount n);
int Prime_HasSmallFactor(const BigDigit* a, BigCount n);
int Prime_FermatBase2(const BigDigit* a, BigCount n);
int Prime_MinusOneCoprime(const BigDigit* a, BigCount n, const BigDigit* b, BigCount bn);

} // namespace vorn
