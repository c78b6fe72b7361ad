// The help texts: the overview (vorn --help) and one per command group.
#pragma once

#include <string>

namespace vorn::cli {

const char* Help_Overview();
// nullptr for an unknown group.
const char* Help_Group(const std::string& group);

} // namespace vorn::cli
