// The host cryptography beside OpenSSL: MD5 throughput (against the EVP
// interface and the MD5_* routines without its wrapper), modular
// exponentiation at 512 and 1024 bits, and 1024-bit key generation, also per
// 512-bit exponentiation. After the runs, every "<name>_vorn/<arg>" is divided
// by its "<name>_openssl/<arg>".
#include <benchmark/benchmark.h>

#include <openssl/bn.h>
#include <openssl/evp.h>
#include <openssl/md5.h>
#include <openssl/rsa.h>

#include <cstdio>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "crypto/big_number.h"
#include "crypto/md5.h"
#include "crypto/rsa_keygen.h"

namespace {

using namespace vorn;

std::vector<std::uint8_t> RandomBytes(std::size_t size, std::uint32_t seed) {
    std::mt19937 rng(seed);
    std::vector<std::uint8_t> out(size);
    for (auto& b : out) b = static_cast<std::uint8_t>(rng());
    return out;
}

void Md5_vorn(benchmark::State& state) {
    const auto data = RandomBytes(static_cast<std::size_t>(state.range(0)), 1);
    std::uint8_t digest[16];
    for (auto _ : state) {
        Md5Context context;
        Md5_Init(&context);
        Md5_Update(&context, data.data(), static_cast<std::uint32_t>(data.size()));
        Md5_Final(digest, &context);
        benchmark::DoNotOptimize(digest);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * state.range(0));
}

void Md5_openssl(benchmark::State& state) {
    const auto data = RandomBytes(static_cast<std::size_t>(state.range(0)), 1);
    std::uint8_t digest[16];
    unsigned int size = 0;
    const EVP_MD* md5 = EVP_MD_fetch(nullptr, "MD5", nullptr);
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    for (auto _ : state) {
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

// A full-size odd modulus, a base below it and an exponent of the same size.
struct ExpOperands {
    std::vector<std::uint8_t> modulus, base, exponent;
    explicit ExpOperands(unsigned bits) {
        modulus = RandomBytes(bits / 8, bits);
        modulus[0] |= 0x80;
        modulus.back() |= 1;
        base = RandomBytes(bits / 8, bits + 1);
        base[0] &= 0x7F;
        exponent = RandomBytes(bits / 8, bits + 2);
        exponent[0] |= 0x80;
    }
};

void ModExp_vorn(benchmark::State& state) {
    const unsigned bits = static_cast<unsigned>(state.range(0));
    const ExpOperands ops(bits);
    const BigCount n = bits / 32;
    BigDigit d[kMaxDigits], b[kMaxDigits], c[kMaxDigits], a[kMaxDigits];
    Big_Decode(d, n, ops.modulus.data(), static_cast<std::uint32_t>(ops.modulus.size()));
    Big_Decode(b, n, ops.base.data(), static_cast<std::uint32_t>(ops.base.size()));
    Big_Decode(c, n, ops.exponent.data(), static_cast<std::uint32_t>(ops.exponent.size()));
    for (auto _ : state) {
        Big_ModExp(a, b, c, n, d, n);
        benchmark::DoNotOptimize(a);
    }
}

void ModExp_openssl(benchmark::State& state) {
    const unsigned bits = static_cast<unsigned>(state.range(0));
    const ExpOperands ops(bits);
    BIGNUM* d = BN_bin2bn(ops.modulus.data(), static_cast<int>(ops.modulus.size()), nullptr);
    BIGNUM* b = BN_bin2bn(ops.base.data(), static_cast<int>(ops.base.size()), nullptr);
    BIGNUM* c = BN_bin2bn(ops.exponent.data(), static_cast<int>(ops.exponent.size()), nullptr);
    BIGNUM* a = BN_new();
    BN_CTX* ctx = BN_CTX_new();
    for (auto _ : state) {
        BN_mod_exp(a, b, c, d, ctx);
        benchmark::DoNotOptimize(a);
    }
    BN_CTX_free(ctx);
    BN_free(a);
    BN_free(b);
    BN_free(c);
    BN_free(d);
}

void KeyGen_vorn(benchmark::State& state) {
    RsaPublicKey pub;
    RsaPrivateKey priv;
    for (auto _ : state) {
        if (Rsa_NewKeyPair(&pub, &priv) != kCryptOk) state.SkipWithError("key generation failed");
        benchmark::DoNotOptimize(priv);
    }
}

void KeyGen_openssl(benchmark::State& state) {
    for (auto _ : state) {
        EVP_PKEY* key = EVP_RSA_gen(1024);
        if (key == nullptr) state.SkipWithError("key generation failed");
        EVP_PKEY_free(key);
    }
}

BENCHMARK(Md5_vorn)->Arg(16)->Arg(65536);
BENCHMARK(Md5_openssl)->Arg(16)->Arg(65536);
BENCHMARK(Md5Routines_vorn)->Arg(16)->Arg(65536);
BENCHMARK(Md5Routines_openssl)->Arg(16)->Arg(65536);
BENCHMARK(ModExp_vorn)->Arg(512)->Arg(1024)->Unit(benchmark::kMicrosecond);
BENCHMARK(ModExp_openssl)->Arg(512)->Arg(1024)->Unit(benchmark::kMicrosecond);
BENCHMARK(KeyGen_vorn)->Arg(1024)->Unit(benchmark::kMillisecond)->MinTime(5.0);
BENCHMARK(KeyGen_openssl)->Arg(1024)->Unit(benchmark::kMillisecond)->MinTime(5.0);

// The console output, and afterwards the time ratio of every pair.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& run : runs) {
            if (run.run_type == Run::RT_Iteration && !run.error_occurred) {
                times_[run.benchmark_name()] = run.GetAdjustedRealTime() / benchmark::GetTimeUnitMultiplier(run.time_unit);
            }
        }
        ConsoleReporter::ReportRuns(runs);
    }

