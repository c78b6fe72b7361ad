// The fields whose texts have a longest form and those texts, and the
// horizontal scale of the templates at which each of them fits its field in
// the dialog font: proportional fonts have digits wider than the average
// letter from which the system derives its dialog units, so a field sized
// for ten average characters does not take ten digits. The Qt window widens
// its horizontal unit the same way (src/app/field_fit.h).
#pragma once

#include <windows.h>

#include <string>
#include <vector>

namespace vorn::app {

struct Win32LongestValue {
    int id;
    std::vector<std::wstring> texts; // candidates: the widest depends on the font
};

std::vector<Win32LongestValue> Win32_LongestValues();

// 1 when every longest value fits in the system's own dialog units of the
// templates' font; above 1 the factor for every x and width.
double Win32_HorizontalScale();

} // namespace vorn::app
