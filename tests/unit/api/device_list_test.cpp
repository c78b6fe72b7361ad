// The device list through the public API: a device the user may not open is
// reported with its reason, and nothing is listed for it.
#include <vorn/vorn1.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <string>

#include "device/device_table.h"
#include "support/fake_platform.h"

namespace {

TEST(ApiDeviceList, UnusableDevicesAreReportedWithTheirReason) {
    vorn::testing::FakePlatform fake;
    vorn::DeviceTable_Reset();
    vorn::testing::FakeDevice& denied = fake.AddDevice(VORN_KIND_HID, "/dev/hidraw7", "HID\\VID_0471&PID_485E&REV_0100");
    denied.listedOpenError = EACCES;
    denied.listedOpenErrorText = "Permission denied";

    ASSERT_EQ(vorn_refresh_list(), 1);
    EXPECT_EQ(vorn_list_count(), 0);
    EXPECT_EQ(vorn_list_dongle(0), nullptr);
    ASSERT_EQ(vorn_list_unusable_count(), 1);

    vorn_unusable_device device;
    ASSERT_EQ(vorn_list_unusable(0, &device), 1);
    EXPECT_EQ(device.kind, VORN_KIND_HID);
    EXPECT_EQ(device.reason, VORN_LINK_PERMISSION);
    EXPECT_EQ(device.os_error, EACCES);
    EXPECT_EQ(std::string(device.path), "/dev/hidraw7");
    EXPECT_EQ(std::string(device.text), "Permission denied");

    EXPECT_EQ(vorn_list_unusable(1, &device), 0);
    EXPECT_EQ(vorn_list_unusable(-1, &device), 0);
    EXPECT_EQ(vorn_list_unusable(0, nullptr), 0);
    vorn_clear_list();
}

TEST(ApiDeviceList, NullDonglesAreRefusedWithoutACrash) {
    vorn_dongle_facts facts;
    EXPECT_EQ(vorn_dongle_describe(nullptr, &facts), 0);
    EXPECT_EQ(vorn_dongle_open(nullptr), 0);
    EXPECT_EQ(vorn_dongle_login(nullptr, reinterpret_cast<const uint8_t*>("12345678")), VORN_ERR_NO_DONGLE);
    EXPECT_EQ(vorn_dongle_last_error(nullptr), VORN_ERR_NO_DONGLE);
    int32_t serial = 0;
    EXPECT_EQ(vorn_get_serial_no(nullptr, &serial), 0);
    EXPECT_EQ(vorn_write_rsa_key_blobs(nullptr, 0, nullptr, 0, nullptr, 0), 0);
}

} // namespace
