#include "crypto/rsa_keygen.h"

#include "crypto/montgomery.h"
#include "crypto/prime_sieve.h"
#include "platform/secure_wipe.h"

namespace vorn {
namespace {

inline void WipeDigits(BigDigit* a, BigCount n) { SecureWipe(a, n * sizeof(BigDigit)); }

void AssignDigit(BigDigit* a, BigDigit value, BigCount n) {
    Big_AssignZero(a, n);
    a[0] = value;
}

// a += b, or a -= b, where the borrow `when` is 1; a mask, not a branch.
void AddIf(BigDigit* a, const BigDigit* b, BigDigit when, BigCount n) {
    BigDigit masked[kMaxDigits];
    const BigDigit mask = 0 - when;
    for (BigCount i = 0; i < n; ++i) masked[i] = b[i] & mask;
    Big_Add(a, a, masked, n);
}

void SubtractIf(BigDigit* a, const BigDigit* b, BigDigit when, BigCount n) {
    BigDigit masked[kMaxDigits];
    const BigDigit mask = 0 - when;
    for (BigCount i = 0; i < n; ++i) masked[i] = b[i] & mask;
    Big_Sub(a, a, masked, n);
}

// Bounds of a prime of `bits` bits whose two top bits are set:
// lower = 3 * 2^(bits - 2), upper = 2^bits - 1.
void PrimeRange(BigDigit* lower, BigDigit* upper, unsigned bits, BigCount n) {
    BigDigit part[kMaxDigits];
    Big_AssignPow2(lower, bits - 1, n);
    Big_AssignPow2(part, bits - 2, n);
    Big_Add(lower, lower, part, n);
    AssignDigit(part, 1, n);
    Big_AssignPow2(upper, bits, n); // 0 when bits = 32n: the subtraction then wraps to 2^bits - 1
    Big_Sub(upper, upper, part, n);
}

// A prime of the range whose p - 1 is coprime to e; a fresh search for every rejection.
CryptResult FindKeyPrime(BigDigit* prime, unsigned bits, BigCount n, const BigDigit* e, RandomPool* pool) {
    BigDigit lower[kMaxDigits];
    BigDigit upper[kMaxDigits];
    BigDigit step[kMaxDigits];
    PrimeRange(lower, upper, bits, n);
    AssignDigit(step, 2, n);
    do {
        const CryptResult result = Prime_Find(prime, lower, upper, step, n, pool);
        if (result != kCryptOk) return result;
    } while (!Prime_MinusOneCoprime(prime, n, e, 1));
    return kCryptOk;
}

struct KeyNumbers {
    BigDigit p[kMaxDigits], q[kMaxDigits], p1[kMaxDigits], q1[kMaxDigits];
    BigDigit n[kMaxDigits], e[kMaxDigits], d[kMaxDigits], phi[kMaxDigits];
    BigDigit exponent1[kMaxDigits], exponent2[kMaxDigits], coefficient[kMaxDigits];
    BigDigit scratch[kMaxDigits];
};

void StoreKey(RsaPublicKey* publicKey, RsaPrivateKey* privateKey, std::uint32_t bits, const KeyNumbers& k,
              BigCount nDigits, BigCount pDigits) {
    publicKey->bits = bits;
    privateKey->bits = bits;
    Big_Encode(publicKey->modulus, kModulusBytes, k.n, nDigits);
    Big_Encode(publicKey->exponent, kModulusBytes, k.e, nDigits);
    for (unsigned i = 0; i < kModulusBytes; ++i) {
        privateKey->modulus[i] = publicKey->modulus[i];
        privateKey->publicExponent[i] = publicKey->exponent[i];
    }
    Big_Encode(privateKey->privateExponent, kModulusBytes, k.d, nDigits);
    Big_Encode(privateKey->prime1, kPrimeBytes, k.p, pDigits);
    Big_Encode(privateKey->prime2, kPrimeBytes, k.q, pDigits);
    Big_Encode(privateKey->exponent1, kPrimeBytes, k.exponent1, pDigits);
    Big_Encode(privateKey->exponent2, kPrimeBytes, k.exponent2, pDigits);
    Big_Encode(privateKey->coefficient, kPrimeBytes, k.coefficient, pDigits);
}

} // namespace

CryptResult Rsa_GenerateKeyBlobs(std::uint8_t* publicBlob, std::uint8_t* privateBlob) {
    if (publicBlob == nullptr || privateBlob == nullptr) return kCryptErrNullArgument;
    RsaPublicKey publicKey;
    RsaPrivateKey privateKey;
    CryptResult result = Rsa_NewKeyPair(&publicKey, &privateKey);
    if (result == kCryptOk) {
        // The encoders cannot fail on the 1024-bit records made here.
        KeyBlob_EncodePublic(publicBlob, &publicKey);
        KeyBlob_EncodePrivate(privateBlob, &privateKey);
    }
    SecureWipe(&privateKey, sizeof privateKey);
    return result;
}

CryptResult Rsa_NewKeyPair(RsaPublicKey* publicKey, RsaPrivateKey* privateKey) {
    if (publicKey == nullptr || privateKey == nullptr) return kCryptErrNullArgument;
    const RsaKeyRequest request{kMaxModulusBits, 1};
    RandomPool pool;
    CryptResult result = RandomPool_SeedForKeys(&pool);
    if (result == kCryptOk) result = Rsa_MakeKeyPair(publicKey, privateKey, &request, &pool);
    SecureWipe(&pool, sizeof pool);
    return result;
}

CryptResult Rsa_MakeKeyPair(RsaPublicKey* publicKey, RsaPrivateKey* privateKey, const RsaKeyRequest* request,
                            RandomPool* pool) {
    if (publicKey == nullptr || privateKey == nullptr || request == nullptr || pool == nullptr) {
        return kCryptErrNullArgument;
    }
    const std::uint32_t bits = request->bits;
    if (bits < kMinModulusBits || bits > kMaxModulusBits) return kCryptErrModulusLength;
    const BigCount nDigits = (bits + 31) / 32;
    const BigCount pDigits = (nDigits + 1) / 2;
    const unsigned pBits = (bits + 1) / 2;
    const unsigned qBits = bits - pBits;

    KeyNumbers k;
    AssignDigit(k.e, request->useExponent65537 ? 65537 : 3, nDigits);

    CryptResult result = FindKeyPrime(k.p, pBits, pDigits, k.e, pool);
    if (result == kCryptOk) result = FindKeyPrime(k.q, qBits, pDigits, k.e, pool);
    if (result == kCryptOk) {
        Rsa_KeyFromPrimes(publicKey, privateKey, bits, k.e[0], k.p, k.q);
    }
    SecureWipe(&k, sizeof k);
    return result;
}

// Every step on p and q in constant time: the order by a masked swap, the
// products over every digit, the inverses of e by Big_ModInvDigit (d mod
// (p - 1) is e^-1 mod (p - 1) as e d = 1 mod (p - 1), so that d itself is not
// reduced), and q^-1 mod p as q^(p - 2) mod p for the prime p.
void Rsa_KeyFromPrimes(RsaPublicKey* publicKey, RsaPrivateKey* privateKey, std::uint32_t bits, BigDigit e,
                       const BigDigit* p, const BigDigit* q) {
    const BigCount nDigits = (bits + 31) / 32;
    const BigCount pDigits = (nDigits + 1) / 2;
    KeyNumbers k;
    AssignDigit(k.e, e, nDigits);
    Big_Assign(k.p, p, pDigits);
    Big_Assign(k.q, q, pDigits);
    // p the larger: swapped when p - q borrows, by a mask.
    const BigDigit swap = 0 - Big_Sub(k.scratch, k.p, k.q, pDigits);
    for (BigCount i = 0; i < pDigits; ++i) {
        const BigDigit x = (k.p[i] ^ k.q[i]) & swap;
        k.p[i] ^= x;
        k.q[i] ^= x;
    }
    // Products of two pDigits numbers fill 2 * pDigits digits; nDigits
    // never exceeds that, and the numbers themselves fit nDigits.
    Big_Mul(k.n, k.p, k.q, pDigits);
    AssignDigit(k.scratch, 2, pDigits);
    Big_Sub(k.scratch, k.p, k.scratch, pDigits); // p - 2
    Big_ModExp(k.coefficient, k.q, k.scratch, pDigits, k.p, pDigits);
    AssignDigit(k.scratch, 1, pDigits);
    Big_Sub(k.p1, k.p, k.scratch, pDigits);
    Big_Sub(k.q1, k.q, k.scratch, pDigits);
    Big_Mul(k.phi, k.p1, k.q1, pDigits);
    Big_ModInvDigit(k.d, e, k.phi, nDigits);
    Big_ModInvDigit(k.exponent1, e, k.p1, pDigits);
    Big_ModInvDigit(k.exponent2, e, k.q1, pDigits);
    StoreKey(publicKey, privateKey, bits, k, nDigits, pDigits);
    SecureWipe(&k, sizeof k);
}

CryptResult Prime_Find(BigDigit* prime, const BigDigit* lower, const BigDigit* upper, const BigDigit* step,
                       BigCount n, RandomPool* pool) {
    std::uint8_t random[4 * kMaxDigits];
    const CryptResult drawn = RandomPool_GetBytes(random, 4 * n, pool);
    if (drawn != kCryptOk) return drawn;

    BigDigit a[kMaxDigits], span[kMaxDigits], t[kMaxDigits], limit[kMaxDigits];
    Big_Decode(a, n, random, 4 * n);
    SecureWipe(random, 4 * n);

    // a = lower + (a mod (upper - lower + 1)), in constant time: the start is
    // secret, the bounds and the step are not.
    AssignDigit(t, 1, n);
    Big_Sub(span, upper, lower, n);
    Big_Add(span, span, t, n);
    Big_ModSecret(t, a, n, span, n);
    Big_Add(a, lower, t, n);
    // a = a - (a mod step) + 1, then back into the range.
    Big_ModSecret(t, a, n, step, n);
    Big_Sub(a, a, t, n);
    AssignDigit(t, 1, n);
    Big_Add(a, a, t, n);
    AddIf(a, step, Big_Sub(t, a, lower, n), n);        // a < lower
    SubtractIf(a, step, Big_Sub(t, upper, a, n), n);   // a > upper

    Big_Sub(limit, upper, step, n);
    // The sieve skips only candidates the test rejects (prime_sieve.h). It
    // needs candidates above 2^32 that only grow: with upper >= step the limit
    // does not wrap, and a <= limit keeps a + step within n digits.
    // (a is at least lower: the bounds, public, decide.)
    const bool sieved = Big_Digits(lower, n) >= 2 && Big_Compare(upper, step, n) >= 0;
    PrimeSieve sieve;
    std::uint8_t rejected[kSieveWindow];
    unsigned slot = kSieveWindow;
    if (sieved) Sieve_Start(&sieve, a, step, n);
    CryptResult result = kCryptOk;
    for (;;) {
        bool fails;
        if (sieved) {
            if (slot == kSieveWindow) {
                Sieve_NextWindow(&sieve, rejected);
                slot = 0;
            }
            fails = rejected[slot++] != 0 || !Prime_IsProbable(a, n);
        } else {
            fails = !Prime_IsProbable(a, n);
        }
        if (!fails) break;
        if (Big_Sub(t, limit, a, n) != 0) { // a > limit
            result = kCryptErrData;
            break;
        }
        Big_Add(a, a, step, n);
    }
    if (result == kCryptOk) Big_Assign(prime, a, n);
    if (sieved) {
        SecureWipe(&sieve, sizeof sieve);
        SecureWipe(rejected, sizeof rejected);
    }
    WipeDigits(a, n);
    WipeDigits(span, n);
    WipeDigits(t, n);
    WipeDigits(limit, n);
    return result;
}

int Prime_IsProbable(const BigDigit* a, BigCount n) {
    return !Prime_HasSmallFactor(a, n) && Prime_FermatBase2(a, n) ? 1 : 0;
}

int Prime_HasSmallFactor(const BigDigit* a, BigCount n) {
    static constexpr BigDigit kSmallPrimes[] = {3, 5, 7, 11};
    int found = 0;
    for (const BigDigit smallPrime : kSmallPrimes) {
        if (n == 1 && a[0] == smallPrime) break; // the prime itself
        if (Big_ModDigit(a, n, smallPrime) == 0) {
            found = 1;
            break;
        }
    }
    return found;
}

// The candidates are secret: for an odd a, doublings and squarings in
// Montgomery form give the same answer in constant time. Only the parity is
// looked at here (and the top bit, in Mont_FermatBase2), public as the search
// makes every candidate odd and sets the top bits of its range; even numbers
// take the exponentiation itself.
int Prime_FermatBase2(const BigDigit* a, BigCount n) {
    if (n > 0 && (a[0] & 1) != 0) return Mont_FermatBase2(a, n);
    BigDigit two[kMaxDigits];
    BigDigit u[kMaxDigits];
    AssignDigit(two, 2, n);
    Big_ModExp(u, two, a, n, a, n);
    const int passes = Big_Compare(u, two, n) == 0 ? 1 : 0;
    WipeDigits(u, n);
    return passes;
}

// b is public: a one-digit odd b (the exponents of key generation) takes the
// constant-time test, any other the Euclidean one.
int Prime_MinusOneCoprime(const BigDigit* a, BigCount n, const BigDigit* b, BigCount bn) {
    BigDigit one[kMaxDigits];
    BigDigit t[kMaxDigits];
    AssignDigit(one, 1, n);
    Big_Sub(t, a, one, n);
    const bool digit = Big_Digits(b, bn) == 1 && (b[0] & 1) != 0;
    const int coprime = digit ? Big_IsCoprimeDigit(t, n, b[0]) : Big_IsCoprime(t, n, b, bn);
    WipeDigits(t, n);
    return coprime;
}

} // namespace vorn
