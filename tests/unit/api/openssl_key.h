// A fresh 1024-bit RSA key made by OpenSSL, with its numbers as the API's
// records carry them (big-endian, right-aligned).
#pragma once

#include <vorn/vorn1.h>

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

    vorn_rsa_private_key Record(bool swapPrimes = false) const {
        vorn_rsa_private_key record{};
        record.bits = 1024;
        Copy(record.modulus, OSSL_PKEY_PARAM_RSA_N, VORN_RSA_BYTES);
        Copy(record.public_exponent, OSSL_PKEY_PARAM_RSA_E, VORN_RSA_BYTES);
        Copy(record.private_exponent, OSSL_PKEY_PARAM_RSA_D, VORN_RSA_BYTES);
        Copy(swapPrimes ? record.prime2 : record.prime1, OSSL_PKEY_PARAM_RSA_FACTOR1, VORN_RSA_PRIME_BYTES);
        Copy(swapPrimes ? record.prime1 : record.prime2, OSSL_PKEY_PARAM_RSA_FACTOR2, VORN_RSA_PRIME_BYTES);
        return record;
    }

private:
    void Copy(std::uint8_t* field, const char* name, std::size_t width) const {
        const std::vector<std::uint8_t> bytes = Number(name, width);
        for (std::size_t i = 0; i < width; ++i) field[i] = bytes[i];
    }

    EVP_PKEY* key_;
};

} // namespace vorn::testing
