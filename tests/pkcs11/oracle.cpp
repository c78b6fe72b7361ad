/*
 * Computes HMAC, triple DES and RSA results, and builds test certificates, through OpenSSL's EVP
 * and X.509 calls. Results leave as byte vectors cut to the length OpenSSL reports, or as shared
 * EVP_PKEY handles that free themselves. RSA numbers travel big-endian in both directions, so the
 * n and e that MakeRsaKey exports can be passed straight to RsaPublicKey. MakeCertificate draws a
 * fresh signing key from MakeRsaKey on each call. No state is kept between calls.
 */
#include "oracle.h"

#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/hmac.h>
#include <openssl/param_build.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>

#include <stdexcept>

namespace vorn::testing {

Bytes HmacSha1(const Bytes& key, const Bytes& data) {
    Bytes out(EVP_MAX_MD_SIZE);
    unsigned int length = 0;
    // The buffer starts at the largest digest size, and length comes back as 20 for SHA-1, which
    // the resize then applies.
    HMAC(EVP_sha1(), key.data(), static_cast<int>(key.size()), data.data(), data.size(), out.data(), &length);
    out.resize(length);
    return out;
}

// Two-key triple DES: OpenSSL gets bare pointers, so key16 must hold 16 bytes and iv 8. Default
// padding always adds 1 to 8 bytes: 9 bytes of plain text give 16, and 16 give 24.
Bytes TdesCbcEncrypt(const Bytes& key16, const Bytes& iv, const Bytes& plain) {
    std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)> ctx(EVP_CIPHER_CTX_new(), EVP_CIPHER_CTX_free);
    Bytes out(plain.size() + 16);
    int a = 0;
    int b = 0;
    if (EVP_EncryptInit_ex(ctx.get(), EVP_des_ede_cbc(), nullptr, key16.data(), iv.data()) != 1 ||
        EVP_EncryptUpdate(ctx.get(), out.data(), &a, plain.data(), static_cast<int>(plain.size())) != 1 ||
        EVP_EncryptFinal_ex(ctx.get(), out.data() + a, &b) != 1) {
        throw std::runtime_error("TDES");
    }
    out.resize(static_cast<std::size_t>(a + b));
    return out;
}

namespace {

// Yields the shortest big-endian form, without leading zero bytes: an exponent of 65537 becomes 01
// 00 01. Pad before comparing with a fixed-width field.
Bytes Number(EVP_PKEY* key, const char* name) {
    BIGNUM* bn = nullptr;
    if (EVP_PKEY_get_bn_param(key, name, &bn) != 1) throw std::runtime_error(name);
    Bytes out(static_cast<std::size_t>(BN_num_bytes(bn)));
    BN_bn2bin(bn, out.data());
    // OpenSSL allocated bn for this call. It may hold d, p or q, so it is wiped as well as freed.
    BN_clear_free(bn);
    return out;
}

} // namespace

RsaKey MakeRsaKey() {
    RsaKey key;
    key.pkey.reset(EVP_RSA_gen(1024), EVP_PKEY_free);
    if (!key.pkey) throw std::runtime_error("EVP_RSA_gen");
    key.n = Number(key.pkey.get(), OSSL_PKEY_PARAM_RSA_N);
    key.e = Number(key.pkey.get(), OSSL_PKEY_PARAM_RSA_E);
    key.d = Number(key.pkey.get(), OSSL_PKEY_PARAM_RSA_D);
    key.p = Number(key.pkey.get(), OSSL_PKEY_PARAM_RSA_FACTOR1);
    key.q = Number(key.pkey.get(), OSSL_PKEY_PARAM_RSA_FACTOR2);
    return key;
}

// The padding is random, so encrypting a message twice gives different output; check a result by
// decrypting it. The padding takes at least 11 bytes, which leaves 117 for the message with a
// 1024-bit key.
Bytes RsaEncrypt(EVP_PKEY* key, const Bytes& message) {
    std::unique_ptr<EVP_PKEY_CTX, decltype(&EVP_PKEY_CTX_free)> ctx(EVP_PKEY_CTX_new(key, nullptr),
                                                                    EVP_PKEY_CTX_free);
    std::size_t length = 0;
    if (!ctx || EVP_PKEY_encrypt_init(ctx.get()) != 1 ||
        EVP_PKEY_CTX_set_rsa_padding(ctx.get(), RSA_PKCS1_PADDING) != 1 ||
        EVP_PKEY_encrypt(ctx.get(), nullptr, &length, message.data(), message.size()) != 1) {
        throw std::runtime_error("RSA encrypt");
    }
    Bytes out(length);
    if (EVP_PKEY_encrypt(ctx.get(), out.data(), &length, message.data(), message.size()) != 1) {
        throw std::runtime_error("RSA encrypt");
    }
    out.resize(length);
    return out;
}

