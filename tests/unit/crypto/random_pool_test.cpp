/*
 * Checks the random pool by rebuilding its state and output with separate arithmetic and OpenSSL's
 * MD5. Seeds are modelled as digests summed into a 16-byte state, and output as digests of that
 * state as it steps on. The seeding recipes run on a fake platform with fixed clocks and
 * predictable OS bytes, so the exact final state can be computed in advance. The scramble keeps
 * its key between calls, so tests that depend on it set the key first with a negative input.
 */
#include "crypto/random_pool.h"

#include <gtest/gtest.h>

#include <cstring>
#include <ctime>

#include "openssl_oracle.h"
#include "support/fake_platform.h"
#include "vorn_settings.h"

namespace vorn {
namespace {

using testing::Bytes;
using testing::FakePlatform;

// Views the whole object as bytes, so that a before and after comparison of one pool also catches
// changes in its buffer and counters.
Bytes PoolBytes(const RandomPool& pool) {
    const auto* raw = reinterpret_cast<const std::uint8_t*>(&pool);
    return Bytes(raw, raw + sizeof pool);
}

// The text is padded with zeros to kPoolSeedBytes, so one call brings in all the wanted bytes and
// equal texts give equal pools. The text must not be longer than kPoolSeedBytes.
RandomPool SeededPool(const char* seed) {
    RandomPool pool;
    RandomPool_Init(&pool);
    Bytes bytes(kPoolSeedBytes, 0);
    std::memcpy(bytes.data(), seed, std::strlen(seed));
    RandomPool_AddSeed(&pool, bytes.data(), static_cast<std::uint32_t>(bytes.size()));
    return pool;
}

Bytes Draw(RandomPool* pool, std::uint32_t length) {
    Bytes out(length);
    EXPECT_EQ(RandomPool_GetBytes(out.data(), length, pool), kCryptOk);
    return out;
}

// state += digest modulo 2^128, big-endian, as the test's own arithmetic.
void Add128(std::uint8_t state[16], const Bytes& digest) {
    // Index 15 is the least significant byte. For example 0xFF + 0x01 stores 0x00 there and
    // carries 1 into byte 14; a carry out of byte 0 is lost, which is the reduction modulo 2^128.
    unsigned carry = 0;
    for (int i = 15; i >= 0; --i) {
        const unsigned sum = state[i] + digest[i] + carry;
        state[i] = static_cast<std::uint8_t>(sum);
        carry = sum >> 8;
    }
}

// Mixing in the same block several times adds the same digest each time, so it is hashed once and
// added as often as there are passes with the clocks standing still.
void AddBlock(std::uint8_t state[16], const Bytes& block, int times = 1) {
    const Bytes digest = testing::OpenSslMd5(block.data(), block.size());
    for (int i = 0; i < times; ++i) Add128(state, digest);
}

// Least significant byte first. A size of 4 keeps only the low 32 bits, and size must not exceed
// 8, or the shift would reach the width of v.
Bytes Le(std::uint64_t v, int size) {
    Bytes out(size);
    for (int i = 0; i < size; ++i) out[i] = static_cast<std::uint8_t>(v >> (8 * i));
    return out;
}

// The scramble written out from its definition, with an explicit key.
std::uint32_t ReferenceScramble(std::uint32_t key, std::uint32_t x) {
    // Each round moves the right half to the left and mixes a function of it into the old left
    // half; only the right half is returned. All sums and products are unsigned and wrap modulo
    // 2^32.
    std::uint32_t l = key, r = x;
    for (int i = 0; i < 4; ++i) {
        const std::uint32_t a = r ^ kSeedScrambleC1[i];
        const std::uint32_t lo = a & 0xFFFF, hi = a >> 16;
        const std::uint32_t b = lo * lo + ~(hi * hi);
        // Swaps the 16-bit halves of b before the second constant and the cross product go in.
        const std::uint32_t next = l ^ ((((b << 16) | (b >> 16)) ^ kSeedScrambleC2[i]) + lo * hi);
        l = r;
        r = next;
    }
    return r;
}

// Nine 4-byte fields in UTC, 36 bytes in all, with months counted from 0 and years from 1900. For
// 1700000000 they are 20, 13, 22, 14, 10, 123, 2, 317 and the fixed 0.
Bytes CalendarBlock(std::int64_t seconds) {
    const std::time_t t = static_cast<std::time_t>(seconds);
    std::tm tm{};
    gmtime_r(&t, &tm);
    Bytes out;
    for (int v : {tm.tm_sec, tm.tm_min, tm.tm_hour, tm.tm_mday, tm.tm_mon, tm.tm_year, tm.tm_wday, tm.tm_yday, 0}) {
        const Bytes field = Le(static_cast<std::uint32_t>(v), 4);
        out.insert(out.end(), field.begin(), field.end());
    }
    return out;
}

Bytes FakeOsBytes(std::uint8_t first) {
    Bytes out(kOsSeedBytes);
    for (unsigned i = 0; i < kOsSeedBytes; ++i) out[i] = static_cast<std::uint8_t>(first + i);
    return out;
}

// The fake platform with every clock and random read counted.
struct CountingPlatform {
    FakePlatform fake;
    PlatformOps ops = FakePlatform::kOps;
    const PlatformOps* previous = nullptr;
    // The counters are static because the hooks are plain function pointers made from lambdas
    // without captures, which cannot reach an instance. The constructor resets them, so only one
    // instance should be live at a time.
    static inline int secondsReads, millisecondReads, randomReads;
    static inline std::size_t randomBytesRead;

