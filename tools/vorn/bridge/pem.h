// A standard PEM public key ("BEGIN PUBLIC KEY": DER SubjectPublicKeyInfo
// with rsaEncryption) from an RSA public key record.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "crypto/key_blob.h"

namespace vorn::cli {

// DER SubjectPublicKeyInfo of the key: SEQUENCE { SEQUENCE { rsaEncryption
// OID, NULL }, BIT STRING { SEQUENCE { INTEGER n, INTEGER e } } }.
std::vector<std::uint8_t> Der_RsaPublicKeyInfo(const RsaPublicKey& key);

// The DER in Base64 lines of 64 characters between the PEM markers.
std::string Pem_PublicKey(const RsaPublicKey& key);

} // namespace vorn::cli
