// The PEM text of an RSA public key, for the public API's PEM functions.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace vorn::api {

// "-----BEGIN PUBLIC KEY-----" ... with the DER SubjectPublicKeyInfo
// (rsaEncryption) of n and e, big-endian; leading zero bytes are allowed.
std::string Pem_PublicKey(const std::uint8_t* n, std::size_t nLength, const std::uint8_t* e, std::size_t eLength);

} // namespace vorn::api
