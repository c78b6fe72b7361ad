// The host cryptography beside OpenSSL in one run: MD5 throughput (against
// the EVP interface and the MD5_* routines without its wrapper), modular
// exponentiation at 512 and 1024 bits, and 1024-bit key generation.
//
// The exponentiations take 32 random full-size operand sets in rotation
// (modulus with its top bit set, base below it, exponent with its top bit
// set), the same sets on both sides, and every result is checked against
// OpenSSL's. The constant-time path (ModExp) is compared with
// BN_mod_exp_mont_consttime, the public-exponent path (ModExpPublic) with
// BN_mod_exp; ModExpPortable is the constant-time path on the portable
// arithmetic. After the runs, every "<name>_vorn/<arg>" is divided by
// "<name>_openssl/<arg>" (ModExpPortable by ModExp_openssl).
//
// ModExpRatios, KeyGenRatio and Md5Ratio run both sides in turn in every
// iteration and give the ratios as counters (*_ratio): the figures to go by
// on a machine whose load changes. For those alone:
//   bench_crypto --benchmark_filter=Ratio
#include <benchmark/benchmark.h>

#include <openssl/bn.h>
#include <openssl/evp.h>
#include <openssl/md5.h>
#include <openssl/rsa.h>

#include <cstdio>
#include <cstring>
#include <ctime>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "crypto/big_number.h"
#include "crypto/md5.h"
#include "crypto/montgomery.h"
#include "crypto/rsa_keygen.h"

namespace {

using namespace vorn;

using Bytes = std::vector<std::uint8_t>;

// Takes the generator by reference, so successive calls continue one sequence: OperandRotation
// draws modulus, base and exponent from a single generator and gets different bytes for each.
Bytes RandomBytes(std::size_t size, std::mt19937& rng) {
    Bytes out(size);
    for (auto& b : out) b = static_cast<std::uint8_t>(rng());
    return out;
}

// A fresh generator for each call, so equal size and seed give equal bytes. The MD5 benchmarks of
// both sides pass seed 1 and therefore hash the same data.
Bytes RandomBytes(std::size_t size, std::uint32_t seed) {
    std::mt19937 rng(seed);
    return RandomBytes(size, rng);
}

void Md5_vorn(benchmark::State& state) {
    const auto data = RandomBytes(static_cast<std::size_t>(state.range(0)), 1);
    std::uint8_t digest[16];
    for (auto _ : state) {
        // The context is set up inside the loop, so an iteration is one whole digest. For 16 bytes
        // that is a single 64-byte block (16 of data, 1 of padding mark, 8 of length, the rest
        // zeros), which makes the small size a measure of the cost per call.
        Md5Context context;
        Md5_Init(&context);
        Md5_Update(&context, data.data(), static_cast<std::uint32_t>(data.size()));
        Md5_Final(digest, &context);
        benchmark::DoNotOptimize(digest);
    }
    // Checked once, after the timed loop. The input does not change between iterations, so the
    // last digest stands for the others.
    std::uint8_t want[16];
    unsigned int size = 0;
    EVP_Digest(data.data(), data.size(), want, &size, EVP_md5(), nullptr);
    if (std::memcmp(digest, want, 16) != 0) state.SkipWithError("MD5 differs from OpenSSL's");
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * state.range(0));
}

void Md5_openssl(benchmark::State& state) {
    const auto data = RandomBytes(static_cast<std::size_t>(state.range(0)), 1);
    std::uint8_t digest[16];
    unsigned int size = 0;
    // Fetched once ahead of the loop: in OpenSSL 3, initialising with EVP_md5() would look the
    // algorithm up again at each EVP_DigestInit_ex and add that to the time. The fetched method is
    // a reference owned here and released after the loop.
    const EVP_MD* md5 = EVP_MD_fetch(nullptr, "MD5", nullptr);
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    for (auto _ : state) {
        // Starts a new digest in the same context, so no iteration pays for allocating one.
        EVP_DigestInit_ex(ctx, md5, nullptr);
        EVP_DigestUpdate(ctx, data.data(), data.size());
        EVP_DigestFinal_ex(ctx, digest, &size);
        benchmark::DoNotOptimize(digest);
    }
    EVP_MD_CTX_free(ctx);
    EVP_MD_free(const_cast<EVP_MD*>(md5));
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * state.range(0));
}