    CountingPlatform() {
        secondsReads = millisecondReads = randomReads = 0;
        randomBytesRead = 0;
        ops.secondsSinceEpoch = [] {
            ++secondsReads;
            return FakePlatform::kOps.secondsSinceEpoch();
        };
        ops.millisecondsSinceStart = [] {
            ++millisecondReads;
            return FakePlatform::kOps.millisecondsSinceStart();
        };
        ops.randomBytes = [](std::uint8_t* buffer, std::size_t size) {
            ++randomReads;
            randomBytesRead += size;
            return FakePlatform::kOps.randomBytes(buffer, size);
        };
        // Installed only after the hooks are replaced. The destructor puts the previous table back
        // while ops and fake still exist, since members are destroyed after its body.
        previous = Platform_Install(&ops);
    }
    ~CountingPlatform() { Platform_Install(previous); }
};

TEST(RandomPool, RefusesOutputUntilAllWantedSeedBytesAreIn) {
    RandomPool pool;
    RandomPool_Init(&pool);
    const Bytes seed(255, 0x11);
    RandomPool_AddSeed(&pool, seed.data(), 255);
    EXPECT_EQ(pool.seedBytesWanted, 1u);

    // A refused draw must leave both the caller's buffer and each byte of the pool as they were;
    // one more seed byte then tips the count to zero and the same draw succeeds.
    const Bytes before = PoolBytes(pool);
    Bytes out(20, 0xCC);
    EXPECT_EQ(RandomPool_GetBytes(out.data(), 20, &pool), kCryptErrUnseeded);
    EXPECT_EQ(out, Bytes(20, 0xCC));
    EXPECT_EQ(PoolBytes(pool), before);

    RandomPool_AddSeed(&pool, seed.data(), 1);
    EXPECT_EQ(RandomPool_GetBytes(out.data(), 20, &pool), kCryptOk);
}

TEST(RandomPool, WantedCountStopsAtZero) {
    RandomPool pool;
    RandomPool_Init(&pool);
    const Bytes seed(1000, 0x22);
    // This seed is larger than the amount still wanted, so the count has to clamp at zero instead
    // of passing below it.
    RandomPool_AddSeed(&pool, seed.data(), 1000);
    EXPECT_EQ(pool.seedBytesWanted, 0u);
    RandomPool_AddSeed(&pool, seed.data(), 10);
    EXPECT_EQ(pool.seedBytesWanted, 0u);
}

// The state is the sum of the seed digests modulo 2^128: order does not
// matter and the carry out of the top byte is dropped; seeding a seeded pool
// still changes it.
TEST(RandomPool, SeedsAddTheirDigestsModulo2To128) {
    const Bytes a(300, 0x01), b = {1, 2, 3};
    RandomPool ab, ba;
    RandomPool_Init(&ab);
    RandomPool_Init(&ba);
    RandomPool_AddSeed(&ab, a.data(), 300);
    RandomPool_AddSeed(&ab, b.data(), 3);
    RandomPool_AddSeed(&ba, b.data(), 3);
    RandomPool_AddSeed(&ba, a.data(), 300);
    std::uint8_t want[16] = {};
    AddBlock(want, a);
    AddBlock(want, b);
    EXPECT_EQ(Bytes(ab.state, ab.state + 16), Bytes(want, want + 16));
    EXPECT_EQ(Bytes(ba.state, ba.state + 16), Bytes(want, want + 16));

    RandomPool full;
    RandomPool_Init(&full);
    // All ones is 2^128 - 1, so adding a nonzero digest D must leave D - 1, with the carry out of
    // the top byte dropped.
    std::memset(full.state, 0xFF, 16);
    RandomPool_AddSeed(&full, b.data(), 3);
    std::uint8_t wrapped[16];
    std::memset(wrapped, 0xFF, 16);
    AddBlock(wrapped, b);
    EXPECT_EQ(Bytes(full.state, full.state + 16), Bytes(wrapped, wrapped + 16));
}

// Output is MD5(S0), MD5(S1), ... handed out in order, and a block's unused
// bytes serve the next draw.
TEST(RandomPool, StreamIsTheDigestsOfSuccessiveStates) {
    RandomPool pool = SeededPool("stream");
    std::uint8_t state[16];
    // The copy is taken before any draw because the first block is the digest of the state as
    // seeded; the step comes after each digest.
    std::memcpy(state, pool.state, 16);
    Bytes want;
    for (int block = 0; block < 3; ++block) {
        const Bytes digest = testing::OpenSslMd5(state, 16);
        want.insert(want.end(), digest.begin(), digest.end());
        for (int i = 15; i >= 0; --i) { // the step of the pool's state
            const std::uint8_t before = state[i]++;
            if (before != 0) break;
        }
    }
    Bytes got = Draw(&pool, 10);
    // With the first 10 bytes these sizes make 48, three blocks: 0 and 6 finish the first block
    // exactly, 1 opens the second, and 31 takes its last 15 bytes and the whole third.
    for (std::uint32_t size : {0u, 6u, 1u, 31u}) {
        const Bytes more = Draw(&pool, size);
        got.insert(got.end(), more.begin(), more.end());
    }
    EXPECT_EQ(got, want);
}

TEST(RandomPool, SplitDrawsEqualOneDrawAndEmptyDrawChangesNothing) {
    RandomPool one = SeededPool("same"), split = SeededPool("same");
    const Bytes whole = Draw(&one, 16);
    Bytes parts = Draw(&split, 10);
    // Six bytes of the block are still unused here, so the empty draw is checked with a partly
    // used block.
    const Bytes before = PoolBytes(split);
    Draw(&split, 0);
    EXPECT_EQ(PoolBytes(split), before);
    const Bytes rest = Draw(&split, 6);
    parts.insert(parts.end(), rest.begin(), rest.end());
    EXPECT_EQ(parts, whole);
}

// The step moves on to the byte before only when a byte held 0 before its
// increment; it does not carry like a counter.
TEST(RandomPool, StateStep) {
    const struct {
        Bytes tailBefore, tailAfter; // the last bytes of the state
    } cases[] = {
        {{0x12, 0xFF}, {0x12, 0x00}},
        {{0x12, 0x00}, {0x13, 0x01}},
        {{0xFF, 0x00}, {0x00, 0x01}},
        {{0x05, 0x00, 0x00}, {0x06, 0x01, 0x01}},
    };
    for (const auto& c : cases) {
        RandomPool pool = SeededPool("step");
        std::memset(pool.state, 0x77, 16);
        std::memcpy(pool.state + 16 - c.tailBefore.size(), c.tailBefore.data(), c.tailBefore.size());
        // The expected state is copied before the draw and only its tail replaced, so a change to
        // any 0x77 byte also fails. In the last case both zeros become 1 and pass the step on,
        // then 0x05 becomes 0x06 and stops it.
        Bytes want(pool.state, pool.state + 16);
        std::memcpy(want.data() + 16 - c.tailAfter.size(), c.tailAfter.data(), c.tailAfter.size());
        Draw(&pool, 1);
        EXPECT_EQ(Bytes(pool.state, pool.state + 16), want);
    }

    RandomPool zero = SeededPool("step");
    std::memset(zero.state, 0, 16);
    Draw(&zero, 1);
    EXPECT_EQ(Bytes(zero.state, zero.state + 16), Bytes(16, 0x01)); // at most 16 bytes move
}

// The calls depend on their order: -5 makes 5 the key and scrambles 1, and the nonnegative inputs
// after it go on using that key until -6 replaces it.
TEST(SeedScramble, NegativeInputReplacesTheKeyAndScramblesOne) {
    const std::uint32_t first = SeedScramble(-5);
    EXPECT_EQ(first, ReferenceScramble(5, 1));
    EXPECT_EQ(SeedScramble(1), first);
    EXPECT_EQ(SeedScramble(12345), ReferenceScramble(5, 12345));
    EXPECT_NE(SeedScramble(-6), first);

    // INT32_MIN has no positive counterpart in 32 bits; negated modulo 2^32 it gives the key
    // 0x80000000, which the next two calls still use.
    EXPECT_EQ(SeedScramble(INT32_MIN), ReferenceScramble(0x80000000u, 1));
    EXPECT_EQ(SeedScramble(0x7FFFFFFF), ReferenceScramble(0x80000000u, 0x7FFFFFFF));
    EXPECT_EQ(SeedScramble(0), ReferenceScramble(0x80000000u, 0));
}

// Twelve passes of scrambled time, calendar and milliseconds (the wanted 512
// bytes are reached within the twelfth), then one block of OS random bytes.
TEST(RandomPoolSeeding, ForKeysRunsTwelvePassesThenTheOsBlock) {
    const struct {
        std::int64_t seconds;
        std::uint64_t milliseconds;
    } cases[] = {
        {1'700'000'000, 0x1'2345'6789ull}, // low 32 bits of the time positive
        {2'200'000'000, 42},               // after January 2038: negative, the key is replaced
    };
    for (const auto& c : cases) {
        CountingPlatform platform;
        platform.fake.seconds = c.seconds;
        platform.fake.milliseconds = c.milliseconds;
        platform.fake.randomByte = 0x30;
        // Fixes the key, which would otherwise be whatever an earlier test left behind.
        SeedScramble(-777);
        // 2200000000 becomes -2094967296, so each pass sets the key 2094967296 and scrambles 1.
        // The positive time leaves 777 in place. Either way all twelve passes give the same value.
        const std::int32_t low = static_cast<std::int32_t>(static_cast<std::uint32_t>(c.seconds));
        const std::uint32_t scrambled =
            low < 0 ? ReferenceScramble(0u - static_cast<std::uint32_t>(low), 1) : ReferenceScramble(777, low);

        RandomPool pool;
        ASSERT_EQ(RandomPool_SeedForKeys(&pool), kCryptOk);

        EXPECT_EQ(CountingPlatform::secondsReads, 12);
        EXPECT_EQ(CountingPlatform::millisecondReads, 12);
        EXPECT_EQ(CountingPlatform::randomReads, 1);
        EXPECT_EQ(CountingPlatform::randomBytesRead, kOsSeedBytes);
        std::uint8_t want[16] = {};
        // A pass mixes in 4 + 36 + 4 = 44 bytes, so eleven give 484 and twelve give 528. The sum
        // does not depend on the order of the blocks, so this does not check their order.
        AddBlock(want, Le(scrambled, 4), 12);
        AddBlock(want, CalendarBlock(c.seconds), 12);
        AddBlock(want, Le(c.milliseconds & 0xFFFFFFFF, 4), 12);
        AddBlock(want, FakeOsBytes(0x30));
        EXPECT_EQ(Bytes(pool.state, pool.state + 16), Bytes(want, want + 16)) << c.seconds;
        EXPECT_EQ(pool.seedBytesWanted, 0u);
        EXPECT_EQ(pool.outputLeft, 0u);
    }
}

TEST(RandomPoolSeeding, ForPaddingMixesThirtyTwoTimesThenTheOsBlock) {
    CountingPlatform platform;
    platform.fake.seconds = -3; // before 1970: all 8 bytes of the time matter
    platform.fake.randomByte = 0x90;
    RandomPool pool;
    ASSERT_EQ(RandomPool_SeedForPadding(&pool), kCryptOk);
    EXPECT_EQ(CountingPlatform::secondsReads, 32);
    EXPECT_EQ(CountingPlatform::randomReads, 1);
    std::uint8_t want[16] = {};
    // -3 is the byte FD followed by seven FF, and 32 passes of 8 bytes make 256.
    AddBlock(want, Le(static_cast<std::uint64_t>(-3), 8), 32);
    AddBlock(want, FakeOsBytes(0x90));
    EXPECT_EQ(Bytes(pool.state, pool.state + 16), Bytes(want, want + 16));
    EXPECT_EQ(pool.seedBytesWanted, 0u);
}

TEST(RandomPoolSeeding, FailingOsSourceLeavesThePoolUnseeded) {
    using Recipe = CryptResult (*)(RandomPool*);
    for (Recipe recipe : {Recipe{RandomPool_SeedForKeys}, Recipe{RandomPool_SeedForPadding}}) {
        FakePlatform platform;
        platform.randomFails = true;
        RandomPool pool;
        EXPECT_EQ(recipe(&pool), kCryptErrUnseeded);
        // After the failure the pool must look freshly initialized: the full count is wanted again
        // and the state is zero, with nothing of the clock passes left, so the draw below is
        // refused.
        EXPECT_EQ(pool.seedBytesWanted, kPoolSeedBytes);
        EXPECT_EQ(Bytes(pool.state, pool.state + 16), Bytes(16, 0));
        std::uint8_t out[4] = {};
        EXPECT_EQ(RandomPool_GetBytes(out, 4, &pool), kCryptErrUnseeded);
    }
}

// With the clocks standing still, only the OS block tells two seedings apart.
TEST(RandomPoolSeeding, TwoSeedingsInTheSameMillisecondDiffer) {
    FakePlatform fake;
    PlatformOps ops = FakePlatform::kOps;
    // Only the random source is the real one; the clocks still come from the fake, which is not
    // advanced between the two seedings.
    ops.randomBytes = LinuxPlatform().randomBytes;
    const PlatformOps* previous = Platform_Install(&ops);
    using Recipe = CryptResult (*)(RandomPool*);
    for (Recipe recipe : {Recipe{RandomPool_SeedForKeys}, Recipe{RandomPool_SeedForPadding}}) {
        RandomPool first, second;
        ASSERT_EQ(recipe(&first), kCryptOk);
        ASSERT_EQ(recipe(&second), kCryptOk);
        EXPECT_NE(Draw(&first, 16), Draw(&second, 16));
    }
    Platform_Install(previous);
}

} // namespace
} // namespace vorn
