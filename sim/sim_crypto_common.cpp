// The parts of the card programs' cryptography that do not depend on the
// library behind TDES, HMAC-SHA1 and RSA: TEA and the PKCS #1 v1.5 block.
#include "sim/sim_crypto.h"
#include "sim/sim_crypto_internal.h"

namespace vorn::sim {

namespace {
constexpr std::uint32_t kTeaDelta = 0x9E3779B9u;
constexpr int kTeaCycles = 32;
} // namespace

void Tea_Encrypt(const std::uint32_t key[4], std::uint32_t block[2]) {
    std::uint32_t v0 = block[0], v1 = block[1], sum = 0;
    for (int i = 0; i < kTeaCycles; ++i) {
        sum += kTeaDelta;
        v0 += ((v1 << 4) + key[0]) ^ (v1 + sum) ^ ((v1 >> 5) + key[1]);
        v1 += ((v0 << 4) + key[2]) ^ (v0 + sum) ^ ((v0 >> 5) + key[3]);
    }
    block[0] = v0;
    block[1] = v1;
}

void Tea_Decrypt(const std::uint32_t key[4], std::uint32_t block[2]) {
    std::uint32_t v0 = block[0], v1 = block[1], sum = kTeaDelta * kTeaCycles;
    for (int i = 0; i < kTeaCycles; ++i) {
        v1 -= ((v0 << 4) + key[2]) ^ (v0 + sum) ^ ((v0 >> 5) + key[3]);
        v0 -= ((v1 << 4) + key[0]) ^ (v1 + sum) ^ ((v1 >> 5) + key[1]);
        sum -= kTeaDelta;
    }
    block[0] = v0;
    block[1] = v1;
}

// Block type 2: 00 02, at least 8 nonzero padding bytes, 00, the message.
bool Pkcs1_TakeType2Message(const Bytes& block, Bytes* message) {
    if (block.size() < 11 || block[0] != 0x00 || block[1] != 0x02) return false;
    std::size_t separator = 2;
    while (separator < block.size() && block[separator] != 0) ++separator;
    if (separator == block.size() || separator - 2 < 8) return false;
    message->assign(block.begin() + static_cast<std::ptrdiff_t>(separator + 1), block.end());
    return true;
}

} // namespace vorn::sim
