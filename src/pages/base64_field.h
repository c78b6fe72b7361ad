// Binary results into fields as Base64 text, and Base64 text out of fields,
// with the encoder's and decoder's two-call length protocol.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "pages/page_view.h"

namespace vorn {

// Puts the Base64 text of bytes into the field; the field keeps its text
// when the encoder fails.
void ShowBase64(PageView& view, int id, const std::uint8_t* bytes, std::size_t count);

// The bytes of a Base64 text; false when it is not Base64.
bool DecodeBase64Text(const std::string& text, std::vector<std::uint8_t>* bytes);

// Bytes shown as text: the first count bytes, ending early at a zero byte.
std::string TextUpToZero(const std::uint8_t* bytes, std::size_t count);

} // namespace vorn
