// The numbers of a vorn_rsa_key, for the functions that use the dongle's key
// pairs.
#pragma once

#include <cstdint>
#include <vector>

#include "api/objects.h"
#include "crypto/key_blob.h"

namespace vorn::api {

// One number (VORN_RSA_N ... VORN_RSA_Q), big-endian without leading zeros.
const std::vector<std::uint8_t>& RsaKey_Part(const vorn_rsa_key& key, int part);
void RsaKey_SetPart(vorn_rsa_key& key, int part, const std::uint8_t* bytes, std::size_t len);
// Replaces the key by n and e of a public key record; VORN_ERR_EMPTY when
// the record holds none.
int RsaKey_SetPublic(vorn_rsa_key& key, const RsaPublicKey& record);
// The dongle's private blob and the public key of a whole 1024-bit key pair.
int RsaKey_Blobs(const vorn_rsa_key& key, std::uint8_t (&privateBlob)[kPrivateBlobBytes], RsaPublicKey* publicKey);

} // namespace vorn::api