std::shared_ptr<EVP_PKEY> RsaPublicKey(const Bytes& n, const Bytes& e) {
    std::unique_ptr<BIGNUM, decltype(&BN_free)> bn(BN_bin2bn(n.data(), static_cast<int>(n.size()), nullptr), BN_free);
    std::unique_ptr<BIGNUM, decltype(&BN_free)> be(BN_bin2bn(e.data(), static_cast<int>(e.size()), nullptr), BN_free);
    std::unique_ptr<OSSL_PARAM_BLD, decltype(&OSSL_PARAM_BLD_free)> build(OSSL_PARAM_BLD_new(), OSSL_PARAM_BLD_free);
    OSSL_PARAM_BLD_push_BN(build.get(), OSSL_PKEY_PARAM_RSA_N, bn.get());
    OSSL_PARAM_BLD_push_BN(build.get(), OSSL_PKEY_PARAM_RSA_E, be.get());
    // The builder holds only references to the numbers until this call copies them, so bn and be
    // must still be alive here.
    std::unique_ptr<OSSL_PARAM, decltype(&OSSL_PARAM_free)> params(OSSL_PARAM_BLD_to_param(build.get()),
                                                                   OSSL_PARAM_free);
    std::unique_ptr<EVP_PKEY_CTX, decltype(&EVP_PKEY_CTX_free)> ctx(EVP_PKEY_CTX_new_from_name(nullptr, "RSA", nullptr),
                                                                    EVP_PKEY_CTX_free);
    EVP_PKEY* key = nullptr;
    if (EVP_PKEY_fromdata_init(ctx.get()) != 1 ||
        EVP_PKEY_fromdata(ctx.get(), &key, EVP_PKEY_PUBLIC_KEY, params.get()) != 1) {
        throw std::runtime_error("RSA public key");
    }
    return std::shared_ptr<EVP_PKEY>(key, EVP_PKEY_free);
}

namespace {

template <typename T, typename F>
Bytes Der(T* object, F encode) {
    // The first call only measures. The second advances the pointer it is given, hence the
    // separate variable out.
    const int length = encode(object, nullptr);
    if (length <= 0) return {};
    Bytes der(static_cast<std::size_t>(length));
    uint8_t* out = der.data();
    encode(object, &out);
    return der;
}

} // namespace

Certificate MakeCertificate(EVP_PKEY* subjectKey, const std::string& commonName) {
    Certificate made;
    const RsaKey ca = MakeRsaKey();
    std::unique_ptr<X509, decltype(&X509_free)> cert(X509_new(), X509_free);
    // X.509 counts versions from zero, so 2 means version 3.
    X509_set_version(cert.get(), 2);
    // Encoded by Der, this serial becomes 02 04 01 23 45 67: tag, length, then the value.
    ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), 0x1234567);
    X509_gmtime_adj(X509_getm_notBefore(cert.get()), 0);
    X509_gmtime_adj(X509_getm_notAfter(cert.get()), 3600);
    X509_NAME* issuer = X509_get_issuer_name(cert.get());
    X509_NAME_add_entry_by_txt(issuer, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("Test CA"), -1, -1, 0);
    X509_NAME* subject = X509_get_subject_name(cert.get());
    X509_NAME_add_entry_by_txt(subject, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(commonName.c_str()),
                               -1, -1, 0);
    X509_set_pubkey(cert.get(), subjectKey);
    // Signing comes after every field is set, because the signature covers them all. If it fails,
    // the caller gets a Certificate whose parts are all empty.
    if (X509_sign(cert.get(), ca.pkey.get(), EVP_sha256()) <= 0) return made;
    made.der = Der(cert.get(), i2d_X509);
    made.subject = Der(X509_get_subject_name(cert.get()), i2d_X509_NAME);
    made.issuer = Der(X509_get_issuer_name(cert.get()), i2d_X509_NAME);
    made.serial = Der(X509_get_serialNumber(cert.get()), i2d_ASN1_INTEGER);
    return made;
}

} // namespace vorn::testing