// The MD5_* routines are deprecated in OpenSSL 3 but still the fastest way in.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
void Md5Routines_vorn(benchmark::State& state) { Md5_vorn(state); }

// Hashes the same bytes as Md5Routines_vorn, which only forwards to Md5_vorn. The forwarding gives
// the reporter a "_vorn" name to pair with this one, and so a second ratio for the same code.
void Md5Routines_openssl(benchmark::State& state) {
    const auto data = RandomBytes(static_cast<std::size_t>(state.range(0)), 1);
    std::uint8_t digest[16];
    for (auto _ : state) {
        MD5_CTX context;
        MD5_Init(&context);
        MD5_Update(&context, data.data(), data.size());
        MD5_Final(digest, &context);
        benchmark::DoNotOptimize(digest);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * state.range(0));
}
#pragma GCC diagnostic pop

constexpr unsigned kOperandSets = 32;

// One operand set in both forms, with OpenSSL's result.
struct ExpOperands {
    // Modulus d, base b, exponent c and want = b^c mod d, least significant digit first. Only the
    // first digits() entries take part: 16 for 512 bits, 32 for 1024.
    BigDigit d[kMaxDigits], b[kMaxDigits], c[kMaxDigits], want[kMaxDigits];
    // The same three numbers for OpenSSL, allocated by OperandRotation's constructor and freed by
    // its destructor.
    BIGNUM *bnD, *bnB, *bnC;
};

class OperandRotation {
public:
    // Seeded with the size, so every run of the program measures the same operands. A digit has 32
    // bits, hence 512 / 32 = 16 digits.
    explicit OperandRotation(unsigned bits) : digits_(bits / 32) {
        std::mt19937 rng(bits);
        BN_CTX* ctx = BN_CTX_new();
        BIGNUM* r = BN_new();
        for (auto& s : sets_) {
            Bytes modulus = RandomBytes(bits / 8, rng), base = RandomBytes(bits / 8, rng),
                  exponent = RandomBytes(bits / 8, rng);
            // The buffers are big-endian, so byte 0 holds the top bit and the last byte the
            // lowest. The modulus must be odd as well as full length, because Montgomery
            // arithmetic works only with an odd modulus.
            modulus[0] |= 0x80;
            modulus.back() |= 1;
            // With its top bit clear the base is below 2^(bits-1), and the modulus is at least
            // that, so base < modulus holds without a reduction.
            base[0] &= 0x7F;
            exponent[0] |= 0x80;
            s.bnD = BN_bin2bn(modulus.data(), static_cast<int>(modulus.size()), nullptr);
            s.bnB = BN_bin2bn(base.data(), static_cast<int>(base.size()), nullptr);
            s.bnC = BN_bin2bn(exponent.data(), static_cast<int>(exponent.size()), nullptr);
            Big_Decode(s.d, digits_, modulus.data(), static_cast<std::uint32_t>(modulus.size()));
            Big_Decode(s.b, digits_, base.data(), static_cast<std::uint32_t>(base.size()));
            Big_Decode(s.c, digits_, exponent.data(), static_cast<std::uint32_t>(exponent.size()));
            BN_mod_exp(r, s.bnB, s.bnC, s.bnD, ctx);
            Bytes result(bits / 8);
            // Pads with leading zeros to the full width. A result that happens to be short would
            // otherwise fill fewer bytes and leave the number shifted in the buffer.
            BN_bn2binpad(r, result.data(), static_cast<int>(result.size()));
            Big_Decode(s.want, digits_, result.data(), static_cast<std::uint32_t>(result.size()));
        }
        BN_free(r);
        BN_CTX_free(ctx);
    }
    ~OperandRotation() {
        for (auto& s : sets_) {
            BN_free(s.bnD);
            BN_free(s.bnB);
            BN_free(s.bnC);
        }
    }
    // A copy would hold the same BIGNUM pointers, and the two destructors would free them twice.
    OperandRotation(const OperandRotation&) = delete;
    OperandRotation& operator=(const OperandRotation&) = delete;

