/*
 * Computes SHA-1, SHA-256 and HMAC-SHA1 over data that lies complete in memory. One template cuts
 * the message into 64-byte blocks, adds the padding and hands each block to a lambda of the hash
 * in use. The lambda updates the running state h, which it holds by reference, so the blocks must
 * come in message order. After the last block the state words are written big-endian as the
 * digest.
 */
#include "digest.h"

#include <cstring>

#include "secret_bytes.h"

namespace vorn::cli {

namespace {

constexpr std::size_t kBlock = 64;

// Both rotations need n from 1 to 31: with 0 the opposite shift would be by 32 bits, which C++
// leaves undefined.
std::uint32_t Rotl(std::uint32_t x, int n) { return (x << n) | (x >> (32 - n)); }
std::uint32_t Rotr(std::uint32_t x, int n) { return (x >> n) | (x << (32 - n)); }

std::uint32_t Be32(const std::uint8_t* p) {
    return static_cast<std::uint32_t>(p[0]) << 24 | static_cast<std::uint32_t>(p[1]) << 16 |
           static_cast<std::uint32_t>(p[2]) << 8 | p[3];
}

void PutBe32(std::uint32_t v, std::uint8_t* p) {
    p[0] = static_cast<std::uint8_t>(v >> 24);
    p[1] = static_cast<std::uint8_t>(v >> 16);
    p[2] = static_cast<std::uint8_t>(v >> 8);
    p[3] = static_cast<std::uint8_t>(v);
}

// The message blocks with the padding of both hashes (0x80, zeros, the bit
// length big-endian), handed to block one by one.
template <typename BlockFn>
void ForEachBlock(const std::uint8_t* data, std::size_t size, BlockFn block) {
    std::size_t done = 0;
    for (; done + kBlock <= size; done += kBlock) block(data + done);
    std::uint8_t tail[2 * kBlock] = {};
    const std::size_t rest = size - done;
    // With nothing left over the copy is skipped, so an empty message may come with a null data
    // pointer.
    if (rest != 0) std::memcpy(tail, data + done, rest);
    tail[rest] = 0x80;
    // The 0x80 and the 8 length bytes need 9 bytes after the rest. A rest of 55 gives 64 and fits
    // one block; 56 gives 65, so the length moves to the end of a second block.
    const std::size_t tailSize = rest + 9 <= kBlock ? kBlock : 2 * kBlock;
    const std::uint64_t bits = static_cast<std::uint64_t>(size) * 8;
    // The lowest byte goes last: a 3-byte message has 24 bits, so tail[63] is 0x18 and the seven
    // bytes before it are 0.
    for (int i = 0; i < 8; ++i) tail[tailSize - 1 - static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(bits >> (8 * i));
    block(tail);
    if (tailSize == 2 * kBlock) block(tail + kBlock);
    Wipe(tail, sizeof tail);
}

constexpr std::uint32_t kSha256K[64] = {
    0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4, 0xab1c5ed5,
    0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe, 0x9bdc06a7, 0xc19bf174,
    0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f, 0x4a7484aa, 0x5cb0a9dc, 0x76f988da,
    0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7, 0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967,
    0x27b70a85, 0x2e1b2138, 0x4d2c6dfc, 0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85,
    0xa2bfe8a1, 0xa81a664b, 0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070,
    0x19a4c116, 0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
    0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7, 0xc67178f2,
};

void Sha1(const std::uint8_t* data, std::size_t size, std::uint8_t (&digest)[kSha1Bytes]) {
    std::uint32_t h[5] = {0x67452301, 0xEFCDAB89, 0x98BADCFE, 0x10325476, 0xC3D2E1F0};
    ForEachBlock(data, size, [&h](const std::uint8_t* block) {
        std::uint32_t w[80];
        for (int i = 0; i < 16; ++i) w[i] = Be32(block + 4 * i);
        for (int i = 16; i < 80; ++i) w[i] = Rotl(w[i - 3] ^ w[i - 8] ^ w[i - 14] ^ w[i - 16], 1);
        std::uint32_t a = h[0], b = h[1], c = h[2], d = h[3], e = h[4];
        for (int i = 0; i < 80; ++i) {
            std::uint32_t f = 0;
            std::uint32_t k = 0;
            if (i < 20) f = (b & c) | (~b & d), k = 0x5A827999;
            else if (i < 40) f = b ^ c ^ d, k = 0x6ED9EBA1;
            else if (i < 60) f = (b & c) | (b & d) | (c & d), k = 0x8F1BBCDC;
            else f = b ^ c ^ d, k = 0xCA62C1D6;
            // t must be complete before the shift below, because it uses the old a and e.
            const std::uint32_t t = Rotl(a, 5) + f + e + k + w[i];
            e = d;
            d = c;
            c = Rotl(b, 30);
            b = a;
            a = t;
        }
        h[0] += a, h[1] += b, h[2] += c, h[3] += d, h[4] += e;
        // In an HMAC the first block is the key XORed with a pad, so the schedule would give the
        // key away.
        Wipe(w, sizeof w);
    });
    for (int i = 0; i < 5; ++i) PutBe32(h[i], digest + 4 * i);
    Wipe(h, sizeof h);
}

} // namespace

void Sha256(const std::uint8_t* data, std::size_t size, std::uint8_t (&digest)[kSha256Bytes]) {
    std::uint32_t h[8] = {0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a, 0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19};
    ForEachBlock(data, size, [&h](const std::uint8_t* block) {
        std::uint32_t w[64];
        for (int i = 0; i < 16; ++i) w[i] = Be32(block + 4 * i);
        for (int i = 16; i < 64; ++i) {
            const std::uint32_t s0 = Rotr(w[i - 15], 7) ^ Rotr(w[i - 15], 18) ^ (w[i - 15] >> 3);
            const std::uint32_t s1 = Rotr(w[i - 2], 17) ^ Rotr(w[i - 2], 19) ^ (w[i - 2] >> 10);
            w[i] = w[i - 16] + s0 + w[i - 7] + s1;
        }
        std::uint32_t v[8];
        std::memcpy(v, h, sizeof v);
        for (int i = 0; i < 64; ++i) {
            const std::uint32_t s1 = Rotr(v[4], 6) ^ Rotr(v[4], 11) ^ Rotr(v[4], 25);
            const std::uint32_t ch = (v[4] & v[5]) ^ (~v[4] & v[6]);
            const std::uint32_t t1 = v[7] + s1 + ch + kSha256K[i] + w[i];
            const std::uint32_t s0 = Rotr(v[0], 2) ^ Rotr(v[0], 13) ^ Rotr(v[0], 22);
            const std::uint32_t maj = (v[0] & v[1]) ^ (v[0] & v[2]) ^ (v[1] & v[2]);
            // Moves v[0] to v[6] up by one place, so the old v[3] is now v[4] and takes t1. The
            // regions overlap, hence memmove; t1, s0 and maj are worked out beforehand from the
            // unshifted values.
            std::memmove(v + 1, v, 7 * sizeof v[0]);
            v[4] += t1;
            v[0] = t1 + s0 + maj;
        }
        for (int i = 0; i < 8; ++i) h[i] += v[i];
    });
    for (int i = 0; i < 8; ++i) PutBe32(h[i], digest + 4 * i);
}

void HmacSha1(const std::uint8_t* key, std::size_t keySize, const std::uint8_t* text, std::size_t textSize,
              std::uint8_t (&digest)[kSha1Bytes]) {
    // The pad block and the text share one buffer because Sha1 takes its message in one piece.
    Bytes inner(kBlock + textSize);
    std::uint8_t outer[kBlock + kSha1Bytes];
    std::uint8_t innerDigest[kSha1Bytes];
    for (std::size_t i = 0; i < kBlock; ++i) {
        // A key shorter than the block is filled up with zeros: with a 20-byte key, bytes 20 to 63
        // of inner are 0x36 and those of outer 0x5c.
        const std::uint8_t k = i < keySize ? key[i] : 0;
        inner[i] = k ^ 0x36;
        outer[i] = k ^ 0x5c;
    }
    if (textSize != 0) std::memcpy(inner.data() + kBlock, text, textSize);
    Sha1(inner.data(), inner.size(), innerDigest);
    std::memcpy(outer + kBlock, innerDigest, kSha1Bytes);
    Sha1(outer, sizeof outer, digest);
    Wipe(outer, sizeof outer);
    Wipe(innerDigest, sizeof innerDigest);
}

} // namespace vorn::cli
