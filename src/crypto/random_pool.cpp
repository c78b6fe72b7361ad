/*
 * Gathers seed bytes into a 128-bit state and draws output from it as MD5 digests. Each seed block
 * is hashed and added to the state while the count of wanted bytes falls by its length, and output
 * is refused until that count is 0. Each digest drawn is followed by a step of the state, so the
 * next one hashes a different value. Both recipes reset the pool, run the count down with clock
 * readings and end with operating system random bytes, whose failure leaves the pool reset. The
 * scramble key outlives the pools and is shared by them.
 */
#include "crypto/random_pool.h"

#include <cstring>

#include "crypto/md5.h"
#include "device/platform.h"
#include "platform/secure_wipe.h"
#include "vorn_settings.h"

namespace vorn {
namespace {

// Process-wide key of SeedScramble; replaced only by a negative input.
std::uint32_t scrambleKey = 0;

constexpr unsigned kCalendarFields = 9;

void PutLe32(std::uint8_t* p, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = static_cast<std::uint8_t>(v >> (8 * i));
}

void ResetPool(RandomPool* pool, std::uint32_t wanted) {
    pool->seedBytesWanted = wanted;
    std::memset(pool->state, 0, sizeof pool->state);
    // The old digest stays in output, but with nothing left to hand out the next draw has to hash
    // the state first.
    pool->outputLeft = 0;
}

// Steps the state by one: a byte moves the step on to the byte before it when
// it held 0 before its increment (not when it wraps to 0).
void StepState(std::uint8_t state[kPoolStateBytes]) {
    // Traced on the last two bytes: 05 FF becomes 05 00, and the step after that gives 06 01, so
    // the byte before moves one step after the wrap.
    for (int i = kPoolStateBytes - 1; i >= 0; --i) {
        const std::uint8_t before = state[i];
        state[i] = static_cast<std::uint8_t>(before + 1);
        if (before != 0) break;
    }
}

// Broken-down UTC time as nine little-endian 32-bit fields: seconds, minutes,
// hours, day of month, month 0..11, years since 1900, weekday, day of year,
// daylight-saving flag (0). A time the calendar cannot convert gives zeros.
void BrokenDownUtc(std::int64_t seconds, std::uint8_t out[4 * kCalendarFields]) {
    // Cleared first so that the early return below still leaves 36 defined bytes for the caller to
    // hash.
    std::memset(out, 0, 4 * kCalendarFields);
    PlatformCalendar cal{};
    if (!Platform().utcCalendar(seconds, &cal)) return;
    const std::int32_t fields[kCalendarFields] = {cal.second, cal.minute,       cal.hour,
                                                  cal.day,    cal.month - 1,    cal.year - 1900,
                                                  cal.weekday, cal.yearDay,     0};
    for (unsigned i = 0; i < kCalendarFields; ++i) {
        PutLe32(out + 4 * i, static_cast<std::uint32_t>(fields[i]));
    }
}

// The block that closes every recipe: 32 bytes from the OS random source.
CryptResult AddOsSeed(RandomPool* pool) {
    std::uint8_t seed[kOsSeedBytes];
    const bool ok = Platform().randomBytes(seed, sizeof seed);
    if (ok) RandomPool_AddSeed(pool, seed, sizeof seed);
    SecureWipe(seed, sizeof seed);
    if (ok) return kCryptOk;
    // The clock readings have already brought the wanted count to 0, so the pool would give output
    // here. Clearing it and asking for 256 bytes again makes RandomPool_GetBytes refuse.
    SecureWipe(pool, sizeof *pool);
    ResetPool(pool, kPoolSeedBytes);
    return kCryptErrUnseeded;
}

} // namespace

CryptResult RandomPool_Init(RandomPool* pool) {
    ResetPool(pool, kPoolSeedBytes);
    return kCryptOk;
}

CryptResult RandomPool_AddSeed(RandomPool* pool, const std::uint8_t* seed, std::uint32_t length) {
    std::uint8_t digest[kMd5DigestBytes];
    Md5Context context;
    Md5_Init(&context);
    Md5_Update(&context, seed, length);
    Md5_Final(digest, &context);

    // state += digest modulo 2^128, most significant byte first.
    unsigned carry = 0;
    // A state byte FF plus a digest byte 01 is 0x100: 00 is stored and 1 carries into the byte
    // before. The carry out of byte 0 is dropped.
    for (int i = kPoolStateBytes - 1; i >= 0; --i) {
        const unsigned sum = pool->state[i] + digest[i] + carry;
        pool->state[i] = static_cast<std::uint8_t>(sum);
        carry = sum >> 8;
    }
    // Stops at 0 instead of wrapping to a huge count: 28 wanted less a block of 36 gives 0. Later
    // blocks still change the state.
    pool->seedBytesWanted = pool->seedBytesWanted < length ? 0 : pool->seedBytesWanted - length;
    SecureWipe(digest, sizeof digest);
    return kCryptOk;
}

CryptResult RandomPool_GetBytes(std::uint8_t* output, std::uint32_t length, RandomPool* pool) {
    if (pool->seedBytesWanted != 0) return kCryptErrUnseeded;
    // With 4 bytes left and 20 asked for, the pass copies those 4 and makes a new digest; the
    // remaining 16 are then copied after the loop, leaving 0.
    while (length > pool->outputLeft) {
        const std::uint32_t take = pool->outputLeft;
        if (take != 0) std::memcpy(output, pool->output + (kPoolStateBytes - take), take);
        output += take;
        length -= take;

        Md5Context context;
        Md5_Init(&context);
        Md5_Update(&context, pool->state, kPoolStateBytes);
        Md5_Final(pool->output, &context);
        pool->outputLeft = kPoolStateBytes;
        StepState(pool->state);
    }
    if (length != 0) std::memcpy(output, pool->output + (kPoolStateBytes - pool->outputLeft), length);
    pool->outputLeft -= length;
    return kCryptOk;
}

std::uint32_t SeedScramble(std::int32_t x) {
    std::uint32_t right = static_cast<std::uint32_t>(x);
    if (x < 0) {
        // Negated as unsigned, so the most negative input gives 0x80000000 without signed
        // overflow.
        scrambleKey = 0u - static_cast<std::uint32_t>(x);
        right = 1;
    }
    std::uint32_t left = scrambleKey;
    for (int i = 0; i < 4; ++i) {
        const std::uint32_t a = right ^ kSeedScrambleC1[i];
        const std::uint32_t lo = a & 0xFFFF;
        const std::uint32_t hi = a >> 16;
        const std::uint32_t b = lo * lo + ~(hi * hi);
        const std::uint32_t rotated = (b << 16) | (b >> 16);
        // A Feistel round: the old right half becomes the left, and the new right is the old left
        // XORed with a mix of the old right. Sums and products wrap modulo 2^32.
        const std::uint32_t newRight = left ^ ((rotated ^ kSeedScrambleC2[i]) + lo * hi);
        left = right;
        right = newRight;
    }
    return right;
}

CryptResult RandomPool_SeedForKeys(RandomPool* pool) {
    // A pass adds 4 + 36 + 4 = 44 bytes, so 512 wanted bytes take 12 passes; the count reaches 0
    // within the twelfth, which still finishes.
    ResetPool(pool, kKeySeedBytes);
    std::uint8_t calendar[4 * kCalendarFields];
    std::uint8_t block[4];
    // Whole passes; the wanted count is tested only after each pass.
    do {
        const std::int64_t now = Platform().secondsSinceEpoch();
        BrokenDownUtc(now, calendar);
        const std::uint32_t elapsed = static_cast<std::uint32_t>(Platform().millisecondsSinceStart());
        // Only the low 32 bits of the time are used; when their top bit is set the argument is
        // negative and replaces the scramble key.
        const std::uint32_t scrambled = SeedScramble(static_cast<std::int32_t>(static_cast<std::uint32_t>(now)));

        PutLe32(block, scrambled);
        RandomPool_AddSeed(pool, block, sizeof block);
        RandomPool_AddSeed(pool, calendar, sizeof calendar);
        PutLe32(block, elapsed);
        RandomPool_AddSeed(pool, block, sizeof block);
    } while (pool->seedBytesWanted != 0);
    SecureWipe(calendar, sizeof calendar);
    SecureWipe(block, sizeof block);
    return AddOsSeed(pool);
}

CryptResult RandomPool_SeedForPadding(RandomPool* pool) {
    RandomPool_Init(pool);
    std::uint8_t block[8];
    // Eight bytes a pass against 256 wanted makes 32 passes.
    while (pool->seedBytesWanted != 0) {
        const std::uint64_t now = static_cast<std::uint64_t>(Platform().secondsSinceEpoch());
        for (int i = 0; i < 8; ++i) block[i] = static_cast<std::uint8_t>(now >> (8 * i));
        RandomPool_AddSeed(pool, block, sizeof block);
    }
    SecureWipe(block, sizeof block);
    return AddOsSeed(pool);
}

} // namespace vorn
