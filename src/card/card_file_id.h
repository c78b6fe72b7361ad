// File IDs as the card layer takes them: 4 hexadecimal characters per ID,
// turned into 2 bytes in text order ("3f04" is 3F 04).
#pragma once

#include <cstddef>
#include <cstdint>

namespace vorn {

inline constexpr std::size_t kFileIdTextLength = 4;
inline constexpr std::size_t kFileIdPairTextLength = 8;
inline constexpr std::size_t kReservedFileIdCount = 10;

// IDs that file management refuses in any letter case.
inline constexpr const char* kReservedFileIds[kReservedFileIdCount] = {
    "3f00", "3f01", "3f02", "3f03", "3f04", "001e", "0015", "0016", "0018", "0000"};

// The value of a hexadecimal digit (0-9, a-f, A-F), or -1 for any other character.
int HexDigitValue(char digit);

// Parses the first n characters of text into bytes, two digits per byte. A
// backslash is skipped but counts as one of the n. Returns the number of bytes
// written; -1 when text is shorter than n characters, holds another non-digit,
// or would need more than capacity bytes (bytes already written stay written).
int HexToBytes(std::uint8_t* output, std::size_t capacity, const char* text, std::size_t n);

// True when the text is 4 or 8 characters long and no 4-character half is reserved.
bool FileId_IsAllowed(const char* text);

// True when text is exactly `length` characters without a backslash; the
// shape every file ID argument must have.
bool FileId_HasShape(const char* text, std::size_t length);

// Parses one 4-character ID into 2 bytes. False when it is not one.
bool FileId_Parse(const char* text, std::uint8_t (&fileId)[2]);

} // namespace vorn
