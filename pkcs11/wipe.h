// Zeroing of buffers that held key material, PINs or plaintext, done so
// that the compiler cannot drop it as a dead store. The module sees only the
// public API of libvorn, so it has its own.
#pragma once

#include <string.h>

#include <cstddef>

namespace vorn::p11 {

inline void SecureWipe(void* buffer, std::size_t size) {
    if (size != 0) explicit_bzero(buffer, size);
}

} // namespace vorn::p11
