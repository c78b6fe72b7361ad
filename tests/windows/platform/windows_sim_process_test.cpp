// The Windows simulator (vorn-dongle-sim.exe) as a process, reached by the
// client stack over TCP: discovery, the dongle's services, the token that
// keeps other local users out, stale announce files, and the per-device lock
// shared by two processes.
#include <gtest/gtest.h>

#include <winsock2.h>
#include <ws2tcpip.h>

#include <windows.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "device/platform.h"
#include "dongle/area_ops.h"
#include "dongle/device_list.h"
#include "dongle/device_ops.h"
#include "dongle/hmac_tdes_ops.h"
#include "platform/sim_tcp_protocol.h"
#include "platform/win_named_mutex.h"
#include "windows_test_support.h"

namespace vorn {
namespace {

using windows_test::ChildProcess;
using windows_test::PrivateLocalAppData;
using windows_test::ProgramDirectory;
using windows_test::WaitForFile;

// One simulated dongle in a private LOCALAPPDATA.
class WindowsSim : public ::testing::Test {
protected:
    // The ASSERT lines end this helper, not the test that called it. The client finds a simulator
    // through its announce file, so the wait for that file comes before a test looks for the
    // dongle.
    void StartSim(const std::wstring& name, const std::vector<std::wstring>& extra = {}) {
        std::vector<std::wstring> arguments = {L"--name", name};
        arguments.insert(arguments.end(), extra.begin(), extra.end());
        sims_.push_back(std::make_unique<ChildProcess>(ProgramDirectory() + L"\\vorn-dongle-sim.exe", arguments,
                                                        appData_.path() + L"\\" + name + L".log"));
        ASSERT_TRUE(sims_.back()->Started());
        ASSERT_TRUE(WaitForFile(AnnouncePath(name), 20000)) << "the simulator did not announce itself";
    }
    std::wstring AnnouncePath(const std::wstring& name) const { return appData_.SimDirectory() + L"\\" + name + L".hid.tcp"; }

    sim_tcp::Announce ReadAnnounce(const std::wstring& name) const {
        std::ifstream in(std::filesystem::path(AnnouncePath(name)), std::ios::binary);
        std::stringstream text;
        text << in.rdbuf();
        sim_tcp::Announce announce;
        EXPECT_TRUE(sim_tcp::Announce_Parse(text.str(), &announce));
        return announce;
    }

    // The device list is shared by the whole process, so it is emptied before the next test, and
    // while the objects of the simulators its devices talk to still exist.
    void TearDown() override {
        Dongle_ClearList();
        sims_.clear();
    }

