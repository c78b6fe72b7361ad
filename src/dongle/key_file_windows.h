// Key files on Windows: the blob written exactly into a new file of the
// directory (nullptr: the current one) that only this user may open,
// flushed, then moved over the name. 0, or an errno value for the step that
// failed.
#pragma once

#include <cstddef>
#include <cstdint>

namespace vorn {

int KeyFile_WriteWindows(const char* directory, const char* name, const std::uint8_t* bytes, std::size_t length);

} // namespace vorn
