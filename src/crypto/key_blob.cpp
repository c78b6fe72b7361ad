#include "crypto/key_blob.h"

#include <cstring>

namespace vorn {
namespace {

bool AcceptableBits(std::uint32_t bits) { return bits % 8 == 0 && bits >= kMinBlobBits && bits <= kMaxBlobBits; }

std::uint8_t* PutItem(std::uint8_t* out, std::uint8_t tag, const std::uint8_t* value, std::uint32_t length) {
    out[0] = tag;
    out[1] = static_cast<std::uint8_t>(length);
    std::memcpy(out + 2, value, length);
    return out + 2 + length;
}

// One item of a blob being decoded, already checked to lie inside the blob.
struct BlobItem {
    std::uint8_t tag;
    std::uint32_t length;
    const std::uint8_t* value;
};

bool ReadItem(const std::uint8_t* blob, std::uint32_t blobLength, std::uint32_t offset, BlobItem* item) {
    if (blobLength < 2 || offset > blobLength - 2) return false;
    item->tag = blob[offset];
    item->length = blob[offset + 1];
    if (item->length > blobLength - 2 - offset) return false;
    item->value = blob + offset + 2;
    return true;
}

} // namespace

CryptResult KeyBlob_EncodePublic(std::uint8_t* blob, const RsaPublicKey* key) {
    if (blob == nullptr || key == nullptr) return kCryptErrNullArgument;
    if (!AcceptableBits(key->bits)) return kCryptErrKeyFormat;
    const std::uint32_t modulusLength = key->bits / 8;
    std::uint8_t* out = PutItem(blob, kTagModulus, key->modulus, modulusLength);

    // Leading zeros of the exponent go in whole 4-byte groups only.
    out[0] = kTagExponent;
    std::uint32_t skipped = 0;
    for (; skipped < modulusLength; skipped += 4) {
        const std::uint8_t* group = key->exponent + skipped;
        if ((group[0] | group[1] | group[2] | group[3]) != 0) break;
    }
    if (skipped >= modulusLength) return kCryptErrKeyFormat; // incomplete blob, not to be used
    const std::uint32_t exponentLength = modulusLength - skipped;
    out[1] = static_cast<std::uint8_t>(exponentLength);
    std::memcpy(out + 2, key->exponent + skipped, exponentLength);
    return kCryptOk;
}

CryptResult KeyBlob_EncodePrivate(std::uint8_t* blob, const RsaPrivateKey* key) {
    if (blob == nullptr || key == nullptr) return kCryptErrNullArgument;
    if (!AcceptableBits(key->bits)) return kCryptErrKeyFormat;
    const std::uint32_t length = key->bits / 8 / 2;
    std::uint8_t* out = PutItem(blob, kTagPrime1, key->prime1, length);
    out = PutItem(out, kTagPrime2, key->prime2, length);
    out = PutItem(out, kTagExponent1, key->exponent1, length);
    out = PutItem(out, kTagExponent2, key->exponent2, length);
    PutItem(out, kTagCoefficient, key->coefficient, length);
    return kCryptOk;
}

CryptResult KeyBlob_DecodePublic(RsaPublicKey* key, const std::uint8_t* blob, std::uint32_t blobLength) {
    if (key == nullptr || blob == nullptr) return kCryptErrNullArgument;
    std::memset(key, 0, sizeof *key);

    // First pass: the two items must lie inside the blob and carry the known
    // tags; the modulus item gives the size.
    BlobItem items[2];
    std::uint32_t offset = 0;
    for (BlobItem& item : items) {
        if (!ReadItem(blob, blobLength, offset, &item)) return kCryptErrKeyFormat;
        if (item.tag != kTagModulus && item.tag != kTagExponent) return kCryptErrKeyFormat;
        if (item.tag == kTagModulus) key->bits = 8 * item.length;
        offset += 2 + item.length;
    }
    if (key->bits < kMinBlobBits || key->bits > kMaxBlobBits) return kCryptErrKeyFormat;

    // Every item must fit the record. A repeated modulus item could not (the
    // first one may be up to 255 bytes long, and the blob would carry no
    // exponent); a single one is bits / 8 <= 128 bytes. An exponent item must
    // fit the leading bits / 8 bytes it is right-aligned in.
    const std::uint32_t width = key->bits / 8;
    if (items[0].tag == kTagModulus && items[1].tag == kTagModulus) return kCryptErrKeyFormat;
    for (const BlobItem& item : items) {
        if (item.tag == kTagExponent && item.length > width) return kCryptErrKeyFormat;
    }

    // Second pass: copy the values.
    for (const BlobItem& item : items) {
        if (item.tag == kTagModulus) {
            std::memcpy(key->modulus, item.value, item.length);
        } else {
            std::memcpy(key->exponent + (width - item.length), item.value, item.length);
        }
    }
    return kCryptOk;
}

} // namespace vorn
