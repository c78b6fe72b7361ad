#include <cstdio>
#include <cstring>

#include "platform/sim_tcp_protocol.h"

namespace vorn::sim_tcp {

namespace {

constexpr char kHeader[] = "vorn-sim-tcp 1\n";

void AppendHex(std::string* out, const std::uint8_t* bytes) {
    static const char digits[] = "0123456789abcdef";
    for (std::size_t i = 0; i < kTokenBytes; ++i) {
        out->push_back(digits[bytes[i] >> 4]);
        out->push_back(digits[bytes[i] & 0x0F]);
    }
}

int HexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

// "<key> <64 hex digits>\n" at *at.
bool TakeToken(const std::string& text, std::size_t* at, const char* key, std::uint8_t* out) {
    const std::size_t keyLength = std::strlen(key);
    if (text.compare(*at, keyLength, key) != 0) return false;
    std::size_t i = *at + keyLength;
    if (i + 1 + 2 * kTokenBytes + 1 > text.size() || text[i] != ' ') return false;
    ++i;
    for (std::size_t k = 0; k < kTokenBytes; ++k) {
        const int high = HexDigit(text[i + 2 * k]);
        const int low = HexDigit(text[i + 2 * k + 1]);
        if (high < 0 || low < 0) return false;
        out[k] = static_cast<std::uint8_t>(high << 4 | low);
    }
    i += 2 * kTokenBytes;
    if (text[i] != '\n') return false;
    *at = i + 1;
    return true;
}

bool TakePort(const std::string& text, std::size_t* at, std::uint16_t* port) {
    if (text.compare(*at, 5, "port ") != 0) return false;
    std::size_t i = *at + 5;
    std::uint32_t value = 0;
    std::size_t digits = 0;
    while (i < text.size() && text[i] >= '0' && text[i] <= '9' && digits < 6) {
        value = value * 10 + static_cast<std::uint32_t>(text[i] - '0');
        ++i;
        ++digits;
    }
    if (digits == 0 || digits > 5 || (digits > 1 && text[*at + 5] == '0') || value < 1 || value > 65535 ||
        i >= text.size() || text[i] != '\n') {
        return false;
    }
    *port = static_cast<std::uint16_t>(value);
    *at = i + 1;
    return true;
}

} // namespace

std::string Announce_Format(const Announce& announce) {
    std::string text = kHeader;
    text += "port " + std::to_string(announce.port) + "\n";
    text += "client ";
    AppendHex(&text, announce.clientToken);
    text += "\nserver ";
    AppendHex(&text, announce.serverToken);
    text += "\n";
    return text;
}

bool Announce_Parse(const std::string& text, Announce* announce) {
    if (text.size() > kMaxAnnounceBytes || text.compare(0, sizeof kHeader - 1, kHeader) != 0) return false;
    Announce parsed;
    std::size_t at = sizeof kHeader - 1;
    if (!TakePort(text, &at, &parsed.port) || !TakeToken(text, &at, "client", parsed.clientToken) ||
        !TakeToken(text, &at, "server", parsed.serverToken) || at != text.size()) {
        return false;
    }
    *announce = parsed;
    return true;
}

bool Token_Equal(const std::uint8_t* a, const std::uint8_t* b) {
    std::uint8_t difference = 0;
    for (std::size_t i = 0; i < kTokenBytes; ++i) difference |= static_cast<std::uint8_t>(a[i] ^ b[i]);
    return difference == 0;
}

} // namespace vorn::sim_tcp
