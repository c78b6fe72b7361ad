// Shared by the crypto backends of the simulator (OpenSSL on Linux,
// libgcrypt in the Windows build).
#pragma once

#include <cstddef>
#include <cstdint>

#include "sim/bytes.h"

namespace vorn::sim {

// The private blob's CRT items, in this order: p q dP dQ qInv.
inline constexpr std::uint8_t kCrtTags[5] = {0x70, 0x71, 0x50, 0x51, 0x49};

// Block type 2: 00 02, at least 8 nonzero padding bytes, 00, the message.
bool Pkcs1_TakeType2Message(const Bytes& block, Bytes* message);

} // namespace vorn::sim
