// Byte-order helpers and hexadecimal text for the simulator.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace vorn::sim {

using Bytes = std::vector<std::uint8_t>;

inline std::uint16_t Le16(const std::uint8_t* p) {
    return static_cast<std::uint16_t>(p[0] | p[1] << 8);
}
inline std::uint32_t Le32(const std::uint8_t* p) {
    return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
           static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}
inline std::uint16_t Be16(const std::uint8_t* p) {
    return static_cast<std::uint16_t>(p[0] << 8 | p[1]);
}
inline void PutLe16(std::uint8_t* p, std::uint16_t v) {
    p[0] = static_cast<std::uint8_t>(v);
    p[1] = static_cast<std::uint8_t>(v >> 8);
}
inline void PutLe32(std::uint8_t* p, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = static_cast<std::uint8_t>(v >> (8 * i));
}
inline void PutBe16(std::uint8_t* p, std::uint16_t v) {
    p[0] = static_cast<std::uint8_t>(v >> 8);
    p[1] = static_cast<std::uint8_t>(v);
}
inline void PutBe32(std::uint8_t* p, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = static_cast<std::uint8_t>(v >> (24 - 8 * i));
}

// Upper-case hexadecimal digits, no separators.
std::string Hex_Encode(const std::uint8_t* data, std::size_t size);
inline std::string Hex_Encode(const Bytes& bytes) { return Hex_Encode(bytes.data(), bytes.size()); }
// Hexadecimal digits of either case, an even number of them; false on anything else.
bool Hex_Decode(std::string_view text, Bytes* out);
// Bytes separated by blanks ("80 32 AB 03"), for traces.
std::string Hex_Spaced(const std::uint8_t* data, std::size_t size);

// Parses a number in decimal or with a 0x prefix; false unless the whole text is
// a number no greater than max.
bool Number_Parse(std::string_view text, std::uint64_t max, std::uint64_t* out);

} // namespace vorn::sim
