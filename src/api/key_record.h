// The public key records of the API and the host cryptography's records:
// the API right-aligns every number in its 128-byte field, the key-blob code
// of the host cryptography keeps a key of `bits` bits in the first bits / 8
// bytes of its fields. For 1024-bit keys both are the same.
#pragma once

#include <vorn/vorn1.h>

#include <cstddef>

#include "crypto/crypt_result.h"
#include "api/key_pair.h"
#include "crypto/key_blob.h"

namespace vorn::api {

// 0, or kCryptErrKeyFormat when a number does not fit the key's size.
CryptResult KeyRecord_ToBlobLayout(const vorn_rsa_public_key& in, RsaPublicKey* out);
void KeyRecord_FromBlobLayout(const RsaPublicKey& in, vorn_rsa_public_key* out);


} // namespace vorn::api
