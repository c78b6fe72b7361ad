// The text forms of profile fields and the profile file: "name = value" per
// line, '#' starts a comment, blank lines are ignored.
#pragma once

#include <cstdint>
#include <string>

#include "dongle/dongle_settings.h"

namespace vorn::api {

// The value of "access-code" that removes it.
inline constexpr char kProfileNoAccessCode[] = "none";
// A profile file longer than this is refused unread.
inline constexpr std::size_t kProfileFileMaxBytes = 64 * 1024;

// The field's name in a profile file ("product-code"); "field N" for others.
std::string ProfileText_FieldName(int field);
// The field of a name; 0 when there is none.
int ProfileText_Field(const std::string& name);

// Checks of the text forms; false with *why.
bool ProfileText_EightCharacters(const std::string& value, std::string* why);
bool ProfileText_AccessCode(const std::string& value, std::string* why);
// Decimal or 0x-hexadecimal, 0 to 0xFFFFFFFF.
bool ProfileText_Number(const std::string& value, std::uint32_t* number, std::string* why);

// Sets one field of settings from its text (text nullptr removes the access
// code). VORN_OK, VORN_ERR_PROFILE or VORN_ERR_ARGUMENT with *why.
int Profile_SetField(DongleSettings& settings, int field, const char* text, std::string* why);

// Applies the lines of a profile file to settings: all of them or, on the
// first line that is not understood, none (VORN_ERR_PROFILE, *why names the
// line).
int ProfileText_Apply(const std::string& content, DongleSettings& settings, std::string* why);

} // namespace vorn::api
