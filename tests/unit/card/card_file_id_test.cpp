/*
 * Checks the helpers that turn file IDs and key records into bytes for the card: hexadecimal
 * parsing, the test for reserved IDs and the key image builder. They are called directly, without
 * a card session. Parsing reports failure as -1, while the image builder returns a card result and
 * uses its length argument both ways, content length in and image length out.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "card/card_file_id.h"
#include "card/card_key_image.h"
#include "support/fake_platform.h"

namespace vorn {
namespace {

using testing::Bytes;

TEST(HexToBytes, ParsesPairsSkipsBackslashesAndStopsAtABadDigit) {
    struct Case {
        const char* text;
        std::size_t n;
        int expected;
        Bytes output; // bytes written
    };
    // The count n covers characters, not digits. In a\b03 with n = 4 the characters read are a, \,
    // b and 0; the pair AB is written and the lone 0 yields no byte, so the result is 1.
    const Case cases[] = {
        {"ab03", 4, 2, {0xAB, 0x03}},
        {"3F04", 4, 2, {0x3F, 0x04}},
        {"a\\b03", 4, 1, {0xAB}}, // the backslash is one of the four characters
        {"abcG", 4, -1, {0xAB}},  // bytes before the bad digit stay written
        {"ab0", 4, -1, {}},       // shorter than n
        {"ab03ab04", 8, -1, {0xAB, 0x03}}, // more bytes than the output holds
        {"ab03", 2, 1, {0xAB}},
    };
    for (const Case& c : cases) {
        // The third byte lies past the capacity of 2 passed below and must keep EE even when the
        // text holds four pairs.
        std::uint8_t out[3] = {0xEE, 0xEE, 0xEE};
        EXPECT_EQ(HexToBytes(out, 2, c.text, c.n), c.expected) << c.text;
        EXPECT_EQ(Bytes(out, out + c.output.size()), c.output) << c.text;
        EXPECT_EQ(out[2], 0xEE) << c.text;
    }
}

TEST(HexDigitValue, DigitsAndOthers) {
    const std::pair<char, int> cases[] = {{'0', 0}, {'9', 9}, {'a', 10}, {'f', 15}, {'A', 10},
                                          {'F', 15}, {'g', -1}, {'G', -1}, {'\\', -1}, {' ', -1}};
    for (const auto& [digit, value] : cases) EXPECT_EQ(HexDigitValue(digit), value) << digit;
}

TEST(FileIdIsAllowed, RefusesReservedIdsInAnyCaseAndOtherLengths) {
    // Eight characters are two IDs and both halves must pass: ab030015 fails on its second half,
    // 0018ab03 on its first.
    const std::pair<const char*, bool> cases[] = {
        {"ab03", true},      {"ff01", true},      {"3f00", false},    {"3F01", false},    {"3f04", false},
        {"001E", false},     {"0015", false},     {"0000", false},    {"ab03ab04", true}, {"ab030015", false},
        {"0018ab03", false}, {"ab0", false},      {"ab034", false},   {"", false},
    };
    for (const auto& [text, allowed] : cases) EXPECT_EQ(FileId_IsAllowed(text), allowed) << text;
    EXPECT_FALSE(FileId_IsAllowed(nullptr));
}

TEST(KeyFileMakeImage, PublicImageIsTheModulusAndTheLastFourExponentBytes) {
    Bytes content(kPublicKeyContentLength, 0);
    for (int i = 0; i < 128; ++i) content[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(i + 1);
    content[252] = 0x00;
    content[253] = 0x01;
    content[254] = 0x00;
    content[255] = 0x01;
    content[200] = 0x77; // exponent bytes before the last four are not carried
    std::uint8_t image[kKeyImageCapacity];
    std::uint32_t length = kPublicKeyContentLength;
    ASSERT_EQ(KeyFile_MakeImage(content.data(), image, &length, 6), kCardOk);
    // The modulus item takes 2 + 128 bytes and the exponent item 2 + 4, which makes 136.
    ASSERT_EQ(length, 136u);
    Bytes expected = {0x6E, 0x80};
    expected.insert(expected.end(), content.begin(), content.begin() + 128);
    expected.insert(expected.end(), {0x65, 0x04, 0x00, 0x01, 0x00, 0x01});
    EXPECT_EQ(Bytes(image, image + 136), expected);
}

TEST(KeyFileMakeImage, PrivateImageCarriesTheFiveCrtValues) {
    Bytes content(kPrivateKeyContentLength);
    // Each 64-byte block is filled with its own index, so a value taken from the wrong block shows
    // up. The five expected values are blocks 6 to 10, since 384 / 64 = 6.
    for (std::size_t i = 0; i < content.size(); ++i) content[i] = static_cast<std::uint8_t>(i / 64);
    std::uint8_t image[kKeyImageCapacity];
    std::uint32_t length = kPrivateKeyContentLength;
    ASSERT_EQ(KeyFile_MakeImage(content.data(), image, &length, 7), kCardOk);
    // Five items of a tag, a length byte and 64 value bytes: 5 * 66 = 330.
    ASSERT_EQ(length, 330u);
    const std::uint8_t tags[5] = {0x70, 0x71, 0x50, 0x51, 0x49};
    for (std::size_t item = 0; item < 5; ++item) {
        const std::uint8_t* at = image + 66 * item;
        EXPECT_EQ(at[0], tags[item]) << item;
        EXPECT_EQ(at[1], 0x40) << item;
        // prime1 starts at byte 384 of the record, after the modulus and both exponents.
        EXPECT_EQ(Bytes(at + 2, at + 66), Bytes(content.begin() + static_cast<long>(384 + 64 * item),
                                                content.begin() + static_cast<long>(448 + 64 * item)))
            << item;
    }
}

TEST(KeyFileMakeImage, RefusesOtherTypesAndContentLengths) {
    Bytes content(kPrivateKeyContentLength, 1);
    std::uint8_t image[kKeyImageCapacity];
    // Type 6 takes 256 bytes and type 7 takes 704. The rows try other types with valid lengths,
    // the two lengths swapped, and a length one byte short.
    const std::pair<std::uint8_t, std::uint32_t> cases[] = {{8, 256}, {9, 704}, {6, 704}, {7, 256}, {6, 255}};
    for (const auto& [type, contentLength] : cases) {
        std::uint32_t length = contentLength;
        EXPECT_EQ(KeyFile_MakeImage(content.data(), image, &length, type), kCardErrBadArgument)
            << int(type) << "/" << contentLength;
    }
}

} // namespace
} // namespace vorn
