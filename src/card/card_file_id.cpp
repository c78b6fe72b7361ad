/*
 * Turns hexadecimal text into bytes and judges file IDs. The tests are separate: FileId_HasShape
 * looks at length and backslashes, FileId_IsAllowed at length and the reserved list, and only
 * FileId_Parse proves that the characters are digits. A caller that needs a well-formed,
 * unreserved ID has to combine them.
 */
#include "card/card_file_id.h"

#include <strings.h>

#include <cstring>

namespace vorn {

int HexDigitValue(char digit) {
    if (digit >= '0' && digit <= '9') return digit - '0';
    if (digit >= 'a' && digit <= 'f') return digit - 'a' + 10;
    if (digit >= 'A' && digit <= 'F') return digit - 'A' + 10;
    return -1;
}

int HexToBytes(std::uint8_t* output, std::size_t capacity, const char* text, std::size_t n) {
    if (output == nullptr || text == nullptr || strnlen(text, n) < n) return -1;
    int written = 0;
    int high = -1; // the first digit of a pair, while its partner is awaited
    for (std::size_t i = 0; i < n; ++i) {
        if (text[i] == '\\') continue;
        const int value = HexDigitValue(text[i]);
        if (value < 0) return -1;
        if (high < 0) {
            high = value;
            continue;
        }
        if (static_cast<std::size_t>(written) >= capacity) return -1;
        // For "3f", high is 3 and value 15, giving 0x3F. A digit left without a partner is not
        // written, so "3f0" returns 1; callers compare the count to notice this.
        output[written++] = static_cast<std::uint8_t>(high << 4 | value);
        high = -1;
    }
    return written;
}

namespace {

bool IsReserved(const char* fourCharacters) {
    for (const char* reserved : kReservedFileIds) {
        if (strncasecmp(fourCharacters, reserved, kFileIdTextLength) == 0) return true;
    }
    return false;
}

} // namespace

bool FileId_IsAllowed(const char* text) {
    if (text == nullptr) return false;
    // Looking one character past 8 makes a longer text count as 9 and fail, without scanning all
    // of it.
    const std::size_t length = strnlen(text, kFileIdPairTextLength + 1);
    if (length != kFileIdTextLength && length != kFileIdPairTextLength) return false;
    for (std::size_t half = 0; half < length; half += kFileIdTextLength) {
        if (IsReserved(text + half)) return false;
    }
    return true;
}

bool FileId_HasShape(const char* text, std::size_t length) {
    // The length test runs first, so memchr searches only a text known to have that many
    // characters.
    return text != nullptr && strnlen(text, length + 1) == length && std::memchr(text, '\\', length) == nullptr;
}

bool FileId_Parse(const char* text, std::uint8_t (&fileId)[2]) {
    return FileId_HasShape(text, kFileIdTextLength) &&
           HexToBytes(fileId, sizeof fileId, text, kFileIdTextLength) == 2;
}

} // namespace vorn
