// OpenSSL libcrypto as the oracle of the crypto tests: conversions between
// digit arrays and BIGNUMs, MD5, and RSA keys built from their numbers.
#pragma once

#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/param_build.h>
#include <openssl/rsa.h>

#include <cstdint>
#include <memory>
#include <random>
#include <stdexcept>
#include <vector>

#include "crypto/big_number.h"

namespace vorn::testing {

using Bytes = std::vector<std::uint8_t>;

struct BnFree {
    void operator()(BIGNUM* b) const { BN_free(b); }
};
using Bn = std::unique_ptr<BIGNUM, BnFree>;

struct BnCtxFree {
    void operator()(BN_CTX* c) const { BN_CTX_free(c); }
};
using BnCtx = std::unique_ptr<BN_CTX, BnCtxFree>;

struct PkeyFree {
    void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
};
using Pkey = std::unique_ptr<EVP_PKEY, PkeyFree>;

inline Bn NewBn() { return Bn(BN_new()); }
inline BnCtx NewCtx() { return BnCtx(BN_CTX_new()); }

// Digits (least significant first) to a BIGNUM, independently of Big_Encode.
inline Bn ToBn(const BigDigit* a, BigCount n) {
    Bytes bytes(4 * n);
    for (BigCount i = 0; i < n; ++i) {
        for (int k = 0; k < 4; ++k) bytes[4 * n - 1 - 4 * i - k] = static_cast<std::uint8_t>(a[i] >> (8 * k));
    }
    return Bn(BN_bin2bn(bytes.data(), static_cast<int>(bytes.size()), nullptr));
}

// The low n digits of a BIGNUM.
inline std::vector<BigDigit> ToDigits(const BIGNUM* b, BigCount n) {
    Bytes bytes(4 * n + static_cast<std::size_t>(BN_num_bytes(b)));
    BN_bn2binpad(b, bytes.data(), static_cast<int>(bytes.size()));
    std::vector<BigDigit> digits(n);
    for (BigCount i = 0; i < n; ++i) {
        const std::size_t end = bytes.size() - 4 * i;
        digits[i] = static_cast<BigDigit>(bytes[end - 1]) | static_cast<BigDigit>(bytes[end - 2]) << 8 |
                    static_cast<BigDigit>(bytes[end - 3]) << 16 | static_cast<BigDigit>(bytes[end - 4]) << 24;
    }
    return digits;
}

inline Bn BytesToBn(const std::uint8_t* bytes, std::size_t length) {
    return Bn(BN_bin2bn(bytes, static_cast<int>(length), nullptr));
}

inline Bn WordToBn(unsigned long w) {
    Bn b = NewBn();
    BN_set_word(b.get(), w);
    return b;
}

inline Bytes OpenSslMd5(const std::uint8_t* data, std::size_t length) {
    Bytes digest(16);
    unsigned int size = 0;
    if (EVP_Digest(data, length, digest.data(), &size, EVP_md5(), nullptr) != 1 || size != 16) {
        throw std::runtime_error("EVP_Digest failed");
    }
    return digest;
}

// An RSA key with every CRT number given.
inline Pkey RsaKeyFromNumbers(const BIGNUM* n, const BIGNUM* e, const BIGNUM* d, const BIGNUM* p, const BIGNUM* q,
                              const BIGNUM* dP, const BIGNUM* dQ, const BIGNUM* qInv) {
    OSSL_PARAM_BLD* bld = OSSL_PARAM_BLD_new();
    OSSL_PARAM_BLD_push_BN(bld, OSSL_PKEY_PARAM_RSA_N, n);
    OSSL_PARAM_BLD_push_BN(bld, OSSL_PKEY_PARAM_RSA_E, e);
    OSSL_PARAM_BLD_push_BN(bld, OSSL_PKEY_PARAM_RSA_D, d);
    OSSL_PARAM_BLD_push_BN(bld, OSSL_PKEY_PARAM_RSA_FACTOR1, p);
    OSSL_PARAM_BLD_push_BN(bld, OSSL_PKEY_PARAM_RSA_FACTOR2, q);
    OSSL_PARAM_BLD_push_BN(bld, OSSL_PKEY_PARAM_RSA_EXPONENT1, dP);
    OSSL_PARAM_BLD_push_BN(bld, OSSL_PKEY_PARAM_RSA_EXPONENT2, dQ);
    OSSL_PARAM_BLD_push_BN(bld, OSSL_PKEY_PARAM_RSA_COEFFICIENT1, qInv);
    OSSL_PARAM* params = OSSL_PARAM_BLD_to_param(bld);
    EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new_from_name(nullptr, "RSA", nullptr);
    EVP_PKEY* key = nullptr;
    if (ctx == nullptr || EVP_PKEY_fromdata_init(ctx) != 1 ||
        EVP_PKEY_fromdata(ctx, &key, EVP_PKEY_KEYPAIR, params) != 1) {
        key = nullptr;
    }
    EVP_PKEY_CTX_free(ctx);
    OSSL_PARAM_free(params);
    OSSL_PARAM_BLD_free(bld);
    return Pkey(key);
}

// 1 when OpenSSL's full key check passes.
inline int CheckKey(EVP_PKEY* key) {
    EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new_from_pkey(nullptr, key, nullptr);
    const int ok = EVP_PKEY_check(ctx);
    EVP_PKEY_CTX_free(ctx);
    return ok;
}

// Private-key decryption with the given padding (RSA_PKCS1_PADDING or RSA_NO_PADDING).
inline bool Decrypt(EVP_PKEY* key, int padding, const std::uint8_t* in, std::size_t inLength, Bytes* out) {
    EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new_from_pkey(nullptr, key, nullptr);
    std::size_t size = 0;
    bool ok = ctx != nullptr && EVP_PKEY_decrypt_init(ctx) == 1 && EVP_PKEY_CTX_set_rsa_padding(ctx, padding) == 1 &&
              EVP_PKEY_decrypt(ctx, nullptr, &size, in, inLength) == 1;
    if (ok) {
        out->resize(size);
        ok = EVP_PKEY_decrypt(ctx, out->data(), &size, in, inLength) == 1;
        out->resize(size);
    }
    EVP_PKEY_CTX_free(ctx);
    return ok;
}

// Random test operands: digits biased towards 0 and 0xFFFFFFFF, which drive
// the carry, borrow and estimate corrections of the arithmetic.
class OperandSource {
public:
    explicit OperandSource(std::uint32_t seed) : rng_(seed) {}

    BigDigit Digit() {
        switch (rng_() % 8) {
        case 0: return 0;
        case 1: return 0xFFFFFFFF;
        case 2: return 0x80000000;
        default: return static_cast<BigDigit>(rng_());
        }
    }
    std::uint32_t Below(std::uint32_t limit) { return static_cast<std::uint32_t>(rng_() % limit); }

    // n digits of which the lowest `significant` (1..n, random when 0) may be nonzero;
    // the top significant digit is nonzero.
    std::vector<BigDigit> Number(BigCount n, BigCount significant = 0) {
        if (significant == 0) significant = 1 + Below(n);
        std::vector<BigDigit> a(n, 0);
        for (BigCount i = 0; i < significant; ++i) a[i] = Digit();
        if (a[significant - 1] == 0) a[significant - 1] = 1 + Below(0xFFFFFFFE);
        return a;
    }

private:
    std::mt19937 rng_;
};

} // namespace vorn::testing
