// Byte buffers for input and output. Their memory is wiped when it is given
// back (also when a vector grows), because keys and plaintexts pass through.
#pragma once

#include <string.h>

#include <cstddef>
#include <cstdint>
#include <new>
#include <vector>

namespace vorn::cli {

template <typename T>
struct WipingAllocator {
    using value_type = T;
    WipingAllocator() = default;
    template <typename U>
    WipingAllocator(const WipingAllocator<U>&) {}
    T* allocate(std::size_t n) { return static_cast<T*>(::operator new(n * sizeof(T))); }
    void deallocate(T* p, std::size_t n) {
        explicit_bzero(p, n * sizeof(T));
        ::operator delete(p);
    }
    template <typename U>
    bool operator==(const WipingAllocator<U>&) const { return true; }
};

using Bytes = std::vector<std::uint8_t, WipingAllocator<std::uint8_t>>;

// Wipes a fixed buffer that held key material or a plaintext.
inline void Wipe(void* data, std::size_t size) { explicit_bzero(data, size); }

} // namespace vorn::cli
