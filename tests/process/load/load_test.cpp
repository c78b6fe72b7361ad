// Many client processes at once against one simulated dongle, each running a
// bounded mix of operations whose results it can check by itself: its own
// region of a data area, TEA, HMAC-SHA1 and TDES of its own data (checked
// against independent implementations), the serial number. A response that
// went to the wrong process shows as a wrong result; a broken lock as a
// deadlock (the clients are waited for with a bound) or a failure.
#include <gtest/gtest.h>

#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "dongle/vorn_dongle.h"
#include "support/child_process.h"
#include "support/sim_process.h"
#include "vorn_settings.h"

namespace vorn {
namespace {

using Bytes = std::vector<std::uint8_t>;
using testing::Child_NowMs;
using testing::Child_Start;
using testing::Child_Wait;
using testing::SimProcesses;

constexpr int kClients = 10;
constexpr int kOperationsPerClient = 240;
constexpr std::int16_t kRegion = 64; // bytes of area 2 per client

const std::uint8_t kTeaKey[16] = {0x10, 0x32, 0x54, 0x76, 0x98, 0xBA, 0xDC, 0xFE,
                                  0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF};
const std::uint8_t kHmacKey[kHmacKeyLength] = {'l', 'o', 'a', 'd', '-', 't', 'e', 's', 't', '-', 'h', 'm', 'a',
                                               'c', '-', 'k', 'e', 'y', '-', '2', '5', 'b', 'y', 't', 'e'};
const std::uint8_t kTdesKey[kTdesKeyLength] = {0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF,
                                               0xFE, 0xDC, 0xBA, 0x98, 0x76, 0x54, 0x32, 0x10};

// The standard 32-cycle TEA, words little-endian.
Bytes TeaEncrypt(const Bytes& block) {
    auto word = [](const std::uint8_t* p) {
        return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
               static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
    };
    std::uint32_t v0 = word(block.data()), v1 = word(block.data() + 4), sum = 0;
    const std::uint32_t k[4] = {word(kTeaKey), word(kTeaKey + 4), word(kTeaKey + 8), word(kTeaKey + 12)};
    for (int i = 0; i < 32; ++i) {
        sum += 0x9E3779B9u;
        v0 += ((v1 << 4) + k[0]) ^ (v1 + sum) ^ ((v1 >> 5) + k[1]);
        v1 += ((v0 << 4) + k[2]) ^ (v0 + sum) ^ ((v0 >> 5) + k[3]);
    }
    Bytes out(8);
    for (int i = 0; i < 4; ++i) {
        out[i] = static_cast<std::uint8_t>(v0 >> (8 * i));
        out[4 + i] = static_cast<std::uint8_t>(v1 >> (8 * i));
    }
    return out;
}

Bytes Hmac(const Bytes& text) {
    std::uint8_t digest[20];
    unsigned int length = 0;
    HMAC(EVP_sha1(), kHmacKey, sizeof kHmacKey, text.data(), text.size(), digest, &length);
    return Bytes(digest, digest + length);
}

Bytes TdesEncrypt(const Bytes& plain) {
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    Bytes out(plain.size() + 8);
    int n = 0, tail = 0;
    EVP_EncryptInit_ex(ctx, EVP_des_ede_cbc(), nullptr, kTdesKey, reinterpret_cast<const std::uint8_t*>(kTdesIv));
    EVP_EncryptUpdate(ctx, out.data(), &n, plain.data(), static_cast<int>(plain.size()));
    EVP_EncryptFinal_ex(ctx, out.data() + n, &tail);
    EVP_CIPHER_CTX_free(ctx);
    out.resize(static_cast<std::size_t>(n + tail));
    return out;
}

struct Tally {
    int operations = 0;
    int failures = 0;   // a call that reported failure
    int mismatches = 0; // a call that reported success with a result not for this request
};

// Data no other client makes: the client id and the operation number.
Bytes Mine(int client, int op, std::size_t length) {
    Bytes bytes(length);
    for (std::size_t i = 0; i < length; ++i) bytes[i] = static_cast<std::uint8_t>(client * 37 + op * 11 + i);
    return bytes;
}

void Check(Tally& tally, int ok, bool right) {
    ++tally.operations;
    if (ok != 1) {
        ++tally.failures;
    } else if (!right) {
        ++tally.mismatches;
    }
}

Tally RunClient(int client, std::int32_t serial) {
    Tally tally;
    if (Dongle_RefreshList() != 1 || FirstDevice() == nullptr) {
        tally.failures = kOperationsPerClient;
        return tally;
    }
    DongleDevice& d = *FirstDevice();
    const std::int16_t offset = static_cast<std::int16_t>(client * kRegion);
    for (int op = 0; op < kOperationsPerClient; ++op) {
        switch (op % 5) {
        case 0: { // write and read back its own region
            const Bytes mine = Mine(client, op, kRegion);
            Bytes back(kRegion, 0);
            const int ok = Dongle_WriteMemory(d, kAreaTwo, offset, kRegion, mine.data()) == 1 &&
                                   Dongle_ReadMemory(d, kAreaTwo, offset, kRegion, back.data()) == 1
                               ? 1
                               : 0;
            Check(tally, ok, back == mine);
            break;
        }
        case 1: { // TEA of its own block, and back
            const Bytes plain = Mine(client, op, 8);
            Bytes block = plain;
            const int encrypted = Dongle_Tea(d, kTeaEncrypt, block.data());
            const bool right = block == TeaEncrypt(plain);
            const int ok = encrypted == 1 && Dongle_Tea(d, kTeaDecrypt, block.data()) == 1 ? 1 : 0;
            Check(tally, ok, right && block == plain);
            break;
        }
        case 2: { // HMAC-SHA1 of its own text
            const Bytes text = Mine(client, op, static_cast<std::size_t>(5 + client));
            std::uint8_t digest[21];
            std::int16_t length = 20;
            const int ok = Dongle_HmacSha1(d, text.data(), static_cast<std::int16_t>(text.size()), digest, &length);
            Check(tally, ok, Bytes(digest, digest + length) == Hmac(text));
            break;
        }
        case 3: { // TDES of its own text
            const Bytes plain = Mine(client, op, static_cast<std::size_t>(20 + client));
            std::uint8_t cipher[244];
            std::int16_t length = 0;
            const int ok = Dongle_Tdes(d, kTdesEncrypt, reinterpret_cast<const std::uint8_t*>(kTdesIv), plain.data(),
                                       static_cast<std::int16_t>(plain.size()), cipher, &length);
            Check(tally, ok, Bytes(cipher, cipher + length) == TdesEncrypt(plain));
            break;
        }
        default: { // the serial number every client shares
            std::int32_t read = 0;
            const int ok = Dongle_GetSerialNo(d, &read);
            Check(tally, ok, read == serial);
            break;
        }
        }
    }
    Dongle_ClearList();
    return tally;
}

class Load : public ::testing::TestWithParam<const char*> {};

TEST_P(Load, ManyClientsGetTheirOwnAnswersAndNoneWaitsForEver) {
    SimProcesses sims;
    sims.Start("busy", {"--kind", GetParam(), "--area2-size", "1024"});
    // The keys every client uses are written once, before any client runs.
    ASSERT_EQ(Dongle_RefreshList(), 1);
    DongleDevice* device = FirstDevice();
    ASSERT_NE(device, nullptr);
    std::uint8_t teaKey[16];
    std::memcpy(teaKey, kTeaKey, sizeof teaKey);
    ASSERT_EQ(Dongle_Tea(*device, kTeaWriteKey, teaKey), 1);
    ASSERT_EQ(Dongle_WriteHmacKey(*device, kHmacKey), 1);
    ASSERT_EQ(Dongle_WriteTdesKey(*device, kTdesKey), 1);
    std::int32_t serial = 0;
    ASSERT_EQ(Dongle_GetSerialNo(*device, &serial), 1);
    Dongle_ClearList(); // no session may be shared with the children

    int pipes[kClients][2];
    pid_t clients[kClients];
    const long long start = Child_NowMs();
    for (int client = 0; client < kClients; ++client) {
        ASSERT_EQ(pipe(pipes[client]), 0);
        clients[client] = Child_Start([&, client] {
            close(pipes[client][0]);
            const Tally tally = RunClient(client, serial);
            return write(pipes[client][1], &tally, sizeof tally) == static_cast<ssize_t>(sizeof tally) ? 0 : 1;
        });
        close(pipes[client][1]);
    }
    Tally total;
    int finished = 0;
    for (int client = 0; client < kClients; ++client) {
        const int status = Child_Wait(clients[client], 240);
        EXPECT_EQ(status, 0) << "client " << client << " did not finish (deadlock?)";
        Tally tally;
        if (status == 0 && read(pipes[client][0], &tally, sizeof tally) == static_cast<ssize_t>(sizeof tally)) {
            total.operations += tally.operations;
            total.failures += tally.failures;
            total.mismatches += tally.mismatches;
            ++finished;
        }
        close(pipes[client][0]);
    }
    const long long took = Child_NowMs() - start;
    std::printf("[load] %s: %d processes, %d operations, %d failures, %d wrong results, %lld ms\n", GetParam(),
                finished, total.operations, total.failures, total.mismatches, took);
    EXPECT_EQ(finished, kClients);
    EXPECT_EQ(total.operations, kClients * kOperationsPerClient);
    EXPECT_EQ(total.failures, 0);
    EXPECT_EQ(total.mismatches, 0);
}

INSTANTIATE_TEST_SUITE_P(Kinds, Load, ::testing::Values("hid", "driver"));

} // namespace
} // namespace vorn
