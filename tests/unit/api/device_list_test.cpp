// The device list through the public API: a device the user may not open is
// listed with its reason, and no handle is opened on it.
#include <vorn/vorn.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <string>

#include "device/device_table.h"
#include "support/fake_platform.h"

namespace {

TEST(ApiDeviceList, UnusableDevicesAreListedWithTheirReason) {
    vorn::testing::FakePlatform fake;
    vorn::DeviceTable_Reset();
    vorn::testing::FakeDevice& denied = fake.AddDevice(VORN_DEV_HID, "/dev/hidraw7", "HID\\VID_0471&PID_485E&REV_0100");
    denied.listedOpenError = EACCES;
    denied.listedOpenErrorText = "Permission denied";

    vorn_ctx* ctx = vorn_ctx_new(nullptr);
    vorn_dev_list* list = nullptr;
    ASSERT_EQ(vorn_dev_list_new(ctx, &list), VORN_OK);
    ASSERT_EQ(vorn_dev_list_count(list), 1u);
    const vorn_dev_info* info = vorn_dev_list_get(list, 0);
    ASSERT_NE(info, nullptr);
    EXPECT_EQ(vorn_dev_info_kind(info), VORN_DEV_HID);
    EXPECT_EQ(vorn_dev_info_status(info), VORN_ERR_PERMISSION);
    EXPECT_EQ(std::string(vorn_dev_info_path(info)), "/dev/hidraw7");
    EXPECT_EQ(std::string(vorn_dev_info_reason(info)).rfind("Permission denied", 0), 0u);
    std::uint32_t serial = 0;
    EXPECT_EQ(vorn_dev_info_serial(info, &serial), VORN_ERR_UNUSABLE);
    EXPECT_EQ(vorn_dev_list_get(list, 1), nullptr);
    EXPECT_EQ(vorn_dev_list_note(list, 0), nullptr);
    vorn_dev_list_free(&list);
    EXPECT_EQ(list, nullptr);

    vorn_dev* dev = nullptr;
    EXPECT_EQ(vorn_dev_open(ctx, nullptr, &dev), VORN_ERR_NO_DONGLE);
    EXPECT_EQ(vorn_dev_open(ctx, "/dev/hidraw7", &dev), VORN_ERR_PERMISSION);
    EXPECT_EQ(dev, nullptr);
    vorn_ctx_free(&ctx);
}

TEST(ApiDeviceList, NullObjectsAreRefusedWithoutACrash) {
    std::uint32_t serial = 0;
    EXPECT_EQ(vorn_dev_serial(nullptr, &serial), VORN_ERR_ARGUMENT);
    EXPECT_EQ(vorn_dev_login(nullptr, "12345678"), VORN_ERR_ARGUMENT);
    EXPECT_EQ(vorn_dev_last_cause(nullptr, nullptr, nullptr), VORN_ERR_ARGUMENT);
    EXPECT_EQ(vorn_dev_rsa_write_blobs(nullptr, 1, nullptr, 0, nullptr, 0), VORN_ERR_ARGUMENT);
    EXPECT_EQ(vorn_dev_list_new(nullptr, nullptr), VORN_ERR_ARGUMENT);
    EXPECT_EQ(vorn_dev_list_count(nullptr), 0u);
    vorn_dev* dev = nullptr;
    EXPECT_EQ(vorn_dev_close(&dev), VORN_ERR_ARGUMENT);
    vorn_ctx_free(nullptr);
    vorn_profile_free(nullptr);
}

} // namespace
