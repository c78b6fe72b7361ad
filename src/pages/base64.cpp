/*
 * Converts bytes to Base64 text and back. The encoder works out the text size by arithmetic, so
 * its size query never touches the bytes; the decoder has Measure walk the whole text first. After
 * that walk the decoding loop meets only symbols, pads and skipped characters, and a bad text
 * fails before a byte is written. Both directions pack three bytes into a 24-bit group cut into
 * four 6-bit symbols.
 */
#include "pages/base64.h"

namespace vorn {
namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
// The three markers are negative so that they cannot collide with the symbol values 0 to 63.
constexpr int kNotBase64 = -1;
constexpr int kPad = -2;
constexpr int kSkip = -3;

int SymbolValue(char c) {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    if (c == '=') return kPad;
    if (c == '\r' || c == '\n' || c == ' ') return kSkip;
    return kNotBase64;
}

// Rounds up twice, to whole groups and to whole lines. 48 bytes give 64 symbols on one line, 66
// characters; 49 bytes give 68 symbols on two lines, 72 characters; 0 bytes give 0.
std::size_t EncodedCharacters(std::size_t count) {
    const std::size_t symbols = (count + 2) / 3 * 4;
    const std::size_t lines = (symbols + kBase64LineLength - 1) / kBase64LineLength;
    return symbols + 2 * lines;
}

// Checks the text and counts its bytes: the symbols, then at most two pad
// characters that end it.
bool Measure(const char* text, std::size_t textLength, std::size_t* byteCount) {
    std::size_t symbols = 0;
    std::size_t pads = 0;
    for (std::size_t i = 0; i < textLength; ++i) {
        const int value = SymbolValue(text[i]);
        if (value == kSkip) continue;
        if (value == kNotBase64) return false;
        if (value == kPad) {
            ++pads;
        } else if (pads > 0) {
            return false; // a symbol after padding
        } else {
            ++symbols;
        }
    }
    const std::size_t total = symbols + pads;
    // The pad limit refuses "A===", whose count of four would otherwise pass. "TQ==" has four
    // characters and two pads, so it holds 3 - 2 = 1 byte.
    if (total == 0 || total % 4 != 0 || pads > 2) return false;
    *byteCount = total / 4 * 3 - pads;
    return true;
}

} // namespace

bool Base64_Encode(const std::uint8_t* bytes, std::size_t count, char* text, std::size_t* length) {
    if (length == nullptr || (bytes == nullptr && count != 0)) return false;
    const std::size_t needed = EncodedCharacters(count);
    if (text == nullptr) {
        *length = needed + 1;
        return true;
    }
    if (*length < needed + 1) return false;
    std::size_t out = 0;
    std::size_t onLine = 0;
    auto put = [&](char c) {
        text[out++] = c;
        if (++onLine == kBase64LineLength) {
            text[out++] = '\r';
            text[out++] = '\n';
            onLine = 0;
        }
    };
    for (std::size_t i = 0; i < count; i += 3) {
        const std::size_t left = count - i;
        // Missing bytes count as zero: the single byte 0x4D gives the group 0x4D0000, symbols 19
        // and 16, then two pads, "TQ==".
        const std::uint32_t group = static_cast<std::uint32_t>(bytes[i]) << 16 |
                                    (left > 1 ? static_cast<std::uint32_t>(bytes[i + 1]) << 8 : 0) |
                                    (left > 2 ? bytes[i + 2] : 0);
        put(kAlphabet[(group >> 18) & 0x3F]);
        put(kAlphabet[(group >> 12) & 0x3F]);
        put(left > 1 ? kAlphabet[(group >> 6) & 0x3F] : '=');
        put(left > 2 ? kAlphabet[group & 0x3F] : '=');
    }
    // A full last line was already ended inside put; only a partial one still needs its CR LF.
    if (onLine != 0) {
        text[out++] = '\r';
        text[out++] = '\n';
    }
    text[out] = '\0';
    *length = out;
    return true;
}

bool Base64_Decode(const char* text, std::size_t textLength, std::uint8_t* bytes, std::size_t* count) {
    if (count == nullptr || (text == nullptr && textLength != 0)) return false;
    std::size_t needed = 0;
    if (!Measure(text, textLength, &needed)) return false;
    if (bytes == nullptr) {
        *count = needed;
        return true;
    }
    if (*count < needed) return false;
    std::uint32_t group = 0;
    int inGroup = 0;
    std::size_t out = 0;
    for (std::size_t i = 0; i < textLength && out < needed; ++i) {
        const int value = SymbolValue(text[i]);
        if (value == kSkip) continue;
        // A pad shifts in six zero bits to keep the group aligned.
        group = group << 6 | static_cast<std::uint32_t>(value == kPad ? 0 : value);
        if (++inGroup < 4) continue;
        const std::uint8_t decoded[3] = {static_cast<std::uint8_t>(group >> 16), static_cast<std::uint8_t>(group >> 8),
                                         static_cast<std::uint8_t>(group)};
        // The bound on needed drops the bytes that come from padding: "TQ==" decodes to 4D 00 00,
        // and only 4D is stored.
        for (int k = 0; k < 3 && out < needed; ++k) bytes[out++] = decoded[k];
        group = 0;
        inGroup = 0;
    }
    *count = needed;
    return true;
}

} // namespace vorn
