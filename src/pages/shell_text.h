// The shell's services that every page uses: the caption of every message
// box, bounded printf-style formatting into fixed buffers, and the error box
// that shows a label with an API code.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "pages/page_view.h"

namespace vorn {

inline constexpr std::size_t kAppCaptionCapacity = 100; // 99 characters and a terminator
// The caption of every message box of the program.
extern const char16_t appCaption[kAppCaptionCapacity];
// appCaption as UTF-8, for toolkits that take that.
std::string AppCaptionUtf8();

// The single-instance guard's name and what a second copy shows (warning,
// no owner window) before it ends with exit code 0.
inline constexpr char kInstanceGuardName[] = "VornDongleSample";
inline constexpr char kAnotherInstanceText[] = "別のインスタンスが起動中です";

// Results of FormatTextW and FormatTextA.
inline constexpr std::uint32_t kFormatOk = 0;
inline constexpr std::uint32_t kFormatTruncated = 0x8007007A;    // cut to capacity - 1 characters
inline constexpr std::uint32_t kFormatInvalidArgument = 0x80070057; // bad capacity or format
inline constexpr std::size_t kFormatMaxCapacity = 2147483647;

// printf-style formatting into buffer[0..capacity), capacity counted in
// characters with the terminator. The text that does not fit is cut; a
// capacity of 0 leaves the buffer alone; one above kFormatMaxCapacity
// leaves the empty text. Conversions: %s (a string of the buffer's character
// type), %c, %d %i %u %x %X %o with the length modifiers h, l, ll, z, %f %e
// %g, %%, with flags, width and precision as printf takes them (no '*').
std::uint32_t FormatTextW(char16_t* buffer, std::size_t capacity, const char16_t* format, ...);
std::uint32_t FormatTextA(char* buffer, std::size_t capacity, const char* format, ...);

// The label, " : " and the code as a signed decimal, in a warning box with
// one OK button. The text is formatted into a 256-character buffer.
void ShowErrorMessage(PageView& view, const char16_t* label, std::int16_t code);
inline constexpr std::size_t kErrorTextCapacity = 256;

// UTF-16 and UTF-8 conversions for the toolkit boundary. Unpaired surrogates
// and malformed UTF-8 become U+FFFD.
std::string Utf16ToUtf8(std::u16string_view text);
std::u16string Utf8ToUtf16(std::string_view text);

} // namespace vorn
