// Fuzz target: the Base64 decoder the pages run on what the user types (and
// the encoder on its output). A text that decodes must decode to the same
// bytes after encoding them again; the two-call length protocol must agree
// with what is written.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "pages/base64.h"

namespace {

std::vector<std::uint8_t> Decode(const char* text, std::size_t length, bool* ok) {
    std::size_t needed = 0;
    *ok = vorn::Base64_Decode(text, length, nullptr, &needed);
    if (!*ok) return {};
    std::vector<std::uint8_t> bytes(needed);
    std::size_t count = needed;
    std::uint8_t none = 0;
    if (!vorn::Base64_Decode(text, length, bytes.empty() ? &none : bytes.data(), &count)) std::abort();
    if (count > needed) std::abort();
    bytes.resize(count);
    return bytes;
}

std::vector<char> Encode(const std::vector<std::uint8_t>& bytes) {
    std::size_t needed = 0;
    if (!vorn::Base64_Encode(bytes.data(), bytes.size(), nullptr, &needed)) std::abort();
    std::vector<char> text(needed);
    std::size_t length = needed;
    if (!vorn::Base64_Encode(bytes.data(), bytes.size(), text.data(), &length)) std::abort();
    if (length >= needed) std::abort(); // the terminator needs one of the characters asked for
    text.resize(length);
    return text;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const char* text = reinterpret_cast<const char*>(data);
    bool ok = false;
    const std::vector<std::uint8_t> decoded = Decode(text, size, &ok);
    if (ok && !decoded.empty()) {
        const std::vector<char> again = Encode(decoded);
        bool reok = false;
        if (Decode(again.data(), again.size(), &reok) != decoded || !reok) std::abort();
    }
    // Any bytes go through the encoder and back unchanged.
    const std::vector<std::uint8_t> bytes(data, data + size);
    if (!bytes.empty()) {
        const std::vector<char> encoded = Encode(bytes);
        bool back = false;
        if (Decode(encoded.data(), encoded.size(), &back) != bytes || !back) std::abort();
    }
    return 0;
}
