/*
 * Hashes a message that arrives in pieces of any length. Md5_Init sets the chaining words and a
 * zero bit count, Md5_Update compresses each block as soon as 64 bytes are there and buffers the
 * rest, and Md5_Final sends padding and length through Md5_Update before it writes out the
 * chaining words. The bit count serves twice: as the length appended to the message, and as the
 * fill level of the buffer, which is not stored separately. After Md5_Final the context needs
 * Md5_Init before it can be used again.
 */
#include "crypto/md5.h"

#include <cstring>

#include "platform/secure_wipe.h"

namespace vorn {
namespace {

// Going byte by byte makes the result independent of host byte order and lets p have any
// alignment. Each byte is widened to unsigned before its shift, because a promoted int of 0x80 or
// more shifted by 24 would reach the sign bit.
inline std::uint32_t LoadLe32(const std::uint8_t* p) {
    return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
           static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}

inline void StoreLe32(std::uint8_t* p, std::uint32_t v) {
    p[0] = static_cast<std::uint8_t>(v);
    p[1] = static_cast<std::uint8_t>(v >> 8);
    p[2] = static_cast<std::uint8_t>(v >> 16);
    p[3] = static_cast<std::uint8_t>(v >> 24);
}

// s must lie in 1 to 31, since s = 0 would shift right by the full 32 bits, which is undefined.
// The steps below use 4 to 23.
inline std::uint32_t Rotl(std::uint32_t x, int s) { return (x << s) | (x >> (32 - s)); }

// x is the word computed last: each function takes as few steps as it can
// after x. G's two terms have no bit in common, so their sum is their OR and
// the one without x can be added first.
inline std::uint32_t F(std::uint32_t x, std::uint32_t y, std::uint32_t z) { return z ^ (x & (y ^ z)); }
inline std::uint32_t H(std::uint32_t x, std::uint32_t y, std::uint32_t z) { return x ^ (y ^ z); }
inline std::uint32_t I(std::uint32_t x, std::uint32_t y, std::uint32_t z) { return y ^ (x | ~z); }

// The bytes after 0x80 are zero by initialisation. Md5_Final takes at most all 64 of them, when 56
// bytes are already buffered.
const std::uint8_t kPadding[kMd5BlockBytes] = {0x80};

} // namespace

// The message words are loaded from the block where they are used, so the
// compression keeps no copy of the message on the stack. The word and the
// constant are added before the function of b, c and d, which waits for b.
#define VORN_MD5_STEP(f, a, b, c, d, k, s, t) \
    a += LoadLe32(block + 4 * (k)) + (t); \
    a += f(b, c, d); \
    a = Rotl(a, s) + b
// G(b, c, d) = (b & d) | (c & ~d), as a sum of its two terms.
#define VORN_MD5_STEP_G(a, b, c, d, k, s, t) \
    a += LoadLe32(block + 4 * (k)) + (t); \
    a += c & ~d; \
    a += b & d; \
    a = Rotl(a, s) + b

// The four variables change roles from step to step instead of being moved, so four steps replace
// each of them once. The incoming state stays untouched until the end, where it is added.
void Md5_Transform(std::uint32_t state[4], const std::uint8_t block[kMd5BlockBytes]) {
    std::uint32_t a = state[0], b = state[1], c = state[2], d = state[3];

    VORN_MD5_STEP(F, a, b, c, d, 0, 7, 0xd76aa478);
    VORN_MD5_STEP(F, d, a, b, c, 1, 12, 0xe8c7b756);
    VORN_MD5_STEP(F, c, d, a, b, 2, 17, 0x242070db);
    VORN_MD5_STEP(F, b, c, d, a, 3, 22, 0xc1bdceee);
    VORN_MD5_STEP(F, a, b, c, d, 4, 7, 0xf57c0faf);
    VORN_MD5_STEP(F, d, a, b, c, 5, 12, 0x4787c62a);
    VORN_MD5_STEP(F, c, d, a, b, 6, 17, 0xa8304613);
    VORN_MD5_STEP(F, b, c, d, a, 7, 22, 0xfd469501);
    VORN_MD5_STEP(F, a, b, c, d, 8, 7, 0x698098d8);
    VORN_MD5_STEP(F, d, a, b, c, 9, 12, 0x8b44f7af);
    VORN_MD5_STEP(F, c, d, a, b, 10, 17, 0xffff5bb1);
    VORN_MD5_STEP(F, b, c, d, a, 11, 22, 0x895cd7be);
    VORN_MD5_STEP(F, a, b, c, d, 12, 7, 0x6b901122);
    VORN_MD5_STEP(F, d, a, b, c, 13, 12, 0xfd987193);
    VORN_MD5_STEP(F, c, d, a, b, 14, 17, 0xa679438e);
    VORN_MD5_STEP(F, b, c, d, a, 15, 22, 0x49b40821);

    // From here on the rounds visit the sixteen words in other orders: the index grows by 5 from
    // 1, then by 3 from 5, then by 7 from 0, each modulo 16.
    VORN_MD5_STEP_G(a, b, c, d, 1, 5, 0xf61e2562);
    VORN_MD5_STEP_G(d, a, b, c, 6, 9, 0xc040b340);
    VORN_MD5_STEP_G(c, d, a, b, 11, 14, 0x265e5a51);
    VORN_MD5_STEP_G(b, c, d, a, 0, 20, 0xe9b6c7aa);
    VORN_MD5_STEP_G(a, b, c, d, 5, 5, 0xd62f105d);
    VORN_MD5_STEP_G(d, a, b, c, 10, 9, 0x02441453);
    VORN_MD5_STEP_G(c, d, a, b, 15, 14, 0xd8a1e681);
    VORN_MD5_STEP_G(b, c, d, a, 4, 20, 0xe7d3fbc8);
    VORN_MD5_STEP_G(a, b, c, d, 9, 5, 0x21e1cde6);
    VORN_MD5_STEP_G(d, a, b, c, 14, 9, 0xc33707d6);
    VORN_MD5_STEP_G(c, d, a, b, 3, 14, 0xf4d50d87);
    VORN_MD5_STEP_G(b, c, d, a, 8, 20, 0x455a14ed);
    VORN_MD5_STEP_G(a, b, c, d, 13, 5, 0xa9e3e905);
    VORN_MD5_STEP_G(d, a, b, c, 2, 9, 0xfcefa3f8);
    VORN_MD5_STEP_G(c, d, a, b, 7, 14, 0x676f02d9);
    VORN_MD5_STEP_G(b, c, d, a, 12, 20, 0x8d2a4c8a);

    VORN_MD5_STEP(H, a, b, c, d, 5, 4, 0xfffa3942);
    VORN_MD5_STEP(H, d, a, b, c, 8, 11, 0x8771f681);
    VORN_MD5_STEP(H, c, d, a, b, 11, 16, 0x6d9d6122);
    VORN_MD5_STEP(H, b, c, d, a, 14, 23, 0xfde5380c);
    VORN_MD5_STEP(H, a, b, c, d, 1, 4, 0xa4beea44);
    VORN_MD5_STEP(H, d, a, b, c, 4, 11, 0x4bdecfa9);
    VORN_MD5_STEP(H, c, d, a, b, 7, 16, 0xf6bb4b60);
    VORN_MD5_STEP(H, b, c, d, a, 10, 23, 0xbebfbc70);
    VORN_MD5_STEP(H, a, b, c, d, 13, 4, 0x289b7ec6);
    VORN_MD5_STEP(H, d, a, b, c, 0, 11, 0xeaa127fa);
    VORN_MD5_STEP(H, c, d, a, b, 3, 16, 0xd4ef3085);
    VORN_MD5_STEP(H, b, c, d, a, 6, 23, 0x04881d05);
    VORN_MD5_STEP(H, a, b, c, d, 9, 4, 0xd9d4d039);
    VORN_MD5_STEP(H, d, a, b, c, 12, 11, 0xe6db99e5);
    VORN_MD5_STEP(H, c, d, a, b, 15, 16, 0x1fa27cf8);
    VORN_MD5_STEP(H, b, c, d, a, 2, 23, 0xc4ac5665);

    VORN_MD5_STEP(I, a, b, c, d, 0, 6, 0xf4292244);
    VORN_MD5_STEP(I, d, a, b, c, 7, 10, 0x432aff97);
    VORN_MD5_STEP(I, c, d, a, b, 14, 15, 0xab9423a7);
    VORN_MD5_STEP(I, b, c, d, a, 5, 21, 0xfc93a039);
    VORN_MD5_STEP(I, a, b, c, d, 12, 6, 0x655b59c3);
    VORN_MD5_STEP(I, d, a, b, c, 3, 10, 0x8f0ccc92);
    VORN_MD5_STEP(I, c, d, a, b, 10, 15, 0xffeff47d);
    VORN_MD5_STEP(I, b, c, d, a, 1, 21, 0x85845dd1);
    VORN_MD5_STEP(I, a, b, c, d, 8, 6, 0x6fa87e4f);
    VORN_MD5_STEP(I, d, a, b, c, 15, 10, 0xfe2ce6e0);
    VORN_MD5_STEP(I, c, d, a, b, 6, 15, 0xa3014314);
    VORN_MD5_STEP(I, b, c, d, a, 13, 21, 0x4e0811a1);
    VORN_MD5_STEP(I, a, b, c, d, 4, 6, 0xf7537e82);
    VORN_MD5_STEP(I, d, a, b, c, 11, 10, 0xbd3af235);
    VORN_MD5_STEP(I, c, d, a, b, 2, 15, 0x2ad7d2bb);
    VORN_MD5_STEP(I, b, c, d, a, 9, 21, 0xeb86d391);

    // Adding the old chaining words keeps the compression from being run backwards step by step.
    state[0] += a;
    state[1] += b;
    state[2] += c;
    state[3] += d;
}

#undef VORN_MD5_STEP
#undef VORN_MD5_STEP_G

void Md5_Init(Md5Context* context) {
    context->state[0] = 0x67452301;
    context->state[1] = 0xefcdab89;
    context->state[2] = 0x98badcfe;
    context->state[3] = 0x10325476;
    context->count[0] = 0;
    context->count[1] = 0;
}

void Md5_Update(Md5Context* context, const std::uint8_t* bytes, std::uint32_t length) {
    if (length == 0) return;
    // Bits to bytes, modulo 64, taken before the count moves on. After 70 bytes the count is 560,
    // and 70 & 0x3F gives 6 buffered bytes.
    const std::uint32_t used = (context->count[0] >> 3) & 0x3F;

    // The 64-bit bit count: low word first, carry into the high word.
    const std::uint32_t addedBits = length << 3;
    context->count[0] += addedBits;
    // An unsigned sum is below its addend exactly when it wrapped: 0xFFFFFFF8 + 16 gives 8, so a
    // carry is due.
    if (context->count[0] < addedBits) ++context->count[1];
    // These are the three bits that length << 3 pushed out. A length of 0x20000000 adds 0 to the
    // low word and 1 here.
    context->count[1] += length >> 29;

    std::uint32_t done = 0;
    if (used != 0) {
        const std::uint32_t room = kMd5BlockBytes - used;
        // Strictly less: a piece that exactly fills the block goes on to be compressed, so between
        // calls the buffer holds at most 63 bytes.
        if (length < room) {
            std::memcpy(context->buffer + used, bytes, length);
            return;
        }
        std::memcpy(context->buffer + used, bytes, room);
        Md5_Transform(context->state, context->buffer);
        done = room;
    }
    // done never exceeds length, so the difference cannot wrap. Whole blocks are compressed
    // straight from the caller's bytes.
    for (; length - done >= kMd5BlockBytes; done += kMd5BlockBytes) {
        Md5_Transform(context->state, bytes + done);
    }
    // Any earlier buffered bytes have been compressed by now, so the remaining 0 to 63 bytes start
    // at the front of the buffer.
    std::memcpy(context->buffer, bytes + done, length - done);
}

void Md5_Final(std::uint8_t digest[kMd5DigestBytes], Md5Context* context) {
    std::uint8_t bitCount[8];
    // Saved before padding, because the Md5_Update calls below advance the count as well.
    StoreLe32(bitCount, context->count[0]);
    StoreLe32(bitCount + 4, context->count[1]);

    // Pad to 56 bytes modulo 64, then append the bit count.
    const std::uint32_t used = (context->count[0] >> 3) & 0x3F;
    // At least one byte is added, so the 0x80 marker goes in even at 56. With 3 bytes used the
    // padding is 53; with 60 used it is 60 and runs into a further block.
    const std::uint32_t padLength = used < 56 ? 56 - used : 120 - used;
    Md5_Update(context, kPadding, padLength);
    // These 8 bytes complete the block, so this call runs the last compression and leaves nothing
    // buffered.
    Md5_Update(context, bitCount, 8);

    for (int i = 0; i < 4; ++i) StoreLe32(digest + 4 * i, context->state[i]);
    SecureWipe(context, sizeof *context);
}

} // namespace vorn