    void PrintRatios() const {
        PrintPerExponentiation();
        std::printf("\n%-24s %14s %14s %10s\n", "operation", "vorn", "openssl", "vorn/openssl");
        for (const auto& [name, seconds] : times_) {
            const auto mark = name.find("_vorn");
            if (mark == std::string::npos) continue;
            std::string other = name;
            other.replace(mark, 5, "_openssl");
            const auto it = times_.find(other);
            if (it == times_.end()) continue;
            const std::string label = name.substr(0, mark) + name.substr(mark + 5);
            std::printf("%-24s %12.3f us %12.3f us %10.2f\n", label.c_str(), seconds * 1e6, it->second * 1e6,
                        seconds / it->second);
        }
    }

private:
    // A key's time in units of its library's own 512-bit exponentiation:
    // how many exponentiations' worth of work each key generation costs.
    void PrintPerExponentiation() const {
        const char* libraries[] = {"vorn", "openssl"};
        std::printf("\n%-24s %14s %14s\n", "key / 512-bit modexp", "vorn", "openssl");
        double ratio[2] = {0, 0};
        for (int i = 0; i < 2; ++i) {
            const auto key = FindPrefix(std::string("KeyGen_") + libraries[i] + "/1024");
            const auto exp = times_.find(std::string("ModExp_") + libraries[i] + "/512");
            if (key == times_.end() || exp == times_.end()) return;
            ratio[i] = key->second / exp->second;
        }
        std::printf("%-24s %14.1f %14.1f\n", "exponentiations per key", ratio[0], ratio[1]);
    }

    std::map<std::string, double>::const_iterator FindPrefix(const std::string& prefix) const {
        const auto it = times_.lower_bound(prefix);
        return it != times_.end() && it->first.compare(0, prefix.size(), prefix) == 0 ? it : times_.end();
    }

    std::map<std::string, double> times_;
};

} // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    reporter.PrintRatios();
    benchmark::Shutdown();
    return 0;
}
