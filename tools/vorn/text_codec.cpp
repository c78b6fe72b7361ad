#include "text_codec.h"

namespace vorn::cli {

namespace {

constexpr char kHexDigits[] = "0123456789abcdef";
constexpr char kBase64Alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

int HexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

int Base64Value(char c) {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
}

} // namespace

std::string Hex_Encode(const std::uint8_t* data, std::size_t size) {
    std::string text;
    text.reserve(size * 2);
    for (std::size_t i = 0; i < size; ++i) {
        text.push_back(kHexDigits[data[i] >> 4]);
        text.push_back(kHexDigits[data[i] & 0x0F]);
    }
    return text;
}

bool Hex_Decode(std::string_view text, Bytes* out, std::string* error) {
    Bytes bytes;
    bytes.reserve(text.size() / 2);
    int high = -1;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (IsSpace(text[i])) continue;
        const int value = HexValue(text[i]);
        if (value < 0) {
            *error = "not a hexadecimal digit at character " + std::to_string(i + 1);
            return false;
        }
        if (high < 0) {
            high = value;
        } else {
            bytes.push_back(static_cast<std::uint8_t>(high << 4 | value));
            high = -1;
        }
    }
    if (high >= 0) {
        *error = "an odd number of hexadecimal digits";
        return false;
    }
    *out = std::move(bytes);
    return true;
}

std::string Base64_Encode(const std::uint8_t* data, std::size_t size, std::size_t lineLength) {
    std::string text;
    std::size_t column = 0;
    auto put = [&](char c) {
        text.push_back(c);
        if (lineLength != 0 && ++column == lineLength) {
            text.push_back('\n');
            column = 0;
        }
    };
    for (std::size_t i = 0; i < size; i += 3) {
        const std::size_t left = size - i;
        const std::uint32_t group = static_cast<std::uint32_t>(data[i]) << 16 |
                                    (left > 1 ? static_cast<std::uint32_t>(data[i + 1]) << 8 : 0) |
                                    (left > 2 ? data[i + 2] : 0);
        put(kBase64Alphabet[group >> 18 & 0x3F]);
        put(kBase64Alphabet[group >> 12 & 0x3F]);
        put(left > 1 ? kBase64Alphabet[group >> 6 & 0x3F] : '=');
        put(left > 2 ? kBase64Alphabet[group & 0x3F] : '=');
    }
    if (lineLength != 0 && column != 0) text.push_back('\n');
    return text;
}

bool Base64_Decode(std::string_view text, Bytes* out, std::string* error, Base64Tail tail) {
    Bytes bytes;
    bytes.reserve(text.size() / 4 * 3 + 3);
    std::uint32_t group = 0;
    int filled = 0;  // characters of the current group
    int padding = 0; // '=' seen in the current group
    bool ended = false; // a padded group closed the text
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (IsSpace(c)) continue;
        const std::string where = " at character " + std::to_string(i + 1);
        if (ended) {
            *error = "Base64 text continues after its padding" + where;
            return false;
        }
        if (c == '=') {
            if (filled < 2) {
                *error = "misplaced Base64 padding" + where;
                return false;
            }
            ++padding;
            group <<= 6;
        } else {
            const int value = Base64Value(c);
            if (value < 0) {
                *error = "not a Base64 character" + where;
                return false;
            }
            if (padding > 0) {
                *error = "misplaced Base64 padding" + where;
                return false;
            }
            group = group << 6 | static_cast<std::uint32_t>(value);
        }
        if (++filled == 4) {
            const std::uint32_t leftOver = padding == 0 ? 0 : group & (padding == 1 ? 0xFFu : 0xFFFFu);
            if (tail == Base64Tail::kZeroBits && leftOver != 0) {
                *error = "Base64 text whose last group has bits left over that are not zero" + where;
                return false;
            }
            bytes.push_back(static_cast<std::uint8_t>(group >> 16));
            if (padding < 2) bytes.push_back(static_cast<std::uint8_t>(group >> 8));
            if (padding < 1) bytes.push_back(static_cast<std::uint8_t>(group));
            ended = padding > 0;
            group = 0;
            filled = 0;
            padding = 0;
        }
    }
    group = 0;
    if (filled != 0) {
        *error = "Base64 text that is not a whole number of 4-character groups";
        return false;
    }
    *out = std::move(bytes);
    return true;
}

} // namespace vorn::cli
