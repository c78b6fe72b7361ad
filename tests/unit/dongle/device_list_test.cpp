// The device list: one look at the machine and one connection per dongle a
// refresh, and the dongles it could not use, kept for tools beside the list.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <optional>
#include <string>

#include "dongle/vorn_dongle.h"
#include "support/fake_platform.h"
#include "vorn_settings.h"

namespace vorn {
namespace {

using testing::Bytes;
using testing::FakeDevice;
using testing::FakeMessage;
using testing::FakePlatform;

bool StartsWith(const Bytes& data, const Bytes& prefix) {
    return data.size() >= prefix.size() && std::equal(prefix.begin(), prefix.end(), data.begin());
}

// A dongle of the product whose programs answer every request with a size of 256.
std::optional<Bytes> AnswerAsDongle(const FakeMessage& m) {
    if (m.deviceRequest) {
        Bytes atr = {0x3B, 0x0F, 0x00, 0x02, 0x30, 0, 0, 0, 0};
        atr.insert(atr.end(), kProductCode, kProductCode + 8);
        return atr;
    }
    if (StartsWith(m.data, {0x80, 0xCA, 0x07})) return Bytes{0x00, 0x90, 0x00};
    if (StartsWith(m.data, {0x80, 0xCA, 0x00})) return Bytes{0x06, 0x90, 0x00};
    if (StartsWith(m.data, {0x80, 0x32})) return Bytes{0x00, 0x00, 0, 0, 0, 0, 0x02, 0x00, 0x01, 0x90, 0x00};
    return Bytes{0x90, 0x00};
}

class DeviceListTest : public ::testing::Test {
protected:
    ~DeviceListTest() override { Dongle_ClearList(); } // before the fake goes

    FakeDevice& Plug(const std::string& name) {
        FakeDevice& d = fake->AddDevice(kDeviceHid, "sim:/run/vorn-sim/" + name + ".hid");
        d.responder = AnswerAsDongle;
        return d;
    }

    // A machine of its own, for tables whose rows need one each.
    void Restart() {
        Dongle_ClearList();
        fake.reset();
        fake.emplace();
    }

    std::optional<FakePlatform> fake{std::in_place};
};

// A refresh looks at the machine once and opens each dongle once: the
// connection that read its answer to reset carries its session, and nothing
// stays open but the sessions of the list.
TEST_F(DeviceListTest, RefreshListsOnceAndConnectsToEachDongleOnce) {
    for (const char* name : {"first", "second", "third"}) Plug(name);
    int hidListings = 0;
    fake->beforeListing = [&](std::int32_t kind) { hidListings += kind == kDeviceHid ? 1 : 0; };

    ASSERT_EQ(Dongle_RefreshList(), 1);
    EXPECT_EQ(hidListings, 1);
    ASSERT_EQ(TheDongleList().count, 3);
    for (const char* name : {"first", "second", "third"}) {
        const std::string path = std::string("sim:/run/vorn-sim/") + name + ".hid";
        int opens = 0;
        for (const testing::FakeCall& call : fake->CallsOf(testing::FakeCall::kOpen)) opens += call.name == path ? 1 : 0;
        EXPECT_EQ(opens, 1) << path;
        EXPECT_EQ(fake->Find(path)->openHandles, 1) << path; // its session's
    }
    for (int i = 0; i < 3; ++i) EXPECT_EQ(TheDongleList().devices[i]->areaSize, 256) << i;
    Dongle_ClearList();
    EXPECT_EQ(fake->OpenHandleCount(), 0);
}

TEST_F(DeviceListTest, UnusableDongleIsKeptBesideTheList) {
    Plug("usable");
    FakeDevice& denied = fake->AddDevice(kDeviceHid, "/dev/hidraw7");
    denied.listedOpenError = EACCES;
    denied.listedOpenErrorText = "Permission denied";

    ASSERT_EQ(Dongle_RefreshList(), 1);
    EXPECT_EQ(TheDongleList().count, 1);
    ASSERT_EQ(DongleList_UnusableCount(), 1);
    const UnusableDevice* device = DongleList_Unusable(0);
    ASSERT_NE(device, nullptr);
    EXPECT_EQ(std::string(device->path), "/dev/hidraw7");
    EXPECT_EQ(device->kind, kDeviceHid);
    EXPECT_EQ(device->reason, LinkReason::kPermission);
    EXPECT_EQ(device->osError, EACCES);
    EXPECT_EQ(std::string(device->text), "Permission denied");
    EXPECT_EQ(DongleList_Unusable(1), nullptr);
    EXPECT_EQ(DongleList_Unusable(-1), nullptr);

    // Only a device that cannot be used: the list stays empty, as the window expects.
    fake->Find("sim:/run/vorn-sim/usable.hid")->listed = false;
    ASSERT_EQ(Dongle_RefreshList(), 1);
    EXPECT_EQ(TheDongleList().count, 0);
    EXPECT_EQ(FirstDevice(), nullptr);
    EXPECT_EQ(DongleList_UnusableCount(), 1);

    // The next refresh tells only what it found itself.
    denied.listedOpenError = 0;
    denied.responder = AnswerAsDongle;
    ASSERT_EQ(Dongle_RefreshList(), 1);
    EXPECT_EQ(TheDongleList().count, 1);
    EXPECT_EQ(DongleList_UnusableCount(), 0);
}

} // namespace
} // namespace vorn
