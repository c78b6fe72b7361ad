// The demonstration wrappers: the pages' view of data area 2, of the lock
// requests and of the RSA key pairs. Each works on the first device of the
// device list (refreshing it once when it is empty) and returns a signed
// 16-bit result: 1 (or a byte count) on success, -1 when there is no device,
// -3 for a key-pair number other than 1, 2 or 3, otherwise the device's
// lastError.
#pragma once

#include <cstdint>

namespace vorn {

inline constexpr std::int16_t kSampleNoDevice = -1;
inline constexpr std::int16_t kSampleBadKeyPair = -3;
// Data area 2 moves in chunks of this many bytes.
inline constexpr std::uint16_t kArea2ChunkBytes = 200;

// Writes (reads) the first length bytes of data area 2, clamped to the area's
// size; returns the number of bytes moved.
std::int16_t Sample_WriteArea2(const std::uint8_t* bytes, std::uint16_t length);
std::int16_t Sample_ReadArea2(std::uint8_t* buffer, std::uint16_t length);

// Lock flag 1 locks, 0 unlocks, each area with its own lock code.
std::int16_t Sample_LockArea1(std::int32_t flag);
std::int16_t Sample_LockArea2(std::int32_t flag);

// Key pairs are numbered 1 to 3 here and 0 to 2 in the dongle.
std::int16_t Sample_GenerateRsaKeyPair(std::uint16_t keyPair);
std::int16_t Sample_LockRsaKeyPair(std::uint16_t keyPair, std::int32_t flag);
std::int16_t Sample_RsaEncrypt(std::uint16_t keyPair, const std::uint8_t* input, std::int16_t count,
                               std::uint8_t* output, std::int32_t* outputLength);
// *outputLength: in the output buffer's capacity (the plaintext and a zero
// byte after it must fit), out the plaintext's length.
std::int16_t Sample_RsaDecrypt(std::uint16_t keyPair, const std::uint8_t* input, std::int16_t count,
                               std::uint8_t* output, std::int16_t* outputLength);

} // namespace vorn
