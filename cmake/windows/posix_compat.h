// The few C library calls of the shared sources that MinGW-w64 lacks, with
// the meaning they have on Linux. Included ahead of every source of the
// Windows build (cmake/VornWindows.cmake); nothing else is shimmed.
#pragma once

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

// A wipe the compiler cannot drop as a dead store (glibc's explicit_bzero).
static inline void explicit_bzero(void* buffer, size_t size) {
    volatile unsigned char* p = (volatile unsigned char*)buffer;
    while (size-- > 0) *p++ = 0;
}

#ifdef __cplusplus
}
#endif
