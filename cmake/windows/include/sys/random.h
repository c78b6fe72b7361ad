// getrandom(2) for the Windows build: the system's preferred generator
// (BCryptGenRandom). Found before anything else on the include path of the
// Windows build only.
#pragma once

#include <sys/types.h>

#include <errno.h>
#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

long __stdcall BCryptGenRandom(void* algorithm, unsigned char* buffer, unsigned long size,
                               unsigned long flags);

static inline ssize_t getrandom(void* buffer, size_t size, unsigned int flags) {
    (void)flags;
    // BCRYPT_USE_SYSTEM_PREFERRED_RNG; one call per at most 1 MiB.
    const size_t chunk = size > (1u << 20) ? (1u << 20) : size;
    if (BCryptGenRandom(NULL, (unsigned char*)buffer, (unsigned long)chunk, 0x00000002) != 0) {
        errno = EIO;
        return -1;
    }
    return (ssize_t)chunk;
}

#ifdef __cplusplus
}
#endif