    BigCount digits() const { return digits_; }
    // Callers pass a counter that just keeps growing. As 32 divides 2^32, the rotation stays in
    // order even when the unsigned counter wraps.
    const ExpOperands& operator[](unsigned i) const { return sets_[i % kOperandSets]; }

private:
    BigCount digits_;
    ExpOperands sets_[kOperandSets];
};

const OperandRotation& Operands(unsigned bits) {
    // Both sizes are built on the first call, whichever size it asks for. Callers fetch their
    // operands before the timed loop, so these 64 reference exponentiations are in no measurement.
    // Any size other than 512 selects the 1024-bit sets.
    static const OperandRotation r512(512), r1024(1024);
    return bits == 512 ? r512 : r1024;
}

using VornExp = void (*)(BigDigit*, const BigDigit*, const BigDigit*, BigCount, const BigDigit*, BigCount);

void RunVorn(benchmark::State& state, VornExp exp) {
    const OperandRotation& ops = Operands(static_cast<unsigned>(state.range(0)));
    const BigCount n = ops.digits();
    BigDigit a[kMaxDigits];
    unsigned i = 0, wrong = 0;
    for (auto _ : state) {
        const ExpOperands& s = ops[i++];
        exp(a, s.b, s.c, n, s.d, n);
        // Mismatches are counted here and reported after the loop. The comparison is inside the
        // timing, but is tiny beside an exponentiation; RunOpenssl checks inside its loop too.
        wrong += std::memcmp(a, s.want, n * sizeof(BigDigit)) != 0 ? 1 : 0;
    }
    if (wrong != 0) state.SkipWithError("a result differs from OpenSSL's");
}

void ModExp_vorn(benchmark::State& state) { RunVorn(state, &Big_ModExp); }
void ModExpPublic_vorn(benchmark::State& state) { RunVorn(state, &Big_ModExpPublic); }

void ModExpPortable_vorn(benchmark::State& state) {
    // The choice of arithmetic outlasts this function, so it is saved and put back; otherwise the
    // benchmarks that run later would be measured on the portable code.
    const MontArithmetic before = Mont_Arithmetic();
    Mont_SetArithmetic(MontArithmetic::kPortable);
    RunVorn(state, &Big_ModExp);
    Mont_SetArithmetic(before);
}

using OpensslExp = int (*)(BIGNUM*, const BIGNUM*, const BIGNUM*, const BIGNUM*, BN_CTX*);

// Fits the function to the OpensslExp signature. With no Montgomery context passed, OpenSSL
// derives one from the modulus in each call, and that work belongs to the measured time.
int ConstTime(BIGNUM* r, const BIGNUM* b, const BIGNUM* c, const BIGNUM* d, BN_CTX* ctx) {
    return BN_mod_exp_mont_consttime(r, b, c, d, ctx, nullptr);
}

