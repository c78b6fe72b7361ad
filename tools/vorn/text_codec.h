// Hexadecimal and Base64 (RFC 4648 alphabet, with padding) text of bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "secret_bytes.h"

namespace vorn::cli {

// Lowercase, two digits per byte, no separators.
std::string Hex_Encode(const std::uint8_t* data, std::size_t size);
// Digits of either case; white space between them is ignored. False with a
// reason in *error (never the input itself, which may be a key).
bool Hex_Decode(std::string_view text, Bytes* out, std::string* error);

// One line without breaks when lineLength is 0, else lines of lineLength
// characters each ended by "\n".
std::string Base64_Encode(const std::uint8_t* data, std::size_t size, std::size_t lineLength = 0);
// The bits a padded last group leaves over. Every encoder writes them zero,
// and the text the tool takes is held to that, so that one byte string has
// one text; PEM files of other programs are read as they are.
enum class Base64Tail { kZeroBits, kAnyBits };

// White space (line breaks included) is ignored; padding is required so that
// the text is a whole number of 4-character groups.
bool Base64_Decode(std::string_view text, Bytes* out, std::string* error, Base64Tail tail = Base64Tail::kZeroBits);

} // namespace vorn::cli
