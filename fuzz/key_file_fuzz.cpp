// Fuzz target: the key reader of the vorn tool (PEM or DER, PKCS #1 or
// PKCS #8) and the library's key completion behind it. Input: the bytes of a
// key file. A refusal must give a reason and leave no part of a key behind;
// an accepted key must be a 1024-bit key that either the library refuses
// with a reason of its own, or that goes into blobs whose public blob
// decodes to the file's modulus and exponent, and whose primes (checked with
// OpenSSL) multiply to that modulus.
#include <openssl/bn.h>
#include <vorn/vorn.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "rsa_key_file.h"

namespace {

[[noreturn]] void Fail(const char* what, const std::string& detail = "") {
    std::fprintf(stderr, "key_file: %s %s\n", what, detail.c_str());
    std::abort();
}

bool AllZero(const void* data, std::size_t size) {
    const auto* bytes = static_cast<const std::uint8_t*>(data);
    for (std::size_t i = 0; i < size; ++i) {
        if (bytes[i] != 0) return false;
    }
    return true;
}

// n == p * q, computed by another implementation than the library's.
bool PrimesMakeModulus(const vorn::cli::RsaPrivateNumbers& key) {
    BN_CTX* context = BN_CTX_new();
    BIGNUM* n = BN_bin2bn(key.modulus, sizeof key.modulus, nullptr);
    BIGNUM* p = BN_bin2bn(key.prime1, sizeof key.prime1, nullptr);
    BIGNUM* q = BN_bin2bn(key.prime2, sizeof key.prime2, nullptr);
    BIGNUM* product = BN_new();
    const bool same = context != nullptr && n != nullptr && p != nullptr && q != nullptr && product != nullptr &&
                      BN_mul(product, p, q, context) == 1 && BN_cmp(product, n) == 0;
    BN_clear_free(p);
    BN_clear_free(q);
    BN_free(n);
    BN_free(product);
    BN_CTX_free(context);
    return same;
}

// A number the library holds, right-aligned in a field of its width.
bool Number(const vorn_rsa_key* key, int part, std::uint8_t (&field)[VORN_RSA_BYTES]) {
    std::uint8_t bytes[VORN_RSA_BYTES];
    std::size_t length = sizeof bytes;
    if (vorn_rsa_key_get(key, part, bytes, &length) != 0 || length > sizeof field) return false;
    std::memset(field, 0, sizeof field);
    std::memcpy(field + sizeof field - length, bytes, length);
    return true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const vorn::cli::Bytes file(data, data + size);
    vorn::cli::RsaPrivateNumbers key;
    std::memset(&key, 0xEE, sizeof key);
    std::string error;
    if (!vorn::cli::RsaKeyFile_Parse(file, &key, &error)) {
        if (error.empty()) Fail("a refusal without a reason");
        if (!AllZero(&key, sizeof key)) Fail("a refused key left behind:", error);
        return 0;
    }
    if (!error.empty()) Fail("an accepted key with a reason to refuse it:", error);
    if (key.bits != VORN_RSA_BITS) Fail("an accepted key of another size");

    vorn_rsa_key* whole = vorn_rsa_key_new();
    vorn_rsa_key* decoded = vorn_rsa_key_new();
    if (whole == nullptr || decoded == nullptr) Fail("no key object");
    const int set = vorn_rsa_key_set(whole, VORN_RSA_N, key.modulus, sizeof key.modulus) |
                    vorn_rsa_key_set(whole, VORN_RSA_E, key.public_exponent, sizeof key.public_exponent) |
                    vorn_rsa_key_set(whole, VORN_RSA_D, key.private_exponent, sizeof key.private_exponent) |
                    vorn_rsa_key_set(whole, VORN_RSA_P, key.prime1, sizeof key.prime1) |
                    vorn_rsa_key_set(whole, VORN_RSA_Q, key.prime2, sizeof key.prime2);
    std::uint8_t privateBlob[VORN_PRIVATE_BLOB_BYTES + 16];
    std::uint8_t publicBlob[VORN_PUBLIC_BLOB_BYTES + 16];
    std::size_t privateLength = sizeof privateBlob;
    std::size_t publicLength = sizeof publicBlob;
    const int encoded = set != 0 ? set : vorn_rsa_key_to_blobs(whole, privateBlob, &privateLength, publicBlob, &publicLength);
    if (encoded != 0) {
        const char* reason = vorn_strerror(encoded);
        if (reason == nullptr || reason[0] == '\0') Fail("the library refuses a key without a reason");
    } else {
        if (privateLength != VORN_PRIVATE_BLOB_BYTES || publicLength != VORN_PUBLIC_BLOB_BYTES) Fail("blobs of the wrong length");
        std::uint8_t modulus[VORN_RSA_BYTES], exponent[VORN_RSA_BYTES];
        if (vorn_rsa_key_from_public_blob(decoded, publicBlob, publicLength) != 0 ||
            !Number(decoded, VORN_RSA_N, modulus) || !Number(decoded, VORN_RSA_E, exponent)) {
            Fail("its own public blob does not decode");
        }
        if (std::memcmp(modulus, key.modulus, sizeof modulus) != 0 ||
            std::memcmp(exponent, key.public_exponent, sizeof exponent) != 0) {
            Fail("the public blob holds another key than the file");
        }
        if (!PrimesMakeModulus(key)) Fail("a key taken whose primes do not make its modulus");
    }
    vorn_rsa_key_free(&whole);
    vorn_rsa_key_free(&decoded);
    explicit_bzero(privateBlob, sizeof privateBlob);
    explicit_bzero(&key, sizeof key);
    return 0;
}
