// Reading numbers and 8-bit text out of page fields, with the limits of the
// buffers the pages fetch them into.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "pages/page_view.h"

namespace vorn {

// The basic page fetches a field into a 16-character buffer: 15 characters.
inline constexpr std::size_t kNumberFieldCapacity = 16;

// Base-10 parsing: leading white space and one sign, then digits up to the
// first other character; no digits gives 0.
// Saturates at 2147483647 and -2147483648.
std::int32_t ParseSignedField(std::u16string_view text);
// Saturates at 4294967295; a minus sign negates the value modulo 2^32.
std::uint32_t ParseUnsignedField(std::u16string_view text);

// A basic-page field's text as the 16-character buffer holds it, parsed.
std::int32_t ReadSignedField(const PageView& view, int id);
std::uint32_t ReadUnsignedField(const PageView& view, int id);

// A field's 8-bit (UTF-8) text as a buffer of capacity bytes holds it with
// its terminator: at most capacity - 1 bytes, cut before a character that
// would not fit whole.
std::string FetchFieldBytes(const PageView& view, int id, std::size_t capacity);

// Overwrites a string's characters before it is released (key material).
void WipeString(std::string& text);

} // namespace vorn
