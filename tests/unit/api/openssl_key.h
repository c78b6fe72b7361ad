// A fresh RSA key made by OpenSSL, with its numbers as big-endian byte
// strings and as the API's vorn_rsa_key.
#pragma once

#include <vorn/vorn.h>

#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/rsa.h>

#include <cstdint>
#include <vector>

namespace vorn::testing {

class OpenSslKey {
public:
    explicit OpenSslKey(unsigned bits = 1024) : key_(EVP_RSA_gen(bits)) {}
    ~OpenSslKey() { EVP_PKEY_free(key_); }
    OpenSslKey(const OpenSslKey&) = delete;
    OpenSslKey& operator=(const OpenSslKey&) = delete;

    bool ok() const { return key_ != nullptr; }

    // The number of an OSSL_PKEY_PARAM_RSA_* name in `width` bytes.
    std::vector<std::uint8_t> Number(const char* name, std::size_t width) const {
        BIGNUM* value = nullptr;
        std::vector<std::uint8_t> bytes(width);
        if (EVP_PKEY_get_bn_param(key_, name, &value) == 1) BN_bn2binpad(value, bytes.data(), static_cast<int>(width));
        BN_clear_free(value);
        return bytes;
    }

    // n, e, d, p, q (q, p when swapped), big-endian.
    struct Numbers {
        std::vector<std::uint8_t> parts[5];
    };
    Numbers Parts(bool swapPrimes = false) const {
        Numbers numbers;
        numbers.parts[0] = Number(OSSL_PKEY_PARAM_RSA_N, VORN_RSA_BYTES);
        numbers.parts[1] = Number(OSSL_PKEY_PARAM_RSA_E, VORN_RSA_BYTES);
        numbers.parts[2] = Number(OSSL_PKEY_PARAM_RSA_D, VORN_RSA_BYTES);
        numbers.parts[3] = Number(swapPrimes ? OSSL_PKEY_PARAM_RSA_FACTOR2 : OSSL_PKEY_PARAM_RSA_FACTOR1, 64);
        numbers.parts[4] = Number(swapPrimes ? OSSL_PKEY_PARAM_RSA_FACTOR1 : OSSL_PKEY_PARAM_RSA_FACTOR2, 64);
        return numbers;
    }

    // A new vorn_rsa_key of the numbers (the caller frees it).
    static vorn_rsa_key* Key(const Numbers& numbers) {
        vorn_rsa_key* key = vorn_rsa_key_new();
        for (int part = VORN_RSA_N; part <= VORN_RSA_Q; ++part) {
            const std::vector<std::uint8_t>& bytes = numbers.parts[part - 1];
            vorn_rsa_key_set(key, part, bytes.data(), bytes.size());
        }
        return key;
    }

private:
    EVP_PKEY* key_;
};

} // namespace vorn::testing
