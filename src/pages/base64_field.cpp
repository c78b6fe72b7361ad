/*
 * Carries Base64 between byte buffers and page fields, sizing each buffer with a query call before
 * the converting call.
 */
#include "pages/base64_field.h"

#include <cstring>

#include "pages/base64.h"

namespace vorn {

void ShowBase64(PageView& view, int id, const std::uint8_t* bytes, std::size_t count) {
    std::size_t length = 0;
    if (!Base64_Encode(bytes, count, nullptr, &length)) return;
    std::vector<char> text(length + 1);
    // The same variable goes in as the capacity and comes back as the character count without the
    // terminator, which keeps the terminator out of the string.
    length = text.size();
    if (!Base64_Encode(bytes, count, text.data(), &length)) return;
    view.SetText(id, std::string(text.data(), length));
}

bool DecodeBase64Text(const std::string& text, std::vector<std::uint8_t>* bytes) {
    std::size_t count = 0;
    if (!Base64_Decode(text.data(), text.size(), nullptr, &count)) return false;
    // A text that passed the query holds at least one byte, so data() is not null and the second
    // call really decodes.
    std::vector<std::uint8_t> decoded(count);
    if (!Base64_Decode(text.data(), text.size(), decoded.data(), &count)) return false;
    decoded.resize(count);
    *bytes = std::move(decoded);
    return true;
}

// Without a zero byte the whole count is taken; "AB", 0, "C" with count 4 gives "AB".
std::string TextUpToZero(const std::uint8_t* bytes, std::size_t count) {
    const void* zero = std::memchr(bytes, 0, count);
    const std::size_t length = zero == nullptr ? count : static_cast<std::size_t>(static_cast<const std::uint8_t*>(zero) - bytes);
    return std::string(reinterpret_cast<const char*>(bytes), length);
}

} // namespace vorn