void RunOpenssl(benchmark::State& state, OpensslExp exp) {
    const OperandRotation& ops = Operands(static_cast<unsigned>(state.range(0)));
    BN_CTX* ctx = BN_CTX_new();
    BIGNUM* r = BN_new();
    BIGNUM* want = BN_new();
    unsigned i = 0, wrong = 0;
    for (auto _ : state) {
        const ExpOperands& s = ops[i++];
        exp(r, s.bnB, s.bnC, s.bnD, ctx);
        // Reads the digits as one little-endian byte string of 4 * 16 = 64 bytes for 512 bits.
        // This relies on digits stored least significant first on a little-endian machine.
        BN_lebin2bn(reinterpret_cast<const unsigned char*>(s.want), static_cast<int>(4 * ops.digits()), want);
        wrong += BN_cmp(r, want) != 0 ? 1 : 0;
    }
    if (wrong != 0) state.SkipWithError("OpenSSL's results differ between its paths");
    BN_free(want);
    BN_free(r);
    BN_CTX_free(ctx);
}

void ModExp_openssl(benchmark::State& state) { RunOpenssl(state, &ConstTime); }
void ModExpPublic_openssl(benchmark::State& state) { RunOpenssl(state, &BN_mod_exp); }

// A key checked with OpenSSL outside the timing: n = p q and e d = 1 modulo
// p - 1 and q - 1.
bool KeyIsConsistent(const RsaPrivateKey& key, BN_CTX* ctx) {
    BIGNUM* n = BN_bin2bn(key.modulus, kModulusBytes, nullptr);
    BIGNUM* e = BN_bin2bn(key.publicExponent, kModulusBytes, nullptr);
    BIGNUM* d = BN_bin2bn(key.privateExponent, kModulusBytes, nullptr);
    BIGNUM* p = BN_bin2bn(key.prime1, kPrimeBytes, nullptr);
    BIGNUM* q = BN_bin2bn(key.prime2, kPrimeBytes, nullptr);
    BIGNUM* t = BN_new();
    BIGNUM* ed = BN_new();
    // t holds p q only until the comparison below; the loop then reuses it for p - 1 and q - 1 and
    // for the remainders.
    BN_mul(t, p, q, ctx);
    bool ok = BN_cmp(t, n) == 0;
    BN_mul(ed, e, d, ctx);
    // Testing each prime separately accepts d whether it was reduced modulo (p-1)(q-1) or modulo
    // their least common multiple. With p = 5, q = 11, e = 3, d = 7: e d = 21 leaves 1 modulo 4
    // and modulo 10, and the key works, though 21 is not 1 modulo 40.
    for (BIGNUM* prime : {p, q}) {
        BN_sub(t, prime, BN_value_one());
        BN_mod(t, ed, t, ctx);
        ok = ok && BN_is_one(t);
    }
    // The values include the private key, so they are wiped as they are freed.
    for (BIGNUM* x : {n, e, d, p, q, t, ed}) BN_clear_free(x);
    return ok;
}

void KeyGen_vorn(benchmark::State& state) {
    RsaPublicKey pub;
    RsaPrivateKey priv;
    BN_CTX* ctx = BN_CTX_new();
    for (auto _ : state) {
        if (Rsa_NewKeyPair(&pub, &priv) != kCryptOk) state.SkipWithError("key generation failed");
        state.PauseTiming();
        if (!KeyIsConsistent(priv, ctx)) state.SkipWithError("an inconsistent key");
        state.ResumeTiming();
    }
    BN_CTX_free(ctx);
}

void KeyGen_openssl(benchmark::State& state) {
    for (auto _ : state) {
        // Each iteration allocates and frees its key, so both are part of the OpenSSL figure.
        EVP_PKEY* key = EVP_RSA_gen(1024);
        if (key == nullptr) state.SkipWithError("key generation failed");
        EVP_PKEY_free(key);
    }
}

