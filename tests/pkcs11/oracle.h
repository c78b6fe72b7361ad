// OpenSSL libcrypto as the independent computation the dongle's results are
// compared with.
#pragma once

#include <openssl/evp.h>

#include <memory>
#include <string>

#include "module_client.h"

namespace vorn::testing {

Bytes HmacSha1(const Bytes& key, const Bytes& data);
Bytes TdesCbcEncrypt(const Bytes& key16, const Bytes& iv, const Bytes& plain);

// A 1024-bit RSA key made by OpenSSL, with its numbers big-endian.
struct RsaKey {
    std::shared_ptr<EVP_PKEY> pkey;
    Bytes n, e, d, p, q;
};
RsaKey MakeRsaKey();
Bytes RsaEncrypt(EVP_PKEY* key, const Bytes& message);  // PKCS #1 v1.5
// An EVP_PKEY from a modulus and an exponent (a public key read from the module).
std::shared_ptr<EVP_PKEY> RsaPublicKey(const Bytes& n, const Bytes& e);

// An X.509 certificate for a public key, signed by a CA key made for it,
// with the DER parts a certificate object shows.
struct Certificate {
    Bytes der, subject, issuer, serial;
};
Certificate MakeCertificate(EVP_PKEY* subjectKey, const std::string& commonName);

} // namespace vorn::testing
