// A wipe of key material the compiler may not remove.
#pragma once

#include <string.h>

#include <cstddef>

namespace vorn::p11 {

inline void Wipe(void* bytes, std::size_t length) {
    if (bytes != nullptr && length != 0) explicit_bzero(bytes, length);
}

template <typename T>
void WipeRecord(T& record) {
    Wipe(&record, sizeof record);
}

} // namespace vorn::p11
