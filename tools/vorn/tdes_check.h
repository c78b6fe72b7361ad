// Two-key TDES (DES-EDE, K1 K2 K1) of one block on this computer, so that vorn
// provision can tell whether a dongle already holds a given TDES key: it has
// the dongle encrypt a fixed block and compares. Constant time in the key
// and the data (S-box entries are chosen by masks, not by indexing).
#pragma once

#include <cstdint>

namespace vorn::cli {

// out = E_K1(D_K2(E_K1(in))), key = K1 || K2 (16 bytes).
void Tdes2_EncryptBlock(const std::uint8_t key[16], const std::uint8_t in[8], std::uint8_t out[8]);

} // namespace vorn::cli
