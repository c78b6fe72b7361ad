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
bool PrimesMakeModulus(const vorn_rsa_private_key& key) {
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

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const vorn::cli::Bytes file(data, data + size);
    vorn_rsa_private_key key;
    std::memset(&key, 0xEE, sizeof key);
    std::string error;
    if (!vorn::cli::RsaKeyFile_Parse(file, &key, &error)) {
        if (error.empty()) Fail("a refusal without a reason");
        if (!AllZero(&key, sizeof key)) Fail("a refused key left behind:", error);
        return 0;
    }
    if (!error.empty()) Fail("an accepted key with a reason to refuse it:", error);
    if (key.bits != VORN_RSA_BITS) Fail("an accepted key of another size");

    std::uint8_t privateBlob[VORN_PRIVATE_BLOB_BYTES + 16];
    std::uint8_t publicBlob[VORN_PUBLIC_BLOB_CAPACITY];
    std::size_t privateLength = sizeof privateBlob;
    std::size_t publicLength = sizeof publicBlob;
    const std::int32_t encoded = vorn_encode_key_blobs(&key, privateBlob, &privateLength, publicBlob, &publicLength);
    if (encoded != 0) {
        const char* reason = vorn_internal_code_text(VORN_ERROR_KIND_CRYPTO, encoded);
        if (reason == nullptr || reason[0] == '\0') Fail("the library refuses a key without a reason");
        return 0;
    }
    if (privateLength != VORN_PRIVATE_BLOB_BYTES || publicLength > VORN_PUBLIC_BLOB_CAPACITY) {
        Fail("blobs of the wrong length");
    }
    vorn_rsa_public_key decoded;
    if (vorn_decode_public_blob(publicBlob, publicLength, &decoded) != 0) Fail("its own public blob does not decode");
    if (decoded.bits != key.bits || std::memcmp(decoded.modulus, key.modulus, sizeof key.modulus) != 0 ||
        std::memcmp(decoded.exponent, key.public_exponent, sizeof key.public_exponent) != 0) {
        Fail("the public blob holds another key than the file");
    }
    if (!PrimesMakeModulus(key)) Fail("a key taken whose primes do not make its modulus");
    explicit_bzero(privateBlob, sizeof privateBlob);
    explicit_bzero(&key, sizeof key);
    return 0;
}
