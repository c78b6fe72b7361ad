/*
 * Checks the blob form of RSA keys, a sequence of items made of a tag byte, a length byte and a
 * value. Keys are filled with recognisable bytes, encoded, and compared with blobs assembled
 * independently by Item and Concat; public blobs are also decoded again. Buffers are larger than
 * needed and prefilled, so stray writes show. The remaining tests cover the accepted key sizes,
 * the trimming of the exponent, item order on decoding, and refusals, where the encoders must
 * write nothing and the decoder must clear the record.
 */
#include "crypto/key_blob.h"

#include <gtest/gtest.h>

#include <cstring>

namespace vorn {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Fields filled with recognisable bytes: field number in the high nibble.
RsaPrivateKey PatternPrivateKey(std::uint32_t bits) {
    // Fields start zeroed and are then filled so that each byte names its field: prime2 begins
    // 0x20, 0x21, and repeats every 16 bytes. An item copied from the wrong field therefore
    // differs at its first byte.
    RsaPrivateKey key{};
    key.bits = bits;
    std::uint8_t* fields[] = {key.prime1, key.prime2, key.exponent1, key.exponent2, key.coefficient};
    for (int f = 0; f < 5; ++f) {
        for (unsigned i = 0; i < kPrimeBytes; ++i) fields[f][i] = static_cast<std::uint8_t>((f + 1) << 4 | (i & 0x0F));
    }
    return key;
}

RsaPublicKey PatternPublicKey(std::uint32_t bits, std::uint32_t exponent) {
    RsaPublicKey key{};
    key.bits = bits;
    // With 128 positions the bytes run from 0x80 to 0xFF without repeating, and the top bit of the
    // modulus is set.
    for (unsigned i = 0; i < kModulusBytes; ++i) key.modulus[i] = static_cast<std::uint8_t>(0x80 | i);
    // The exponent right-aligned in the leading bits / 8 bytes of its field
    // (in the whole field for sizes outside the format).
    const unsigned end = bits / 8 >= 4 && bits / 8 <= kModulusBytes ? bits / 8 : kModulusBytes;
    // Written from the lowest byte backwards: 1024 bits and 65537 put 01 at bytes 127 and 125. The
    // fallback to the whole field keeps the index valid for refused sizes; at 0 bits, end - 1
    // would otherwise wrap.
    for (int i = 0; i < 4; ++i) key.exponent[end - 1 - i] = static_cast<std::uint8_t>(exponent >> (8 * i));
    return key;
}

// The length is a single byte, so a value can have at most 255 bytes; the refusal tests use that
// maximum.
Bytes Item(std::uint8_t tag, const std::uint8_t* value, std::size_t length) {
    Bytes out(2 + length);
    out[0] = tag;
    out[1] = static_cast<std::uint8_t>(length);
    std::copy(value, value + length, out.begin() + 2);
    return out;
}

Bytes Concat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

TEST(KeyBlob, PublicBlobOfA1024BitKeyIs136Bytes) {
    const RsaPublicKey key = PatternPublicKey(1024, 65537);
    Bytes blob(300, 0xEE);
    ASSERT_EQ(KeyBlob_EncodePublic(blob.data(), &key), kCryptOk);
    const Bytes want = Concat({Item(0x6E, key.modulus, 128), {0x65, 0x04, 0x00, 0x01, 0x00, 0x01}});
    // 2 + 128 for the modulus item and 2 + 4 for the exponent item make 136.
    ASSERT_EQ(want.size(), kPublicBlobBytes);
    EXPECT_EQ(Bytes(blob.begin(), blob.begin() + 136), want);
    EXPECT_EQ(blob[136], 0xEE); // nothing beyond the blob

    RsaPublicKey decoded;
    ASSERT_EQ(KeyBlob_DecodePublic(&decoded, blob.data(), 136), kCryptOk);
    EXPECT_EQ(decoded.bits, 1024u);
    EXPECT_EQ(Bytes(decoded.modulus, decoded.modulus + 128), Bytes(key.modulus, key.modulus + 128));
    Bytes exponent(128, 0);
    // The four exponent bytes 00 01 00 01 must land at the end of the 128-byte field, at bytes 124
    // to 127, with zeros in front.
    exponent[125] = 0x01;
    exponent[127] = 0x01;
    EXPECT_EQ(Bytes(decoded.exponent, decoded.exponent + 128), exponent);
}

TEST(KeyBlob, PrivateBlobOfA1024BitKeyIs330Bytes) {
    const RsaPrivateKey key = PatternPrivateKey(1024);
    Bytes blob(400, 0xEE);
    ASSERT_EQ(KeyBlob_EncodePrivate(blob.data(), &key), kCryptOk);
    const Bytes want = Concat({Item(0x70, key.prime1, 64), Item(0x71, key.prime2, 64), Item(0x50, key.exponent1, 64),
                               Item(0x51, key.exponent2, 64), Item(0x49, key.coefficient, 64)});
    // Five items of 2 + 64 bytes make 330. The comparison below also fixes their order.
    ASSERT_EQ(want.size(), kPrivateBlobBytes);
    EXPECT_EQ(Bytes(blob.begin(), blob.begin() + 330), want);
    EXPECT_EQ(blob[330], 0xEE);
}

// Leading zeros of the exponent go in whole 4-byte groups only.
TEST(KeyBlob, ExponentItemDropsWholeZeroGroups) {
    const struct {
        std::uint32_t bits;
        std::vector<std::uint8_t> exponentTail; // the last bytes of the leading bits / 8
        Bytes wantItem;
    } cases[] = {
        {1024, {0x01, 0x00, 0x01}, {0x65, 4, 0x00, 0x01, 0x00, 0x01}},
        {1024, {0x03}, {0x65, 4, 0x00, 0x00, 0x00, 0x03}},
        {1024, {0x01, 0x00, 0x00, 0x00, 0x00}, {0x65, 8, 0, 0, 0, 0x01, 0, 0, 0, 0}},
        {512, {0x01, 0x00, 0x01}, {0x65, 4, 0x00, 0x01, 0x00, 0x01}},
        {520, {0x01, 0x00, 0x01}, {0x65, 5, 0x00, 0x00, 0x01, 0x00, 0x01}}, // 65 bytes: the last group is short
    };
    // Groups are counted from the front of the bits / 8 bytes. Five significant bytes at 1024 bits
    // reach into the second-last group, so 8 bytes stay, three of them leading zeros. At 520 bits
    // the first nonzero group starts at byte 60 of 65, which leaves 5 bytes.
    for (const auto& c : cases) {
        RsaPublicKey key{};
        key.bits = c.bits;
        std::memset(key.modulus, 0xC3, sizeof key.modulus);
        // Places the tail so that it ends at byte bits / 8 of the field, not at the end of the
        // field: for 512 bits the three bytes go to 61 to 63.
        std::memcpy(key.exponent + c.bits / 8 - c.exponentTail.size(), c.exponentTail.data(), c.exponentTail.size());
        Bytes blob(300, 0);
        ASSERT_EQ(KeyBlob_EncodePublic(blob.data(), &key), kCryptOk) << c.bits;
        // The exponent item starts right behind the modulus item, which takes 2 + bits / 8 bytes.
        const std::size_t at = 2 + c.bits / 8;
        EXPECT_EQ(Bytes(blob.begin() + at, blob.begin() + at + c.wantItem.size()), c.wantItem) << c.bits;
        EXPECT_EQ(blob[1], c.bits / 8);
    }
}

TEST(KeyBlob, EncodersRefuseSizesAndMissingPointers) {
    // The refused sizes lie below 512, above 1024, or are no whole number of bytes, as with 1020.
    for (std::uint32_t bits : {0u, 504u, 511u, 1020u, 1032u, 2048u}) {
        const RsaPublicKey pub = PatternPublicKey(bits, 65537);
        const RsaPrivateKey priv = PatternPrivateKey(bits);
        Bytes blob(600, 0xEE);
        EXPECT_EQ(KeyBlob_EncodePublic(blob.data(), &pub), kCryptErrKeyFormat) << bits;
        EXPECT_EQ(KeyBlob_EncodePrivate(blob.data(), &priv), kCryptErrKeyFormat) << bits;
        EXPECT_EQ(blob, Bytes(600, 0xEE)) << "nothing written for " << bits;
    }
    for (std::uint32_t bits : {512u, 1024u}) {
        const RsaPublicKey pub = PatternPublicKey(bits, 65537);
        const RsaPrivateKey priv = PatternPrivateKey(bits);
        Bytes blob(600);
        EXPECT_EQ(KeyBlob_EncodePublic(blob.data(), &pub), kCryptOk) << bits;
        EXPECT_EQ(KeyBlob_EncodePrivate(blob.data(), &priv), kCryptOk) << bits;
        // Both encoders write to the same buffer and the private one runs last, so this is the
        // length of its first item: 32 bytes for 512 bits, 64 for 1024.
        EXPECT_EQ(blob[1], bits / 16) << "private items of bits / 16 bytes";
    }

    // An exponent of zero consists of zero groups only, so trimming would leave no value to store;
    // the key is refused instead.
    RsaPublicKey zeroExponent = PatternPublicKey(1024, 0);
    Bytes blob(300);
    EXPECT_EQ(KeyBlob_EncodePublic(blob.data(), &zeroExponent), kCryptErrKeyFormat);

    const RsaPublicKey pub = PatternPublicKey(1024, 3);
    const RsaPrivateKey priv = PatternPrivateKey(1024);
    EXPECT_EQ(KeyBlob_EncodePublic(nullptr, &pub), kCryptErrNullArgument);
    EXPECT_EQ(KeyBlob_EncodePublic(blob.data(), nullptr), kCryptErrNullArgument);
    EXPECT_EQ(KeyBlob_EncodePrivate(nullptr, &priv), kCryptErrNullArgument);
    EXPECT_EQ(KeyBlob_EncodePrivate(blob.data(), nullptr), kCryptErrNullArgument);
}

TEST(KeyBlob, DecodeAcceptsTheItemsInEitherOrder) {
    const RsaPublicKey key = PatternPublicKey(1024, 65537);
    const Bytes modulus = Item(0x6E, key.modulus, 128);
    // Three bytes, unlike the whole groups the encoder writes: the decoder has to take lengths
    // that are no multiple of 4.
    const Bytes exponent = {0x65, 0x03, 0x01, 0x00, 0x01};
    RsaPublicKey usual, swapped;
    const Bytes usualBlob = Concat({modulus, exponent});
    Bytes swappedBlob = Concat({exponent, modulus});
    swappedBlob.push_back(0x99); // bytes after the second item are not read
    ASSERT_EQ(KeyBlob_DecodePublic(&usual, usualBlob.data(), static_cast<std::uint32_t>(usualBlob.size())), kCryptOk);
    ASSERT_EQ(KeyBlob_DecodePublic(&swapped, swappedBlob.data(), static_cast<std::uint32_t>(swappedBlob.size())),
              kCryptOk);
    // Both records start uninitialised, so comparing them whole also requires the decoder to set
    // the bytes that carry no key data.
    EXPECT_EQ(std::memcmp(&usual, &swapped, sizeof usual), 0);
    EXPECT_EQ(std::memcmp(usual.exponent + 125, exponent.data() + 2, 3), 0);

    // A 512-bit blob: the exponent ends at byte bits / 8 of its field.
    const Bytes small = Concat({Item(0x6E, key.modulus, 64), exponent});
    RsaPublicKey decoded;
    ASSERT_EQ(KeyBlob_DecodePublic(&decoded, small.data(), static_cast<std::uint32_t>(small.size())), kCryptOk);
    EXPECT_EQ(decoded.bits, 512u);
    EXPECT_EQ(std::memcmp(decoded.exponent + 61, exponent.data() + 2, 3), 0);
    // Byte 64 is the first one past the 512 / 8 bytes in use, and it must be cleared.
    EXPECT_EQ(decoded.exponent[64], 0);
}

// Refused blobs, each with 0x40A and a cleared record (bits aside). The
// record sits between guard bytes so that a write out of bounds shows.
TEST(KeyBlob, DecodeRefusals) {
    const Bytes m128(128, 0xA1), m255(255, 0xB2), m63(63, 0xC3), m64(64, 0xD4), e65(65, 0x01);
    const Bytes e4 = {0x65, 4, 0, 1, 0, 1};
    const Bytes goodBlob = Concat({Item(0x6E, m128.data(), 128), e4});
    const struct {
        const char* what;
        Bytes blob;
        std::uint32_t length; // 0: the whole blob
    } cases[] = {
        {"a private blob", Concat({Item(0x70, m64.data(), 64), Item(0x71, m64.data(), 64)}), 0},
        {"two exponent items", Concat({e4, e4}), 0},
        {"a 504-bit modulus", Concat({Item(0x6E, m63.data(), 63), e4}), 0},
        {"a modulus of 255 bytes", Concat({Item(0x6E, m255.data(), 255), e4}), 0},
        {"a repeated modulus item, the first too long", Concat({Item(0x6E, m255.data(), 255), Item(0x6E, m128.data(), 128)}), 0},
        {"a repeated modulus item, both of a valid size", Concat({Item(0x6E, m64.data(), 64), Item(0x6E, m128.data(), 128)}), 0},
        {"an exponent longer than bits / 8", Concat({Item(0x6E, m64.data(), 64), Item(0x65, e65.data(), 65)}), 0},
        {"a blob cut inside the exponent", goodBlob, 135},
        {"a blob cut inside the modulus", goodBlob, 100},
        {"a blob cut before the second item's length", goodBlob, 131},
        {"an empty blob", goodBlob, 1},
    };
    // The cut lengths follow from the 136-byte blob: 130 bytes of modulus item, then 6 of exponent
    // item. Length 135 lacks the last exponent byte, 131 ends after the second tag, and 100 ends
    // within the modulus.
    for (const auto& c : cases) {
        struct {
            std::uint8_t before[16];
            RsaPublicKey key;
            std::uint8_t after[16];
        } guarded;
        // The nonzero fill serves twice: it reveals writes into the guards, and it makes the zero
        // checks on the key prove that the decoder cleared it.
        std::memset(&guarded, 0x5C, sizeof guarded);
        const std::uint32_t length = c.length ? c.length : static_cast<std::uint32_t>(c.blob.size());
        EXPECT_EQ(KeyBlob_DecodePublic(&guarded.key, c.blob.data(), length), kCryptErrKeyFormat) << c.what;
        EXPECT_EQ(Bytes(guarded.before, guarded.before + 16), Bytes(16, 0x5C)) << c.what;
        EXPECT_EQ(Bytes(guarded.after, guarded.after + 16), Bytes(16, 0x5C)) << c.what;
        // Some refused blobs start with a valid modulus, so the record must end up cleared even
        // when the fault comes in a later item.
        EXPECT_EQ(Bytes(guarded.key.modulus, guarded.key.modulus + 128), Bytes(128, 0)) << c.what;
        EXPECT_EQ(Bytes(guarded.key.exponent, guarded.key.exponent + 128), Bytes(128, 0)) << c.what;
    }

    RsaPublicKey key;
    EXPECT_EQ(KeyBlob_DecodePublic(nullptr, goodBlob.data(), 136), kCryptErrNullArgument);
    EXPECT_EQ(KeyBlob_DecodePublic(&key, nullptr, 136), kCryptErrNullArgument);
}

} // namespace
} // namespace vorn
