// The Windows client stack under Wine against the Linux simulator's TCP
// listener (run by linux_sim_client_test.sh, which starts that simulator
// with its runtime directory inside the directory given here).
#include <gtest/gtest.h>

#include <windows.h>

#include <cstring>
#include <string>

#include "dongle/device_list.h"
#include "dongle/device_ops.h"
#include "dongle/hmac_tdes_ops.h"

namespace {

std::wstring localAppData;

TEST(LinuxSimOverTcp, TheWindowsStackUsesTheLinuxSimulator) {
    ASSERT_FALSE(localAppData.empty()) << "usage: linux_sim_client_tests LOCALAPPDATA";
    ASSERT_TRUE(SetEnvironmentVariableW(L"LOCALAPPDATA", localAppData.c_str()));
    ASSERT_EQ(vorn::Dongle_RefreshList(), 1);
    ASSERT_EQ(vorn::TheDongleList().count, 1);
    vorn::DongleDevice* device = vorn::FirstDevice();
    ASSERT_NE(device, nullptr);
    std::int32_t serial = 0;
    ASSERT_EQ(vorn::Dongle_GetSerialNo(*device, &serial), 1);
    EXPECT_NE(serial, 0);
    // RFC 2202 case 4, computed by the Linux simulator's OpenSSL.
    std::uint8_t key[vorn::kHmacKeyLength];
    for (std::size_t i = 0; i < sizeof key; ++i) key[i] = static_cast<std::uint8_t>(i + 1);
    ASSERT_EQ(vorn::Dongle_WriteHmacKey(*device, key), 1);
    std::uint8_t text[50];
    std::memset(text, 0xCD, sizeof text);
    std::uint8_t digest[21];
    std::int16_t length = 20;
    ASSERT_EQ(vorn::Dongle_HmacSha1(*device, text, sizeof text, digest, &length), 1);
    const std::uint8_t expected[20] = {0x4c, 0x90, 0x07, 0xf4, 0x02, 0x62, 0x50, 0xc6, 0xbc, 0x84,
                                       0x14, 0xf9, 0xbf, 0x50, 0xc8, 0x6c, 0x2d, 0x72, 0x35, 0xda};
    ASSERT_EQ(length, 20);
    EXPECT_EQ(std::memcmp(digest, expected, 20), 0);
    vorn::Dongle_ClearList();
}

} // namespace

int wmain(int argc, wchar_t** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    if (argc > 1) localAppData = argv[1];
    return RUN_ALL_TESTS();
}
