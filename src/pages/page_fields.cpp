/*
 * Turns field text into 32-bit numbers or size-limited byte strings. Numbers pass through a common
 * parser that yields a sign and a capped magnitude, which the signed and unsigned versions then
 * fit to their own ranges. Both kinds of reading cut the text to what a fixed buffer would hold.
 */
#include "pages/page_fields.h"

#include <string.h>

#include <limits>

#include "pages/shell_text.h"

namespace vorn {
namespace {

// The range from tab to carriage return also takes in line feed, vertical tab and form feed.
bool IsWhiteSpace(char16_t c) { return c == u' ' || (c >= u'\t' && c <= u'\r'); }

struct Magnitude {
    bool negative = false;
    std::uint64_t value = 0; // saturated just above the 32-bit range
};

Magnitude ParseMagnitude(std::u16string_view text) {
    Magnitude m;
    std::size_t i = 0;
    while (i < text.size() && IsWhiteSpace(text[i])) ++i;
    // The index moves past the sign whether it is plus or minus, but only a minus sets the flag. A
    // second sign ends the number at 0.
    if (i < text.size() && (text[i] == u'+' || text[i] == u'-')) m.negative = text[i++] == u'-';
    // 2^33 lies above both 32-bit limits, so a capped value still reads as too large, and ten
    // times it plus 9 is far from overflowing 64 bits.
    constexpr std::uint64_t kCap = std::uint64_t{1} << 33;
    for (; i < text.size() && text[i] >= u'0' && text[i] <= u'9'; ++i) {
        m.value = m.value * 10 + static_cast<std::uint64_t>(text[i] - u'0');
        if (m.value > kCap) m.value = kCap;
    }
    return m;
}

// The characters a 16-character buffer holds; the copies made on the way are
// cleared, since key fields hold key words.
template <typename Parse>
auto ParseField(const PageView& view, int id, Parse parse) {
    std::string raw = view.GetText(id);
    std::u16string text = Utf8ToUtf16(raw);
    WipeString(raw);
    if (text.size() > kNumberFieldCapacity - 1) text.resize(kNumberFieldCapacity - 1);
    const auto value = parse(text);
    if (!text.empty()) explicit_bzero(text.data(), text.size() * sizeof(char16_t));
    return value;
}

} // namespace

std::int32_t ParseSignedField(std::u16string_view text) {
    const Magnitude m = ParseMagnitude(text);
    constexpr std::uint64_t kMaxPositive = std::numeric_limits<std::int32_t>::max();
    if (!m.negative) return static_cast<std::int32_t>(m.value > kMaxPositive ? kMaxPositive : m.value);
    // -2147483648 is caught here as well: its magnitude does not fit an int32_t, so it could not
    // be cast and then negated.
    if (m.value > kMaxPositive) return std::numeric_limits<std::int32_t>::min();
    return -static_cast<std::int32_t>(m.value);
}

std::uint32_t ParseUnsignedField(std::u16string_view text) {
    const Magnitude m = ParseMagnitude(text);
    constexpr std::uint64_t kMax = std::numeric_limits<std::uint32_t>::max();
    // Comes before the sign is applied, so "-4294967296" also gives 4294967295.
    if (m.value > kMax) return static_cast<std::uint32_t>(kMax);
    const std::uint32_t value = static_cast<std::uint32_t>(m.value);
    // Unsigned subtraction wraps: "-1" gives 4294967295 and "-5" gives 4294967291.
    return m.negative ? 0u - value : value;
}

std::int32_t ReadSignedField(const PageView& view, int id) { return ParseField(view, id, ParseSignedField); }

std::uint32_t ReadUnsignedField(const PageView& view, int id) { return ParseField(view, id, ParseUnsignedField); }

std::string FetchFieldBytes(const PageView& view, int id, std::size_t capacity) {
    std::string text = view.GetText(id);
    // One byte is set aside for the terminator; a capacity of 0 would otherwise wrap to a huge
    // size.
    const std::size_t room = capacity == 0 ? 0 : capacity - 1;
    if (text.size() > room) {
        // With capacity 4, "aあ" has 4 bytes and room is 3. text[3] is a continuation byte, so end
        // steps back to 1 and "a" remains.
        std::size_t end = room;
        // Step back over continuation bytes to the start of the cut character.
        while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
        // The cut part may be key material: clear it before it is dropped.
        explicit_bzero(text.data() + end, text.size() - end);
        text.resize(end);
    }
    return text;
}

void WipeString(std::string& text) {
    if (!text.empty()) explicit_bzero(text.data(), text.size());
    // Clearing alone would only set the length to 0 and could leave the characters in the buffer,
    // so the overwrite comes first.
    text.clear();
}

} // namespace vorn
