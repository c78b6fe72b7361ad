// --out FILE, written so that nobody else can redirect or read it: the bytes
// go into a new file created exclusively beside the target (never through a
// link), which is flushed to disk and renamed over the name. An existing name
// that is not a regular file of this user is refused. Secrets get mode 0600,
// other output 0666 less the umask.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "cli_errors.h"

namespace vorn::cli {

enum class FileSecrecy { kPublic, kSecret };

Status OutFile_Write(const std::string& path, const std::uint8_t* data, std::size_t size, FileSecrecy secrecy);

} // namespace vorn::cli
