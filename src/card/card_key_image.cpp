#include "card/card_key_image.h"

#include <cstring>

#include "card/card_commands.h"

namespace vorn {

namespace {

constexpr std::uint32_t kModulusBytes = 128;
constexpr std::uint32_t kPrimeBytes = 64;
constexpr std::uint32_t kExponentItemBytes = 4;

std::uint8_t* PutItem(std::uint8_t* out, std::uint8_t tag, const std::uint8_t* value, std::uint32_t length) {
    out[0] = tag;
    out[1] = static_cast<std::uint8_t>(length);
    std::memcpy(out + 2, value, length);
    return out + 2 + length;
}

// Tag n with the modulus, tag e with the last 4 bytes of the exponent field.
void MakePublicImage(const std::uint8_t* content, std::uint8_t* image) {
    const std::uint8_t* modulus = content;
    const std::uint8_t* exponent = content + kModulusBytes;
    std::uint8_t* out = PutItem(image, 0x6E, modulus, kModulusBytes);
    PutItem(out, 0x65, exponent + kModulusBytes - kExponentItemBytes, kExponentItemBytes);
}

// The five CRT values with tags p, q, P, Q, I; neither the modulus nor an exponent of the whole key.
void MakePrivateImage(const std::uint8_t* content, std::uint8_t* image) {
    constexpr std::uint8_t kTags[5] = {0x70, 0x71, 0x50, 0x51, 0x49};
    const std::uint8_t* value = content + 3 * kModulusBytes; // after modulus and both exponents
    std::uint8_t* out = image;
    for (const std::uint8_t tag : kTags) {
        out = PutItem(out, tag, value, kPrimeBytes);
        value += kPrimeBytes;
    }
}

} // namespace

CardResult KeyFile_MakeImage(const std::uint8_t* content, std::uint8_t* image, std::uint32_t* length,
                             std::uint8_t fileType) {
    if (content == nullptr || image == nullptr || length == nullptr) return kCardErrBadArgument;
    if (fileType == kFileTypePublicKey && *length == kPublicKeyContentLength) {
        MakePublicImage(content, image);
        *length = kPublicKeyImageLength;
        return kCardOk;
    }
    if (fileType == kFileTypePrivateKey && *length == kPrivateKeyContentLength) {
        MakePrivateImage(content, image);
        *length = kPrivateKeyImageLength;
        return kCardOk;
    }
    return kCardErrBadArgument;
}

} // namespace vorn
