/*
 * Checks the MD5 code against known digests, against OpenSSL and through its own context. The
 * digest tests share one helper that runs init, the updates and final on a fresh context, so they
 * differ only in the message and how it is cut. The random generators have fixed seeds, so a
 * failing length or trial comes back on the next run. Two tests handle the context directly, one
 * reading its raw bytes after final, the other presetting its bit count before an update.
 */
#include "crypto/md5.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <random>
#include <string>

#include "openssl_oracle.h"

namespace vorn {
namespace {

using testing::Bytes;

std::string Hex(const std::uint8_t* d, std::size_t n) {
    std::string s;
    char buf[3];
    for (std::size_t i = 0; i < n; ++i) {
        std::snprintf(buf, sizeof buf, "%02x", d[i]);
        s += buf;
    }
    return s;
}

// Digest of the bytes fed as consecutive Md5_Update calls of the given sizes.
Bytes DigestInPieces(const Bytes& data, const std::vector<std::size_t>& pieces) {
    Md5Context context;
    Md5_Init(&context);
    std::size_t done = 0;
    for (std::size_t size : pieces) {
        Md5_Update(&context, data.data() + done, static_cast<std::uint32_t>(size));
        done += size;
    }
    // Whatever the pieces leave over goes in here, so an empty list hashes the data in a single
    // call. The pieces must not add up to more than data.size(), or the unsigned subtraction would
    // wrap.
    Md5_Update(&context, data.data() + done, static_cast<std::uint32_t>(data.size() - done));
    Bytes digest(16);
    Md5_Final(digest.data(), &context);
    return digest;
}

TEST(Md5, Rfc1321TestSuite) {
    const struct {
        const char* message;
        const char* digest;
    } cases[] = {
        {"", "d41d8cd98f00b204e9800998ecf8427e"},
        {"a", "0cc175b9c0f1b6a831c399e269772661"},
        {"abc", "900150983cd24fb0d6963f7d28e17f72"},
        {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
        {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
        {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789", "d174ab98d277d9f5a5611c2c9f419d9f"},
        {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
         "57edf4a22be3c955ac49da2e2107b67a"},
    };
    for (const auto& c : cases) {
        const std::string m = c.message;
        const Bytes data(m.begin(), m.end());
        const Bytes digest = DigestInPieces(data, {});
        EXPECT_EQ(Hex(digest.data(), 16), c.digest) << '"' << m << '"';
    }
}

// Lengths where the padding does or does not spill into one more block.
TEST(Md5, PaddingBoundaryLengthsMatchOpenSsl) {
    std::mt19937 rng(1321);
    // Padding takes at least 9 bytes, one marker and an 8-byte length, so 55 bytes fill one
    // 64-byte block exactly and 56 need a second; 119 and 120 repeat this one block later.
    for (std::size_t length : {0, 1, 55, 56, 57, 63, 64, 65, 119, 120, 127, 128, 129}) {
        Bytes data(length);
        for (auto& b : data) b = static_cast<std::uint8_t>(rng());
        EXPECT_EQ(DigestInPieces(data, {}), testing::OpenSslMd5(data.data(), data.size())) << "length " << length;
    }
}

// Random lengths, fed in random pieces (including empty ones), so that the
// carrying of partial blocks between calls is exercised.
TEST(Md5, RandomLengthsInPiecesMatchOpenSsl) {
    std::mt19937 rng(5);
    for (int trial = 0; trial < 300; ++trial) {
        Bytes data(rng() % 700);
        for (auto& b : data) b = static_cast<std::uint8_t>(rng());
        std::vector<std::size_t> pieces;
        std::size_t left = data.size();
        // One round in four ends the cutting early, and the remainder then goes to the helper's
        // last update.
        while (left > 0 && rng() % 4 != 0) {
            const std::size_t size = rng() % (left + 1);
            pieces.push_back(size);
            left -= size;
        }
        EXPECT_EQ(DigestInPieces(data, pieces), testing::OpenSslMd5(data.data(), data.size()))
            << "length " << data.size() << " in " << pieces.size() + 1 << " pieces";
    }
}

TEST(Md5, FinalLeavesNothingOfTheMessageInTheContext) {
    const Bytes data(100, 0x5A);
    Md5Context context;
    Md5_Init(&context);
    // 100 bytes make one full block and 36 left over, so both the running digest and the partial
    // block depend on the message before final.
    Md5_Update(&context, data.data(), static_cast<std::uint32_t>(data.size()));
    std::uint8_t digest[16];
    Md5_Final(digest, &context);
    const auto* raw = reinterpret_cast<const std::uint8_t*>(&context);
    EXPECT_EQ(Bytes(raw, raw + sizeof context), Bytes(sizeof context, 0));
}

// The bit count is a 64-bit number in two words: the low word carries into
// the high one, and the whole wraps modulo 2^64.
TEST(Md5, BitCountCarriesAndWraps) {
    const struct {
        std::uint32_t low, high;
        std::uint32_t addedBytes;
        std::uint32_t wantLow, wantHigh;
    } cases[] = {
        {0xFFFFFFF8u, 0, 1, 0, 1},
        {0xFFFFFFF8u, 0xFFFFFFFFu, 1, 0, 0},
        {0xFFFFFE00u, 7, 100, 0x00000120u, 8},
    };
    const Bytes data(100, 1);
    for (const auto& c : cases) {
        Md5Context context;
        Md5_Init(&context);
        context.count[0] = c.low;
        context.count[1] = c.high;
        // In the last case 100 bytes are 800 bits, 0x320, and 0xFFFFFE00 + 0x320 = 0x100000120:
        // the low word keeps 0x120 and the high word goes from 7 to 8.
        Md5_Update(&context, data.data(), c.addedBytes);
        EXPECT_EQ(context.count[0], c.wantLow);
        EXPECT_EQ(context.count[1], c.wantHigh);
    }
}

} // namespace
} // namespace vorn
