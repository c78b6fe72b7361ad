/*
 * Pads a message into a block as long as the modulus and raises it to the public exponent.
 * Rsa_EncryptPkcs1 seeds a pool of its own, checks the key size and message length, fills the
 * block and passes it to Rsa_PublicOperation, which does the arithmetic on digit arrays. A failure
 * skips the remaining work but still reaches the wipes of the pool, the block and the secret
 * digits.
 */
#include "crypto/rsa_encrypt.h"

#include <cstring>

#include "crypto/big_number.h"
#include "crypto/random_pool.h"
#include "platform/secure_wipe.h"

namespace vorn {
namespace {

constexpr std::uint32_t kPkcs1Overhead = 11; // 00 02, at least 8 padding bytes, 00

inline void WipeDigits(BigDigit* a, BigCount n) { SecureWipe(a, n * sizeof(BigDigit)); }

// Padding bytes are the pool's stream with its zero bytes left out.
CryptResult DrawNonzeroPadding(std::uint8_t* padding, std::uint32_t length, RandomPool* pool, std::uint8_t* drawn) {
    // A zero byte is drawn again because the first 00 after the 02 marks where the padding ends.
    // The caller owns drawn and wipes it once, whichever way this returns.
    for (std::uint32_t i = 0; i < length; ++i) {
        do {
            const CryptResult result = RandomPool_GetBytes(drawn, 1, pool);
            if (result != kCryptOk) return result;
        } while (*drawn == 0);
        padding[i] = *drawn;
    }
    return kCryptOk;
}

} // namespace

CryptResult Rsa_EncryptPkcs1(std::uint8_t* output, std::int32_t* outputLength, const std::uint8_t* message,
                             std::uint32_t messageLength, const RsaPublicKey* key) {
    if (output == nullptr || outputLength == nullptr || message == nullptr || key == nullptr) {
        return kCryptErrNullArgument;
    }
    RandomPool pool;
    CryptResult result = RandomPool_SeedForPadding(&pool);
    if (result == kCryptOk && key->bits > kMaxModulusBits) result = kCryptErrKeyFormat; // block holds 128 bytes
    const std::uint32_t k = (key->bits + 7) / 8;
    // Added in 64 bits, as a length near 2^32 would wrap and pass the test. Passing also means k
    // is at least 11, so the subtractions below cannot go under zero.
    if (result == kCryptOk && std::uint64_t{messageLength} + kPkcs1Overhead > k) result = kCryptErrLength;

    if (result == kCryptOk) {
        std::uint8_t block[kModulusBytes];
        std::uint8_t drawn = 0;
        // For a 1024-bit key and 16 message bytes, k is 128 and the padding 109 bytes: it fills 2
        // to 110, the 00 sits at 111 and the message starts at 112.
        const std::uint32_t paddingLength = k - messageLength - 3;
        // The leading 00 keeps the block's number below a modulus that really has key->bits bits,
        // since the top byte of such a modulus is not 0.
        block[0] = 0x00;
        block[1] = 0x02;
        result = DrawNonzeroPadding(block + 2, paddingLength, &pool, &drawn);
        if (result == kCryptOk) {
            block[k - messageLength - 1] = 0x00;
            if (messageLength != 0) std::memcpy(block + k - messageLength, message, messageLength);
            result = Rsa_PublicOperation(output, outputLength, block, k, key);
        }
        SecureWipe(block, sizeof block);
        SecureWipe(&drawn, sizeof drawn);
    }
    SecureWipe(&pool, sizeof pool);
    return result;
}

CryptResult Rsa_PublicOperation(std::uint8_t* output, std::int32_t* outputLength, const std::uint8_t* block,
                                std::uint32_t blockLength, const RsaPublicKey* key) {
    BigDigit m[kMaxDigits], n[kMaxDigits], e[kMaxDigits], c[kMaxDigits];
    Big_Decode(m, kMaxDigits, block, blockLength);
    Big_Decode(n, kMaxDigits, key->modulus, kModulusBytes);
    Big_Decode(e, kMaxDigits, key->exponent, kModulusBytes);
    const BigCount nDigits = Big_Digits(n, kMaxDigits);
    const BigCount eDigits = Big_Digits(e, kMaxDigits);

    // Compared over the whole width: a block with digits above the modulus's
    // top digit is not below it either.
    CryptResult result = kCryptOk;
    // A zero modulus ends here too, as no number is below it, so the exponentiation never gets
    // one. On this path output and *outputLength are left untouched.
    if (Big_Compare(m, n, kMaxDigits) >= 0) {
        result = kCryptErrData;
    } else {
        Big_ModExpPublic(c, m, e, eDigits, n, nDigits); // e and n are public
        const std::uint32_t k = (key->bits + 7) / 8;
        *outputLength = static_cast<std::int32_t>(k);
        Big_Encode(output, k, c, nDigits);
    }
    // Wiped on both paths; n and e hold only the public key and are left.
    WipeDigits(c, kMaxDigits);
    WipeDigits(m, kMaxDigits);
    return result;
}

} // namespace vorn
