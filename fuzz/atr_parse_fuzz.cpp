// Fuzz target: the parser of the answer to reset, as the device gives it.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "device/device_open.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // The stack keeps at most 64 bytes of it and passes an 8-bit count.
    const std::uint8_t length = static_cast<std::uint8_t>(size < 255 ? size : 255);
    vorn::AtrInfo before{};
    std::memset(&before, 0xA5, sizeof before);
    vorn::AtrInfo info = before;
    const int result = vorn::Atr_Parse(data, length, &info);
    if (result != 0 && result != -1) std::abort();
    // A refused answer leaves the record as it was.
    if (result == -1 && std::memcmp(&info, &before, sizeof info) != 0) std::abort();
    if (result == 0 && info.tailLength + 7u > length) std::abort();
    return 0;
}
