// Where the module finds its settings profile, as the tool does: one form per
// platform (profile_place.cpp: POSIX; profile_place_windows.cpp: Windows).
#pragma once

#include <string>

namespace vorn::p11 {

// $VORN_PROFILE, else the first of the user's and the machine's profile
// files that exists; empty for the library's default.
std::string ProfilePlace_File();

} // namespace vorn::p11
