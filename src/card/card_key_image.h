// The card images of RSA key files, made from host key records before they
// are written: the public key blob (136 bytes) and the private key blob
// (330 bytes) of a 1024-bit key.
#pragma once

#include <cstdint>

#include "device/card_result.h"

namespace vorn {

// Host public key record without its bit count: modulus (128), exponent (128).
inline constexpr std::uint32_t kPublicKeyContentLength = 256;
// Host private key record without its bit count: modulus, public and private
// exponent (128 each), then prime1, prime2, exponent1, exponent2, coefficient (64 each).
inline constexpr std::uint32_t kPrivateKeyContentLength = 704;
inline constexpr std::uint32_t kKeyImageCapacity = 330;

// Makes the image of a type-6 or type-7 file. *length: in the content length
// (256 or 704), out the image length. The image buffer holds at least
// kKeyImageCapacity bytes. 0, or 2 for another type or content length.
CardResult KeyFile_MakeImage(const std::uint8_t* content, std::uint8_t* image, std::uint32_t* length,
                             std::uint8_t fileType);

} // namespace vorn
