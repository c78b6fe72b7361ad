// The in-process platform of the stack tests: the device layer of the client
// stack discovers, opens and talks to simulated dongles of both kinds.
#include <gtest/gtest.h>

#include <cstring>
#include <thread>

#include "device/device_open.h"
#include "device/device_table.h"
#include "device/discovery.h"
#include "device/link.h"
#include "support/sim_platform.h"
#include "vorn_settings.h"

namespace vorn::testing {
namespace {

std::vector<DeviceSlot*> UsedSlots() {
    std::vector<DeviceSlot*> used;
    for (std::uint32_t i = 0; i < kMaxDevices; ++i) {
        DeviceSlot* slot = DeviceTable_Slot(i);
        if (slot->kind != kSlotFree) used.push_back(slot);
    }
    return used;
}

// Opens a slot's device as a card session would, so that the link can run.
struct OpenSlot {
    DeviceSlot& slot;
    explicit OpenSlot(DeviceSlot& s) : slot(s) {
        EXPECT_TRUE(Platform().openPath(slot.path, 1, &slot.handle));
        slot.lock = Platform().lockCreate(slot.path, "Global\\x");
    }
    ~OpenSlot() {
        Platform().lockClose(slot.lock);
        Platform().closeHandle(slot.handle);
        slot.lock = kNoLock;
        slot.handle = kInvalidHandle;
    }
    std::vector<std::uint8_t> Apdu(std::vector<std::uint8_t> apdu) {
        std::uint8_t response[256];
        std::size_t length = 255;
        EXPECT_EQ(Link_Apdu(slot, apdu.data(), apdu.size(), response, &length), 0);
        return std::vector<std::uint8_t>(response, response + length);
    }
};

TEST(SimPlatform, DiscoveryReadsTheAnswerToResetOfBothKinds) {
    SimPlatform platform;
    sim::SimConfig hid;
    hid.name = "first";
    sim::SimConfig driver;
    driver.name = "second";
    driver.kind = sim::DongleKind::kDriver;
    driver.productCode = "OTHERONE";
    platform.AddDongle(hid);
    platform.AddDongle(driver);

    Device_Discover();
    const std::vector<DeviceSlot*> slots = UsedSlots();
    ASSERT_EQ(slots.size(), 2u);
    for (std::size_t i = 0; i < 2; ++i) {
        const sim::Bytes atr = platform.Dongle(i).Atr();
        DeviceSlot* slot = slots[i];
        EXPECT_STREQ(slot->path, platform.PathOf(i).c_str());
        EXPECT_EQ(slot->kind, i == 0 ? kDeviceHid : kDeviceDriver);
        ASSERT_EQ(slot->atrLength, atr.size());
        EXPECT_EQ(std::memcmp(slot->atr, atr.data(), atr.size()), 0);
        EXPECT_EQ(slot->atrInfo.versionWord, 0x0230);
    }
    EXPECT_EQ(std::memcmp(slots[0]->atrInfo.tail, kProductCode, 8), 0);
    // The information query's handles stay for a session until the scan ends.
    EXPECT_EQ(platform.OpenHandleCount(), 2);
    Device_CloseSpares();
    EXPECT_EQ(platform.OpenHandleCount(), 0) << "the scan's end closes the query's handles";
    EXPECT_EQ(platform.HeldLockCount(), 0);

    platform.Unplug(1);
    Device_Discover();
    EXPECT_EQ(UsedSlots().size(), 1u) << "an unplugged dongle leaves the table";
    platform.Plug(1);
    Device_Discover();
    EXPECT_EQ(UsedSlots().size(), 2u);
}

TEST(SimPlatform, ApdusOverTheLinkAndHandlesOfAnUnpluggedDongleFail) {
    SimPlatform platform;
    platform.AddDongle();
    Device_Discover();
    ASSERT_EQ(UsedSlots().size(), 1u);
    Device_CloseSpares();
    DeviceSlot& slot = *UsedSlots()[0];
    {
        OpenSlot open(slot);
        EXPECT_EQ(open.Apdu({0x80, 0xCA, 0x07, 0x00, 0x01, 0x00}), (std::vector<std::uint8_t>{0x00, 0x90, 0x00}));
        char code[16];
        std::snprintf(code, sizeof code, "%ld", kAccessCodeNumber);
        std::vector<std::uint8_t> verify = {0x00, 0x20, 0x00, 0xAA, 0x08};
        verify.insert(verify.end(), code, code + 8);
        EXPECT_EQ(open.Apdu(verify), (std::vector<std::uint8_t>{0x90, 0x00}));
        EXPECT_TRUE(platform.Dongle().Session().accessVerified);

        std::uint8_t blink = 5;
        std::uint8_t response[256];
        std::size_t length = 255;
        ASSERT_EQ(Link_Request(slot, 4, &blink, 1, response, &length), 0);
        EXPECT_EQ(length, 0u);
        EXPECT_TRUE(platform.Dongle().Led().blinking);
        EXPECT_EQ(platform.Dongle().Led().argument, 5);

        platform.Unplug();
        length = 255;
        EXPECT_EQ(Link_Request(slot, 8, nullptr, 0, response, &length), -1);
        platform.Plug();
        length = 255;
        EXPECT_EQ(Link_Request(slot, 8, nullptr, 0, response, &length), -1) << "the old handle stays dead";
        EXPECT_FALSE(platform.Dongle().Led().blinking) << "plugging in again power-cycles";
        EXPECT_FALSE(platform.Dongle().Session().accessVerified);
    }
    EXPECT_EQ(platform.OpenHandleCount(), 0);
}

TEST(SimPlatform, NamedLocksExcludeAndReportAbandonment) {
    SimPlatform platform;
    const PlatformOps& os = Platform();
    const LockHandle a = os.lockCreate("sim:/x.hid", "Global\\x");
    const LockHandle b = os.lockCreate("sim:/x.hid", "Global\\x");
    ASSERT_EQ(os.lockWait(a), LockWaitResult::kAcquired);
    bool bHeld = false;
    std::thread other([&] {
        EXPECT_EQ(os.lockWait(b), LockWaitResult::kAbandoned);
        bHeld = true;
        os.lockRelease(b);
    });
    os.lockClose(a); // the holder goes away without releasing
    other.join();
    EXPECT_TRUE(bHeld);
    EXPECT_EQ(os.lockWait(b), LockWaitResult::kAcquired);
    os.lockRelease(b);
    os.lockClose(b);
    EXPECT_EQ(platform.HeldLockCount(), 0);
}

TEST(SimPlatform, FrameFaultsFailTheCallAsTheSocketWould) {
    SimPlatform platform;
    sim::SimConfig config;
    std::string error;
    ASSERT_TRUE(sim::Fault_Parse("drop=2", &config.faults, &error));
    platform.AddDongle(config);
    DeviceHandle handle = 0;
    ASSERT_TRUE(Platform().openPath(platform.PathOf().c_str(), 1, &handle));
    const std::uint8_t report[8] = {20, 5, 0x80, 0xCA, 0x07, 0x00, 0x01, 0};
    std::uint8_t buffer[258] = {1};
    std::size_t received = 0;
    EXPECT_TRUE(Platform().sendFeature(handle, report, sizeof report));
    EXPECT_EQ(Platform().getFeature(handle, buffer, sizeof buffer, &received), FeatureReadResult::kFailed) << "dropped";
    buffer[0] = 1;
    EXPECT_EQ(Platform().getFeature(handle, buffer, sizeof buffer, &received), FeatureReadResult::kDone);
    EXPECT_EQ(buffer[1], 3);
    Platform().closeHandle(handle);
}

} // namespace
} // namespace vorn::testing
