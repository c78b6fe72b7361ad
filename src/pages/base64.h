// Base64 text for the binary results the pages show: the RFC 4648 alphabet
// and padding, broken into lines of at most 64 characters, each line (the
// last included) ended by CR LF.
//
// Both directions follow the two-call length protocol: a first call without
// an output buffer stores the length needed, a second call fills a buffer of
// that size. They return false and leave the output alone on failure.
#pragma once

#include <cstddef>
#include <cstdint>

namespace vorn {

inline constexpr std::size_t kBase64LineLength = 64;

// text == nullptr: *length = the characters of the text plus a terminator.
// Otherwise *length is the buffer's capacity in characters on entry (at least
// the size the first call gave) and the characters written, terminator not
// counted, on return.
bool Base64_Encode(const std::uint8_t* bytes, std::size_t count, char* text, std::size_t* length);

// Decodes text[0..textLength). CR, LF and blanks between the characters are
// skipped; any other character outside the alphabet, padding anywhere but at
// the end, or a character count that is not a multiple of four fails, as does
// a text with no characters at all.
// bytes == nullptr: *count = the bytes the text holds. Otherwise *count is the
// buffer's capacity on entry and the bytes written on return.
bool Base64_Decode(const char* text, std::size_t textLength, std::uint8_t* bytes, std::size_t* count);

} // namespace vorn