    // Declared before sims_ because members are destroyed in reverse order: the process objects go
    // first, while the directory that holds their logs is still there.
    PrivateLocalAppData appData_;
    std::vector<std::unique_ptr<ChildProcess>> sims_;
};

TEST_F(WindowsSim, TheStackFindsTheSimulatedDongleAndUsesEveryKindOfExchange) {
    StartSim(L"alpha");
    ASSERT_EQ(Dongle_RefreshList(), 1);
    ASSERT_EQ(TheDongleList().count, 1);
    DongleDevice* device = FirstDevice();
    ASSERT_NE(device, nullptr);

    std::int32_t serial = 0;
    ASSERT_EQ(Dongle_GetSerialNo(*device, &serial), 1);
    EXPECT_NE(serial, 0);

    // RFC 2202 case 4: a 25-byte key and 50 bytes 0xCD.
    std::uint8_t key[kHmacKeyLength];
    for (std::size_t i = 0; i < sizeof key; ++i) key[i] = static_cast<std::uint8_t>(i + 1);
    ASSERT_EQ(Dongle_WriteHmacKey(*device, key), 1);
    std::uint8_t text[50];
    std::memset(text, 0xCD, sizeof text);
    std::uint8_t digest[21];
    std::int16_t length = 20;
    ASSERT_EQ(Dongle_HmacSha1(*device, text, sizeof text, digest, &length), 1);
    const std::uint8_t expected[20] = {0x4c, 0x90, 0x07, 0xf4, 0x02, 0x62, 0x50, 0xc6, 0xbc, 0x84,
                                       0x14, 0xf9, 0xbf, 0x50, 0xc8, 0x6c, 0x2d, 0x72, 0x35, 0xda};
    ASSERT_EQ(length, 20);
    EXPECT_EQ(std::memcmp(digest, expected, 20), 0);

    // Two-key DES-EDE-CBC as `openssl enc -des-ede-cbc` computes it.
    const std::uint8_t tdesKey[16] = {0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77,
                                      0x88, 0x99, 0xaa, 0xbb, 0xcc, 0xdd, 0xee, 0xff};
    const std::uint8_t iv[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    ASSERT_EQ(Dongle_WriteTdesKey(*device, tdesKey), 1);
    const char plain[] = "vorn over tcp";
    std::uint8_t cipher[256];
    std::int16_t cipherLength = sizeof cipher;
    // The 13 leaves out the terminating zero of plain. Padding fills those 13 bytes up to the next
    // multiple of the 8-byte block, so cipherLength goes in as the buffer's 256 and must come back
    // as 16.
    ASSERT_EQ(Dongle_Tdes(*device, kTdesEncrypt, iv, reinterpret_cast<const std::uint8_t*>(plain), 13, cipher,
                          &cipherLength),
              1);
    const std::uint8_t expectedCipher[16] = {0xf4, 0xe0, 0x9a, 0xe5, 0xf5, 0x4c, 0x4a, 0x4b,
                                             0xe5, 0x3d, 0xf0, 0x80, 0x57, 0x10, 0xb9, 0x03};
    ASSERT_EQ(cipherLength, 16);
    EXPECT_EQ(std::memcmp(cipher, expectedCipher, 16), 0);

    // A data area written on one connection reads back on a new one.
    const std::uint8_t bytes[5] = {'w', 'i', 'n', 'e', '!'};
    ASSERT_EQ(Dongle_WriteMemory(*device, kAreaTwo, 100, 5, bytes), 1);
    // The old device pointer is not used after the list is cleared, so it is fetched again. No
    // Dongle_RefreshList comes between: FirstDevice must find the dongle by itself.
    Dongle_ClearList();
    device = FirstDevice();
    ASSERT_NE(device, nullptr);
    std::uint8_t back[5] = {};
    ASSERT_EQ(Dongle_ReadMemory(*device, kAreaTwo, 100, 5, back), 1);
    EXPECT_EQ(std::memcmp(back, bytes, 5), 0);
}

// Raw TCP to the simulator's port: what another local user could try.
SOCKET Connect(std::uint16_t port) {
    WSADATA data;
    WSAStartup(MAKEWORD(2, 2), &data);
    SOCKET s = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(s, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        closesocket(s);
        return INVALID_SOCKET;
    }
    // Windows takes this timeout as a DWORD of milliseconds. With it, a simulator that stays
    // silent makes recv fail after 5 seconds instead of hanging the test.
    const DWORD bound = 5000;
    setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, reinterpret_cast<const char*>(&bound), sizeof bound);
    return s;
}

// What the simulator sends back before it closes: the bytes and whether it closed.
std::pair<std::string, bool> SendAndRead(SOCKET s, const std::string& bytes) {
    send(s, bytes.data(), static_cast<int>(bytes.size()), 0);
    std::string got;
    char buffer[256];
    // TCP may deliver an answer in pieces, so they are collected. A recv of 0 is an orderly close
    // and the one case reported as closed; a timeout or a reset gives a negative value and is
    // reported as not closed.
    for (;;) {
        const int n = recv(s, buffer, sizeof buffer, 0);
        if (n == 0) return {got, true};
        if (n < 0) return {got, false};
        got.append(buffer, static_cast<std::size_t>(n));
        // A full answer to a hello is two length bytes, one status byte and a token. Stopping at
        // that size avoids waiting out the timeout on a connection that stays open.
        if (got.size() >= 2 + 1 + sim_tcp::kTokenBytes) return {got, false};
    }
}

// The length prefix is little-endian and counts the operation byte and the body, but not itself: a
// 3-byte body gives 1 + 3 = 4, so the frame is 04 00, op and the body, 6 bytes in all. Two bytes
// can express a body of at most 65534.
std::string Frame(std::uint8_t op, const std::uint8_t* body, std::size_t size) {
    std::string frame;
    frame.push_back(static_cast<char>((1 + size) & 0xFF));
    frame.push_back(static_cast<char>((1 + size) >> 8));
    frame.push_back(static_cast<char>(op));
    frame.append(reinterpret_cast<const char*>(body), size);
    return frame;
}

TEST_F(WindowsSim, AConnectionWithoutTheTokenIsClosedUnanswered) {
    StartSim(L"guarded");
    const sim_tcp::Announce announce = ReadAnnounce(L"guarded");
    std::uint8_t wrong[sim_tcp::kTokenBytes];
    std::memcpy(wrong, announce.clientToken, sizeof wrong);
    // One flipped bit in byte 31 leaves the bytes before it right, so a comparison that stops
    // early would be caught.
    wrong[31] ^= 1;
    const std::uint8_t getFeature[3] = {1, 0x02, 0x01};
    struct Case {
        const char* name;
        std::string bytes;
    };
    // Each entry is correctly framed, so it is the content that is refused. The short hello has a
    // length of 17 and the first 16 bytes of the right token; comparing just the bytes received
    // would let it in.
    const Case refused[] = {
        {"a wrong token", Frame(sim_tcp::kOpHello, wrong, sizeof wrong)},
        {"the server's token", Frame(sim_tcp::kOpHello, announce.serverToken, sim_tcp::kTokenBytes)},
        {"a request first", Frame(0x02, getFeature, sizeof getFeature)},
        {"a short hello", Frame(sim_tcp::kOpHello, announce.clientToken, 16)},
    };
    for (const Case& c : refused) {
        SOCKET s = Connect(announce.port);
        ASSERT_NE(s, INVALID_SOCKET);
        const auto [answer, closed] = SendAndRead(s, c.bytes);
        EXPECT_TRUE(answer.empty()) << c.name;
        EXPECT_TRUE(closed) << c.name;
        closesocket(s);
    }
    // The right token is answered with the simulator's own.
    SOCKET s = Connect(announce.port);
    const auto [answer, closed] = SendAndRead(s, Frame(sim_tcp::kOpHello, announce.clientToken, sim_tcp::kTokenBytes));
    closesocket(s);
    // The size is asserted first because the next lines reach into the answer: the status at
    // offset 2, the token from offset 3.
    ASSERT_EQ(answer.size(), 2 + 1 + sim_tcp::kTokenBytes);
    EXPECT_EQ(answer[2], 0);
    EXPECT_TRUE(sim_tcp::Token_Equal(reinterpret_cast<const std::uint8_t*>(answer.data()) + 3, announce.serverToken));
}

TEST_F(WindowsSim, AnAnnounceFileWhoseSimulatorEndedIsStale) {
    StartSim(L"gone");
    StartSim(L"here");
    // sims_ keeps the order of starting, so front() is the simulator named gone.
    sims_.front()->Kill(); // leaves gone.hid.tcp behind
    ASSERT_EQ(Dongle_RefreshList(), 1);
    EXPECT_EQ(TheDongleList().count, 1);
    PlatformDeviceEntry entries[4];
    std::size_t count = 0;
    ASSERT_TRUE(Platform().listDevices(kDeviceHid, entries, 4, &count));
    ASSERT_EQ(count, 1u);
    EXPECT_NE(std::strstr(entries[0].path, "here.hid.tcp"), nullptr);
    EXPECT_STREQ(entries[0].hardwareId, "HID\\VID_0471&PID_485E&REV_0100");
}

// The second simulator has the same name and so the same path, yet a read on the old handle must
// fail: reconnecting quietly would carry the handle over to a different dongle.
TEST_F(WindowsSim, AHandleDoesNotFollowitsDongleToANewSimulator) {
    StartSim(L"replug");
    PlatformDeviceEntry entries[4];
    std::size_t count = 0;
    ASSERT_TRUE(Platform().listDevices(kDeviceHid, entries, 4, &count));
    ASSERT_EQ(count, 1u);
    DeviceHandle handle = kInvalidHandle;
    ASSERT_TRUE(Platform().openPath(entries[0].path, 1, &handle));
    sims_.front()->Kill();
    StartSim(L"replug"); // a new dongle at the same name: new tokens
    std::uint8_t report[258] = {1};
    std::size_t received = 0;
    EXPECT_EQ(Platform().getFeature(handle, report, sizeof report, &received), FeatureReadResult::kFailed);
    Platform().closeHandle(handle);
}

// The lock between two processes: this program again, as a child that takes
// the lock, says so by creating a file, and keeps the lock until killed.
constexpr char kLockPath[] = "\\\\?\\hid#vorn-lock-process-test";
constexpr char kLockName[] = "Global\\hid#vorn-lock-process-test";
constexpr wchar_t kReadyVariable[] = L"VORN_LOCK_HOLDER_READY";

TEST(WindowsLockProcesses, AnotherProcesssHoldMakesUsWaitAndItsDeathAbandonsTheLock) {
    PrivateLocalAppData appData;
    const std::wstring ready = appData.path() + L"\\holding";
    // A child gets its copy of the environment when it is created, so the variable is set before
    // ChildProcess and can be removed right after.
    SetEnvironmentVariableW(kReadyVariable, ready.c_str());
    wchar_t self[MAX_PATH + 1];
    GetModuleFileNameW(nullptr, self, MAX_PATH + 1);
    // The filter picks the holder test, and the second switch is needed because the DISABLED_
    // prefix keeps that test out of an ordinary run.
    ChildProcess holder(self, {L"--gtest_filter=WindowsLockHolder.*", L"--gtest_also_run_disabled_tests"});
    SetEnvironmentVariableW(kReadyVariable, nullptr);
    ASSERT_TRUE(holder.Started());
    // The child creates this file after taking the lock. Without the wait, the parent could get
    // the lock first and the busy check would fail.
    ASSERT_TRUE(WaitForFile(ready, 20000));
    ASSERT_TRUE(Platform().lockPrepare());
    const LockHandle lock = Platform().lockCreate(kLockPath, kLockName);
    ASSERT_NE(lock, kNoLock);
    EXPECT_EQ(windows_platform::NamedMutex_WaitFor(lock, 300), LockWaitResult::kBusy);
    holder.Kill();
    // The bound leaves time for the killed process to go. An abandoned wait still grants
    // ownership, so a release is due; the abandonment is reported once, and the wait after it is
    // an ordinary one.
    EXPECT_EQ(windows_platform::NamedMutex_WaitFor(lock, 5000), LockWaitResult::kAbandoned);
    Platform().lockRelease(lock);
    // Given up properly, it is simply acquired.
    EXPECT_EQ(Platform().lockWait(lock), LockWaitResult::kAcquired);
    Platform().lockRelease(lock);
    Platform().lockClose(lock);
}

// Runs only as the child of the test above.
TEST(WindowsLockHolder, DISABLED_HoldsTheLockUntilKilled) {
    wchar_t ready[MAX_PATH + 1];
    const DWORD n = GetEnvironmentVariableW(kReadyVariable, ready, MAX_PATH + 1);
    // GetEnvironmentVariableW returns 0 for a missing variable and, when the buffer is too small,
    // the size needed with the terminator. The 261 characters hold a path of at most 260, so a
    // larger n means the path did not fit.
    ASSERT_TRUE(n > 0 && n <= MAX_PATH);
    ASSERT_TRUE(Platform().lockPrepare());
    const LockHandle lock = Platform().lockCreate(kLockPath, kLockName);
    ASSERT_NE(lock, kNoLock);
    ASSERT_EQ(Platform().lockWait(lock), LockWaitResult::kAcquired);
    CloseHandle(CreateFileW(ready, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr));
    // The parent kills the child during this sleep, having waited about 20.3 seconds at most.
    // Should the parent die first, the child still ends by itself after a minute.
    Sleep(60000);
}

} // namespace
} // namespace vorn
