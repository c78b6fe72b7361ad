// Key blobs of outside keys, shared by the versions of the public API.
#pragma once

#include <cstddef>
#include <cstdint>

#include "crypto/crypt_result.h"
#include "crypto/key_blob.h"

namespace vorn::api {

// Encodes a public key into blob[0..*length) when it fits (0); otherwise
// kCryptErrLength with *length the size needed, nothing written.
CryptResult EncodePublic(const RsaPublicKey& key, std::uint8_t* blob, std::size_t* length);

// Checks that n, e, d, p and q of an outside 1024-bit key (p and q in either
// order) form a key pair and makes its private blob (with the CRT values)
// and its public key. Work buffers are wiped.
CryptResult KeyPair_MakeBlobs(const RsaPrivateKey& key, std::uint8_t (&privateBlob)[kPrivateBlobBytes],
                              RsaPublicKey* publicKey);

} // namespace vorn::api
