// The whole stack against vorn-dongle-sim processes over the socket, for both
// kinds of dongle, and two client processes sharing one dongle at once.
#include <gtest/gtest.h>

#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "dongle/vorn_dongle.h"
#include "support/sim_process.h"
#include "vorn_settings.h"

namespace vorn {
namespace {

using Bytes = std::vector<std::uint8_t>;
using testing::SimProcesses;

// The expected digest comes from OpenSSL on the host, so a match does not rest on the dongle's own
// arithmetic. The key must be 25 bytes long; the result has the length HMAC reports, 20 for SHA-1.
Bytes Hmac(const std::uint8_t key[25], const Bytes& text) {
    std::uint8_t digest[20];
    unsigned int length = 0;
    HMAC(EVP_sha1(), key, 25, text.data(), text.size(), digest, &length);
    return Bytes(digest, digest + length);
}

// Every service once, with results checked; returns the first failure's name.
std::string ExerciseEveryService(DongleDevice& device) {
    std::int32_t serial = 0;
    if (Dongle_GetSerialNo(device, &serial) != 1 || serial <= 0) return "serial";
    std::uint8_t gusn[8];
    if (Dongle_Open(device) != 1 || Dongle_GetGUSN(device, gusn) != 1) return "gusn";
    if (Dongle_LedBlink(device, 5) != 1 || Dongle_LedOff(device) != 1) return "led";

    Bytes pattern(100);
    // The 100 values are all different, as 3 is odd: 1, 4, 7 up to 253 at i = 84, then the cast
    // wraps to 0, 3 and so on up to 42. A shifted or swapped byte therefore shows. The same
    // pattern is the plaintext for triple DES and RSA below.
    for (std::size_t i = 0; i < pattern.size(); ++i) pattern[i] = static_cast<std::uint8_t>(i * 3 + 1);
    std::uint8_t back[100] = {};
    if (Dongle_WriteMemory(device, kAreaTwo, 10, 100, pattern.data()) != 1 ||
        Dongle_ReadMemory(device, kAreaTwo, 10, 100, back) != 1 || Bytes(back, back + 100) != pattern) {
        return "area 2";
    }

    std::uint8_t key[25];
    for (int i = 0; i < 25; ++i) key[i] = static_cast<std::uint8_t>(0x30 + i);
    const Bytes text = {'a', 'b', 'c'};
    std::uint8_t digest[21];
    std::int16_t length = 20;
    if (Dongle_WriteHmacKey(device, key) != 1 || Dongle_HmacSha1(device, text.data(), 3, digest, &length) != 1 ||
        Bytes(digest, digest + length) != Hmac(key, text)) {
        return "hmac";
    }

    std::uint8_t tdesKey[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
    const auto* iv = reinterpret_cast<const std::uint8_t*>(kTdesIv);
    std::uint8_t cipher[244];
    std::uint8_t plain[244];
    std::int16_t cipherLength = 0;
    std::int16_t plainLength = 0;
    // 100 is no multiple of the cipher's 8-byte block, so the decryption is given the length the
    // encryption reported, not 100. Comparing vectors also checks plainLength: a result of 104
    // bytes would fail even if its first 100 were right.
    if (Dongle_WriteTdesKey(device, tdesKey) != 1 ||
        Dongle_Tdes(device, kTdesEncrypt, iv, pattern.data(), 100, cipher, &cipherLength) != 1 ||
        Dongle_Tdes(device, kTdesDecrypt, iv, cipher, cipherLength, plain, &plainLength) != 1 ||
        Bytes(plain, plain + plainLength) != pattern) {
        return "tdes";
    }

    std::uint8_t rsaCipher[128];
    std::int32_t rsaLength = 0;
    std::uint8_t rsaPlain[246];
    std::int16_t rsaPlainLength = sizeof rsaPlain;
    // The key pair has to be generated first, since both calls after it name the same pair, 2.
    // rsaPlainLength goes in as the size of rsaPlain and afterwards sets how many bytes are
    // compared.
    if (Dongle_GenerateRsaKeyPair(device, 2) != 1 ||
        Dongle_RsaEncrypt(device, 2, pattern.data(), 100, rsaCipher, &rsaLength) != 1 ||
        Dongle_RsaDecrypt(device, 2, rsaCipher, 128, rsaPlain, &rsaPlainLength) != 1 ||
        Bytes(rsaPlain, rsaPlain + rsaPlainLength) != pattern) {
        return "rsa";
    }
    return "";
}

// The parameter is the value passed to the simulator's --kind option. The plain TESTs below share
// only the name: they derive from ::testing::Test and run once, without a parameter.
class OverTheSocket : public ::testing::TestWithParam<const char*> {};

TEST_P(OverTheSocket, EveryServiceWorks) {
    SimProcesses sims;
    sims.Start("d", {"--kind", GetParam()});
    ASSERT_EQ(Dongle_RefreshList(), 1);
    ASSERT_EQ(TheDongleList().count, 1);
    DongleDevice* device = FirstDevice();
    ASSERT_NE(device, nullptr);
    EXPECT_EQ(device->areaSize, 256);
    EXPECT_EQ(ExerciseEveryService(*device), "") << sims.Output(0);
    Dongle_ClearList();
}

INSTANTIATE_TEST_SUITE_P(Kinds, OverTheSocket, ::testing::Values("hid", "driver"));

TEST(OverTheSocket, StateSurvivesARestartOfTheSimulator) {
    SimProcesses sims;
    sims.Start("keep");
    ASSERT_EQ(Dongle_RefreshList(), 1);
    const Bytes bytes = {9, 8, 7, 6};
    ASSERT_EQ(Dongle_WriteMemory(*FirstDevice(), kAreaOne, 0, 4, bytes.data()), 1);
    std::int32_t serial = 0;
    ASSERT_EQ(Dongle_GetSerialNo(*FirstDevice(), &serial), 1);
    Dongle_ClearList();
    sims.Stop(0);
    // The same name as before ties this new process to the state the first one left; the bytes and
    // serial read below can then only match if they were kept across the restart.
    sims.Start("keep");
    ASSERT_EQ(Dongle_RefreshList(), 1);
    std::uint8_t back[4] = {};
    ASSERT_EQ(Dongle_ReadMemory(*FirstDevice(), kAreaOne, 0, 4, back), 1);
    EXPECT_EQ(Bytes(back, back + 4), bytes);
    std::int32_t again = 0;
    ASSERT_EQ(Dongle_GetSerialNo(*FirstDevice(), &again), 1);
    EXPECT_EQ(again, serial);
    Dongle_ClearList();
}

// Nanoseconds of the socket's creation; a new socket at the path has another.
long long SocketCreated(const std::string& path) {
    struct stat info {};
    // 0 stands for no socket at the path. Otherwise seconds and nanoseconds are joined into one
    // number: 2 s and 5 ns give 2'000'000'005.
    return lstat(path.c_str(), &info) == 0 ? info.st_ctim.tv_sec * 1'000'000'000LL + info.st_ctim.tv_nsec : 0;
}

TEST(OverTheSocket, UnpluggedDongleFailsItsOpenSessionAndIsFoundAgain) {
    SimProcesses sims;
    sims.Start("plug");
    ASSERT_EQ(Dongle_RefreshList(), 1);
    DongleDevice& device = *FirstDevice();
    std::int32_t serial = 0;
    ASSERT_EQ(Dongle_GetSerialNo(device, &serial), 1);

    // Taken before the signal; read afterwards, it could already be the new socket's time and the
    // loop would wait for a change that had happened.
    const long long before = SocketCreated(sims.SocketPath(0));
    sims.Signal(0, SIGUSR1); // unplug and plug in again
    // Polls every 10 ms, at most 500 times, so about 5 seconds. A time of 0 keeps it waiting too,
    // as the old socket is then gone and the new one not yet there.
    for (int i = 0; i < 500 && (SocketCreated(sims.SocketPath(0)) == before || SocketCreated(sims.SocketPath(0)) == 0);
         ++i) {
        usleep(10'000);
    }
    ASSERT_NE(SocketCreated(sims.SocketPath(0)), before);
    std::int32_t again = 0;
    EXPECT_EQ(Dongle_GetSerialNo(device, &again), 0) << "the old session does not survive the unplugging";
    EXPECT_EQ(device.lastError, -1) << "a link failure";

    // From here on the device is fetched again through FirstDevice(), because the reference above
    // belongs to the list before this refresh.
    ASSERT_EQ(Dongle_RefreshList(), 1);
    ASSERT_EQ(TheDongleList().count, 1);
    ASSERT_EQ(Dongle_GetSerialNo(*FirstDevice(), &again), 1);
    EXPECT_EQ(again, serial);
    Dongle_ClearList();
}

// Each client writes and reads its own region and hashes its own text; a
// response delivered to the other process would show as a wrong result.
int RunClient(int id, int rounds) {
    // Each return value becomes the exit status of the client process, so the number from 2 to 8
    // tells which step failed.
    if (Dongle_RefreshList() != 1 || TheDongleList().count != 1) return 2;
    DongleDevice& device = *FirstDevice();
    // Both clients write the same key, so a key write by the other process between this one's
    // write and its hash does not change the digest.
    std::uint8_t key[25];
    for (int i = 0; i < 25; ++i) key[i] = static_cast<std::uint8_t>(i);
    for (int round = 0; round < rounds; ++round) {
        // Client 0 fills with 0 to 15 and client 1 with 16 to 31, at offsets 0 and 128. Neither
        // the values nor the 64-byte regions meet, and successive rounds differ, so a stale read
        // shows as well.
        Bytes mine(64, static_cast<std::uint8_t>(id * 16 + round % 16));
        const std::int16_t offset = static_cast<std::int16_t>(id * 128);
        std::uint8_t back[64] = {};
        if (Dongle_WriteMemory(device, kAreaTwo, offset, 64, mine.data()) != 1) return 3;
        if (Dongle_ReadMemory(device, kAreaTwo, offset, 64, back) != 1) return 4;
        if (Bytes(back, back + 64) != mine) return 5;
        const Bytes text(static_cast<std::size_t>(10 + id), static_cast<std::uint8_t>('a' + id));
        std::uint8_t digest[21];
        std::int16_t length = 20;
        if (Dongle_WriteHmacKey(device, key) != 1) return 6;
        if (Dongle_HmacSha1(device, text.data(), static_cast<std::int16_t>(text.size()), digest, &length) != 1) {
            return 7;
        }
        if (Bytes(digest, digest + length) != Hmac(key, text)) return 8;
    }
    Dongle_ClearList();
    return 0;
}

TEST(OverTheSocket, TwoProcessesShareOneDongle) {
    SimProcesses sims;
    sims.Start("shared");
    constexpr int kClients = 2;
    pid_t clients[kClients];
    for (int id = 0; id < kClients; ++id) {
        clients[id] = fork();
        ASSERT_GE(clients[id], 0);
        // _exit ends the child without running destructors, so its copy of sims is never destroyed
        // there and the child does not go on into the loop or the other tests.
        if (clients[id] == 0) _exit(RunClient(id, 40));
    }
    for (int id = 0; id < kClients; ++id) {
        int status = 0;
        ASSERT_EQ(waitpid(clients[id], &status, 0), clients[id]);
        // EXPECT rather than ASSERT, so that the second client is still waited for when the first
        // one failed.
        EXPECT_TRUE(WIFEXITED(status)) << status;
        EXPECT_EQ(WEXITSTATUS(status), 0) << "client " << id << "\n" << sims.Output(0);
    }
}

} // namespace
} // namespace vorn
