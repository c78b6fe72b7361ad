// Zeroing of buffers that held key material, done so that the compiler cannot
// drop it as a dead store.
#pragma once

#include <string.h>

#include <cstddef>

namespace vorn {

inline void SecureWipe(void* buffer, std::size_t size) {
    if (size != 0) explicit_bzero(buffer, size);
}

} // namespace vorn
