// RSA public-key encryption on the host with PKCS #1 v1.5 block type 2
// padding (RFC 2313); decryption happens on the dongle.
#pragma once

#include <cstdint>

#include "crypto/crypt_result.h"
#include "crypto/key_blob.h"

namespace vorn {

// output: room for k = (bits + 7) / 8 bytes; *outputLength is set to k on
// success. The message may be at most k - 11 bytes; keys above 1024 bits are
// refused with kCryptErrKeyFormat.
CryptResult Rsa_EncryptPkcs1(std::uint8_t* output, std::int32_t* outputLength, const std::uint8_t* message,
                             std::uint32_t messageLength, const RsaPublicKey* key);
// output = block^e mod n as k bytes; kCryptErrData when the block is not below n.
CryptResult Rsa_PublicOperation(std::uint8_t* output, std::int32_t* outputLength, const std::uint8_t* block,
                                std::uint32_t blockLength, const RsaPublicKey* key);

} // namespace vorn
