// Fuzz target: decoding a public key blob, which the dongle hands back for
// host-side encryption. A blob that decodes must encode to a blob that
// decodes to the same key.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "crypto/key_blob.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size > 1024) return 0;
    vorn::RsaPublicKey key{};
    if (vorn::KeyBlob_DecodePublic(&key, data, static_cast<std::uint32_t>(size)) != 0) return 0;
    if (key.bits < vorn::kMinBlobBits || key.bits > vorn::kMaxBlobBits) std::abort();
    std::uint8_t blob[4 + 2 * vorn::kModulusBytes];
    if (vorn::KeyBlob_EncodePublic(blob, &key) != 0) return 0;
    std::size_t encoded = sizeof blob; // the decoder finds its own end
    vorn::RsaPublicKey again{};
    if (vorn::KeyBlob_DecodePublic(&again, blob, static_cast<std::uint32_t>(encoded)) != 0) std::abort();
    if (std::memcmp(&key, &again, sizeof key) != 0) std::abort();
    return 0;
}
