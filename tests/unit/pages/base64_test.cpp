// Base64 text of the pages: RFC 4648 vectors, line breaks, the two-call
// length protocol and what the decoder refuses.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "pages/base64.h"

namespace vorn {
namespace {

using Bytes = std::vector<std::uint8_t>;

Bytes BytesOf(const std::string& s) { return Bytes(s.begin(), s.end()); }

// Both calls of the encoder, as the pages make them.
std::string Encode(const Bytes& bytes) {
    std::size_t length = 0;
    EXPECT_TRUE(Base64_Encode(bytes.data(), bytes.size(), nullptr, &length));
    std::string text(length + 1, '#');
    std::size_t capacity = text.size();
    EXPECT_TRUE(Base64_Encode(bytes.data(), bytes.size(), text.data(), &capacity));
    EXPECT_EQ(capacity + 1, length); // the first call counted the terminator
    EXPECT_EQ(text[capacity], '\0');
    return text.substr(0, capacity);
}

bool Decode(const std::string& text, Bytes* out) {
    std::size_t count = 0;
    if (!Base64_Decode(text.data(), text.size(), nullptr, &count)) return false;
    Bytes bytes(count);
    if (!Base64_Decode(text.data(), text.size(), bytes.data(), &count)) return false;
    bytes.resize(count);
    *out = bytes;
    return true;
}

TEST(Base64, Rfc4648Vectors) {
    const std::pair<std::string, std::string> vectors[] = {
        {"f", "Zg=="},     {"fo", "Zm8="},         {"foo", "Zm9v"},
        {"foob", "Zm9vYg=="}, {"fooba", "Zm9vYmE="}, {"foobar", "Zm9vYmFy"},
    };
    for (const auto& [plain, encoded] : vectors) {
        SCOPED_TRACE(plain);
        EXPECT_EQ(Encode(BytesOf(plain)), encoded + "\r\n");
        Bytes decoded;
        ASSERT_TRUE(Decode(encoded, &decoded));
        EXPECT_EQ(decoded, BytesOf(plain));
        ASSERT_TRUE(Decode(encoded + "\r\n", &decoded));
        EXPECT_EQ(decoded, BytesOf(plain));
    }
    EXPECT_EQ(Encode({}), "");
}

TEST(Base64, EveryLineOf64CharactersEndsInCrLf) {
    struct Case {
        std::size_t bytes;
        std::vector<std::size_t> lines;
    };
    const Case cases[] = {
        {20, {28}},           // an HMAC-SHA1 value
        {48, {64}},           // exactly one full line
        {49, {64, 4}},
        {128, {64, 64, 44}},  // a 1024-bit RSA ciphertext
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.bytes);
        Bytes data(c.bytes);
        for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<std::uint8_t>(i * 37 + 11);
        const std::string text = Encode(data);
        std::vector<std::size_t> lines;
        std::size_t start = 0;
        while (start < text.size()) {
            const std::size_t end = text.find("\r\n", start);
            ASSERT_NE(end, std::string::npos) << "a line without CR LF";
            lines.push_back(end - start);
            start = end + 2;
        }
        EXPECT_EQ(lines, c.lines);
        Bytes decoded;
        ASSERT_TRUE(Decode(text, &decoded));
        EXPECT_EQ(decoded, data);
    }
}

TEST(Base64, AllByteValuesRoundTrip) {
    Bytes data(256);
    for (int i = 0; i < 256; ++i) data[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(i);
    Bytes decoded;
    ASSERT_TRUE(Decode(Encode(data), &decoded));
    EXPECT_EQ(decoded, data);
}

TEST(Base64, TwoCallProtocolRefusesASmallBuffer) {
    const Bytes data = BytesOf("foobar");
    std::size_t length = 0;
    ASSERT_TRUE(Base64_Encode(data.data(), data.size(), nullptr, &length));
    EXPECT_EQ(length, 11u); // 8 characters, CR LF, terminator
    std::string text(length - 1, '#');
    std::size_t capacity = text.size();
    EXPECT_FALSE(Base64_Encode(data.data(), data.size(), text.data(), &capacity));
    EXPECT_EQ(text, std::string(length - 1, '#'));

    std::size_t count = 0;
    ASSERT_TRUE(Base64_Decode("Zm9vYmFy", 8, nullptr, &count));
    EXPECT_EQ(count, 6u);
    std::uint8_t small[5] = {1, 2, 3, 4, 5};
    count = sizeof small;
    EXPECT_FALSE(Base64_Decode("Zm9vYmFy", 8, small, &count));
    EXPECT_EQ(small[0], 1);
}

TEST(Base64, DecoderSkipsLineBreaksAndBlanks) {
    Bytes decoded;
    ASSERT_TRUE(Decode(" Zm9v\r\nYm\nFy \r", &decoded));
    EXPECT_EQ(decoded, BytesOf("foobar"));
    ASSERT_TRUE(Decode("Zg\r\n=\r\n=", &decoded));
    EXPECT_EQ(decoded, BytesOf("f"));
}

TEST(Base64, DecoderRefusesWhatIsNotBase64) {
    const char* refused[] = {
        "",            // nothing at all
        "\r\n  ",      // only separators
        "Zm9v\tYmFy",  // tab is not a separator here
        "Zm9v-_Fy",    // the URL-safe alphabet
        "Zm9vYmF",     // a character count that is not a multiple of four
        "Zm9vY",
        "Zg=",         // short padding
        "Z===",        // three pad characters
        "Zg==Zg==",    // data after padding
        "Zm=v",        // padding inside a group
        "Zm9v!",
        "Zm9vYmFy\x80", // a byte above ASCII
        "ドングル",
    };
    for (const char* text : refused) {
        SCOPED_TRACE(text);
        Bytes decoded = {9};
        EXPECT_FALSE(Decode(text, &decoded));
        EXPECT_EQ(decoded, Bytes{9});
    }
}

} // namespace
} // namespace vorn