// The pairs above run one after the other, so that a machine whose load
// changes between them skews their ratio. These run both sides in turn in
// every iteration, each timed on the thread's CPU clock, and report the
// ratios of the sums as counters.
double ThreadSeconds() {
    // This clock advances only while the thread is running, so time spent preempted by other
    // processes is not charged to either side.
    timespec t;
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

// Accumulates the CPU time of each side.
class Split {
public:
    // Adds the time of one call to the sum for `side`, which must be 0 to 4. Whatever should stay
    // out of the figure, such as result checks, belongs outside the callable.
    template <class F>
    void Time(int side, F&& f) {
        const double start = ThreadSeconds();
        f();
        seconds_[side] += ThreadSeconds() - start;
    }
    // A ratio of sums, not a mean of ratios: 10 and 30 us against 10 and 60 us give 40 / 70 =
    // 0.57, where the mean of the two ratios would be 0.75. It is 0 when side b has no time
    // recorded.
    double Ratio(int a, int b) const { return seconds_[b] > 0 ? seconds_[a] / seconds_[b] : 0; }
    // In seconds; callers multiply by 1e6 or 1e3 to match the unit in the counter's name.
    double PerIteration(int side, benchmark::IterationCount n) const { return seconds_[side] / static_cast<double>(n); }

private:
    double seconds_[5] = {0, 0, 0, 0, 0};
};

// Per operand set, in turn: vorn constant-time (MULX/ADX where the CPU has
// it), BN_mod_exp_mont_consttime, vorn public, BN_mod_exp, and vorn
// constant-time on the portable arithmetic.
void ModExpRatios(benchmark::State& state) {
    const OperandRotation& ops = Operands(static_cast<unsigned>(state.range(0)));
    const BigCount n = ops.digits();
    BN_CTX* ctx = BN_CTX_new();
    BIGNUM* r = BN_new();
    BigDigit a[kMaxDigits];
    // The arithmetic in force on entry, used for sides 0 and 2 and restored after side 4.
    const MontArithmetic best = Mont_Arithmetic();
    Split split;
    unsigned i = 0, wrong = 0;
    // Both checks read the shared result (a or r), so each must run before the next side
    // overwrites it.
    auto checkVorn = [&](const ExpOperands& s) { wrong += std::memcmp(a, s.want, n * sizeof(BigDigit)) == 0 ? 0 : 1; };
    auto checkOpenssl = [&](const ExpOperands& s) {
        BigDigit got[kMaxDigits] = {};
        // Padded to the full 4 * n bytes, so that a result with leading zeros still matches want
        // digit for digit.
        BN_bn2lebinpad(r, reinterpret_cast<unsigned char*>(got), static_cast<int>(4 * n));
        wrong += std::memcmp(got, s.want, n * sizeof(BigDigit)) == 0 ? 0 : 1;
    };
    // The library's own time for this benchmark covers all five exponentiations and the checks
    // together; the separate figures are in the counters.
    for (auto _ : state) {
        // All five sides use this one set, so a ratio never compares different operands.
        const ExpOperands& s = ops[i++];
        split.Time(0, [&] { Big_ModExp(a, s.b, s.c, n, s.d, n); });
        checkVorn(s);
        split.Time(1, [&] { BN_mod_exp_mont_consttime(r, s.bnB, s.bnC, s.bnD, ctx, nullptr); });
        checkOpenssl(s);
        split.Time(2, [&] { Big_ModExpPublic(a, s.b, s.c, n, s.d, n); });
        checkVorn(s);
        split.Time(3, [&] { BN_mod_exp(r, s.bnB, s.bnC, s.bnD, ctx); });
        checkOpenssl(s);
        Mont_SetArithmetic(MontArithmetic::kPortable);
        split.Time(4, [&] { Big_ModExp(a, s.b, s.c, n, s.d, n); });
        // Must come back within the iteration, or side 0 of the next one would run on the portable
        // arithmetic. Both switches are outside Time and cost neither side anything.
        Mont_SetArithmetic(best);
        checkVorn(s);
    }
    if (wrong != 0) state.SkipWithError("a result differs from OpenSSL's");
    state.counters["consttime_us"] = split.PerIteration(0, state.iterations()) * 1e6;
    state.counters["openssl_consttime_us"] = split.PerIteration(1, state.iterations()) * 1e6;
    state.counters["consttime_ratio"] = split.Ratio(0, 1);
    state.counters["public_ratio"] = split.Ratio(2, 3);
    // Also relative to side 1, so dividing it by consttime_ratio compares vorn's two arithmetics:
    // 3.0 against 1.2 would mean the portable one takes 2.5 times as long.
    state.counters["portable_consttime_ratio"] = split.Ratio(4, 1);
    BN_free(r);
    BN_CTX_free(ctx);
}

// A vorn key (checked with OpenSSL outside the timing) and an OpenSSL key in turn.
void KeyGenRatio(benchmark::State& state) {
    RsaPublicKey pub;
    RsaPrivateKey priv;
    BN_CTX* ctx = BN_CTX_new();
    Split split;
    bool ok = true;
    for (auto _ : state) {
        // Once ok is false it stays false and the short circuit skips further vorn keys. It also
        // keeps KeyIsConsistent from reading priv when the generation did not succeed.
        split.Time(0, [&] { ok = ok && Rsa_NewKeyPair(&pub, &priv) == kCryptOk; });
        ok = ok && KeyIsConsistent(priv, ctx);
        split.Time(1, [&] {
            EVP_PKEY* key = EVP_RSA_gen(1024);
            ok = ok && key != nullptr;
            EVP_PKEY_free(key);
        });
    }
    if (!ok) state.SkipWithError("a key generation failed or gave an inconsistent key");
    state.counters["vorn_ms"] = split.PerIteration(0, state.iterations()) * 1e3;
    state.counters["openssl_ms"] = split.PerIteration(1, state.iterations()) * 1e3;
    state.counters["keygen_ratio"] = split.Ratio(0, 1);
    BN_CTX_free(ctx);
}

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
// 64 KiB of random data through vorn's MD5 and OpenSSL's MD5_* in turn; both digests compared.
void Md5Ratio(benchmark::State& state) {
    const auto data = RandomBytes(static_cast<std::size_t>(state.range(0)), 3);
    std::uint8_t digest[16], want[16];
    Split split;
    bool same = true;
    for (auto _ : state) {
        split.Time(0, [&] {
            Md5Context context;
            Md5_Init(&context);
            Md5_Update(&context, data.data(), static_cast<std::uint32_t>(data.size()));
            Md5_Final(digest, &context);
        });
        split.Time(1, [&] {
            MD5_CTX context;
            MD5_Init(&context);
            MD5_Update(&context, data.data(), data.size());
            MD5_Final(want, &context);
        });
        // Comparing both digests in each iteration also uses their values, so the compiler cannot
        // drop either computation.
        same = same && std::memcmp(digest, want, 16) == 0;
    }
    if (!same) state.SkipWithError("MD5 differs from OpenSSL's");
    state.counters["md5_ratio"] = split.Ratio(0, 1);
}
#pragma GCC diagnostic pop

BENCHMARK(ModExpRatios)->Arg(512)->Arg(1024)->Unit(benchmark::kMicrosecond);
// The argument only labels the result, as the function does not read it; the OpenSSL size is fixed
// in the call. Finding random primes takes a varying number of tries, so a long minimum time is
// needed to average over many keys.
BENCHMARK(KeyGenRatio)->Arg(1024)->Unit(benchmark::kMillisecond)->MinTime(10.0);
BENCHMARK(Md5Ratio)->Arg(65536)->Unit(benchmark::kMicrosecond);

// The argument becomes part of the name, as in "Md5_vorn/16". Both halves of a pair must be
// registered with the same arguments, or PrintRatios finds no partner.
BENCHMARK(Md5_vorn)->Arg(16)->Arg(65536);
BENCHMARK(Md5_openssl)->Arg(16)->Arg(65536);
BENCHMARK(Md5Routines_vorn)->Arg(16)->Arg(65536);
BENCHMARK(Md5Routines_openssl)->Arg(16)->Arg(65536);
BENCHMARK(ModExp_vorn)->Arg(512)->Arg(1024)->Unit(benchmark::kMicrosecond);
BENCHMARK(ModExp_openssl)->Arg(512)->Arg(1024)->Unit(benchmark::kMicrosecond);
BENCHMARK(ModExpPortable_vorn)->Arg(512)->Arg(1024)->Unit(benchmark::kMicrosecond);
BENCHMARK(ModExpPublic_vorn)->Arg(512)->Arg(1024)->Unit(benchmark::kMicrosecond);
BENCHMARK(ModExpPublic_openssl)->Arg(512)->Arg(1024)->Unit(benchmark::kMicrosecond);
BENCHMARK(KeyGen_vorn)->Arg(1024)->Unit(benchmark::kMillisecond)->MinTime(5.0);
BENCHMARK(KeyGen_openssl)->Arg(1024)->Unit(benchmark::kMillisecond)->MinTime(5.0);

// The console output, and afterwards the time ratio of every pair.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& run : runs) {
            // Aggregates and failed runs are left out, so a wrong result never yields a ratio.
            // When a benchmark is repeated, the last run under a name replaces the earlier ones.
            if (run.run_type == Run::RT_Iteration && !run.error_occurred) {
                // The adjusted time is per iteration and in the run's own unit; dividing by the
                // multiplier gives seconds. 250 us becomes 250 / 1e6 = 0.00025, so runs in
                // different units can be compared.
                times_[run.benchmark_name()] = run.GetAdjustedRealTime() / benchmark::GetTimeUnitMultiplier(run.time_unit);
            }
        }
        ConsoleReporter::ReportRuns(runs);
    }

    void PrintRatios() const {
        std::printf("\n%-24s %14s %14s %10s\n", "operation", "vorn", "openssl", "vorn/openssl");
        for (const auto& [name, seconds] : times_) {
            // Starts from the vorn half of each pair; the OpenSSL entries and the Ratio benchmarks
            // have no "_vorn" and are passed over.
            const auto mark = name.find("_vorn");
            if (mark == std::string::npos) continue;
            // The 5 is the length of "_vorn". "ModExp_vorn/512" has its mark at 6 and gives the
            // label "ModExp/512" and the partner "ModExp_openssl/512".
            std::string label = name.substr(0, mark) + name.substr(mark + 5);
            std::string other = name;
            other.replace(mark, 5, "_openssl");
            // Turns "ModExpPortable_openssl/512", which is not registered, into
            // "ModExp_openssl/512".
            if (other.compare(0, 14, "ModExpPortable") == 0) other.replace(0, 14, "ModExp");
            const auto it = FindPrefix(other);
            // The partner is absent when a filter excluded it or its run failed; the row is then
            // left out.
            if (it == times_.end()) continue;
            std::printf("%-24s %12.3f us %12.3f us %10.2f\n", label.c_str(), seconds * 1e6, it->second * 1e6,
                        seconds / it->second);
        }
    }

private:
    // Names may carry a suffix such as "/min_time:5.000".
    std::map<std::string, double>::const_iterator FindPrefix(const std::string& prefix) const {
        // In a sorted map the names beginning with the prefix stand together, starting at
        // lower_bound, so looking at that one entry is enough. An exact match sorts before any
        // longer name and wins.
        const auto it = times_.lower_bound(prefix);
        return it != times_.end() && it->first.compare(0, prefix.size(), prefix) == 0 ? it : times_.end();
    }

    // Seconds per iteration by benchmark name. FindPrefix depends on the map's order, which also
    // sorts the printed rows.
    std::map<std::string, double> times_;
};

} // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    // Initialize has removed the flags it knows from argv, so anything left is a mistyped option
    // and ends the program before a long run.
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    // Only after all benchmarks have run, since the two halves of a pair are reported separately.
    reporter.PrintRatios();
    benchmark::Shutdown();
    return 0;
}
