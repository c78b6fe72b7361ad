// Discovery: slots follow the listed devices, keep their identity across
// refreshes, and survive or leave as their device and sessions dictate.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "device/card_result.h"
#include "device/device_open.h"
#include "device/discovery.h"
#include "support/fake_platform.h"

namespace vorn {
namespace {

using testing::Bytes;
using testing::FakeCall;
using testing::FakeDevice;
using testing::FakeMessage;
using testing::FakePlatform;

// T0 is 0x0F: no interface bytes and 15 historical ones, 17 bytes in all. The version word is
// 0x0230 and the tail is the eight letters.
const Bytes kAtr = {0x3B, 0x0F, 0x00, 0x02, 0x30, 0, 0, 0, 0, 'V', 'O', 'R', 'N', 'D', 'E', 'M', 'O'};

std::optional<Bytes> AnswerAtr(const FakeMessage& m) {
    if (m.deviceRequest && m.requestValue == 2) return kAtr;
    return Bytes{0x90, 0x00};
}

class Discovery : public ::testing::Test {
protected:
    // The default hardware id is one that discovery accepts, and the device answers the
    // information query. Tests change the returned device to make it silent, unlisted or refused.
    FakeDevice& Add(std::int32_t kind, const std::string& path,
                    const std::string& hardwareId = "HID\\VID_0471&PID_485E&REV_0100") {
        FakeDevice& d = fake.AddDevice(kind, path, hardwareId);
        d.responder = AnswerAtr;
        return d;
    }
    // The comparison is exact, so paths that differ in case count as different. Free slots are
    // skipped whatever their path field holds, and -1 means that no used slot has the path.
    int SlotOf(const std::string& path) {
        for (std::uint32_t i = 0; i < kMaxDevices; ++i) {
            const DeviceSlot* s = DeviceTable_Slot(i);
            if (s->kind != kSlotFree && path == s->path) return static_cast<int>(i);
        }
        return -1;
    }
    int UsedSlots() {
        int n = 0;
        for (std::uint32_t i = 0; i < kMaxDevices; ++i) n += DeviceTable_Slot(i)->kind != kSlotFree;
        return n;
    }
    FakePlatform fake;
};

TEST(DeviceTable, FreshTableAndFilledSlot) {
    FakePlatform fake;
    for (std::uint32_t i = 0; i < kMaxDevices; ++i) EXPECT_EQ(DeviceTable_Slot(i)->kind, kSlotFree);
    // The table has 127 slots with indexes 0 to 126, so 127 is the first index without one.
    EXPECT_EQ(DeviceTable_Slot(127), nullptr);
    DeviceSlot& slot = *DeviceTable_Slot(3);
    ASSERT_TRUE(DeviceTable_FillSlot(slot, kDeviceDriver, "sim:/x.drv"));
    EXPECT_EQ(slot.handle, -1);
    EXPECT_EQ(slot.shareFlags, 1);
    EXPECT_EQ(slot.openCount, 0);
    EXPECT_EQ(slot.lock, kNoLock);
    EXPECT_EQ(slot.atrLength, 0);
    // 260 characters leave no room for the terminator. The length is checked before anything is
    // written, so the driver entry from the first fill survives.
    EXPECT_FALSE(DeviceTable_FillSlot(slot, kDeviceHid, std::string(260, 'x').c_str()));
    EXPECT_EQ(slot.kind, kDeviceDriver) << "a refused fill leaves the slot alone";
}

TEST_F(Discovery, HidPrefixIgnoresCaseAndTheRevision) {
    Add(kDeviceHid, "/dev/hidraw0", "hid\\vid_0471&pid_485e&rev_0200");
    Add(kDeviceHid, "/dev/hidraw1", "HID\\VID_0471&PID_485F&REV_0100");
    Add(kDeviceHid, "/dev/hidraw2", "");
    Add(kDeviceDriver, "sim:/run/vorn-sim/a.drv");
    Device_Discover();
    EXPECT_EQ(SlotOf("/dev/hidraw0"), 0);
    EXPECT_EQ(SlotOf("/dev/hidraw1"), -1) << "another product number";
    EXPECT_EQ(SlotOf("/dev/hidraw2"), -1);
    // Rejected devices take no slot number: hidraw1 and hidraw2 are passed over and the driver
    // gets slot 1, directly after hidraw0.
    EXPECT_EQ(SlotOf("sim:/run/vorn-sim/a.drv"), 1) << "driver entries need no prefix";
    EXPECT_EQ(DeviceTable_Slot(1)->kind, kDeviceDriver);
    EXPECT_EQ(DeviceTable_Slot(0)->atrLength, kAtr.size());
}

TEST_F(Discovery, ListedAgainKeepsSlotAndSession) {
    Add(kDeviceHid, "/dev/hidraw0");
    Add(kDeviceHid, "/dev/hidraw1");
    Device_Discover();
    ASSERT_EQ(SlotOf("/dev/hidraw1"), 1);

    CardInfo card{};
    card.slotIndex = 1;
    card.protocols = kActiveProtocol;
    card.handle = -1;
    ASSERT_EQ(Device_Open(card, 1, kActiveProtocol, nullptr), kCardOk);
    // A copy, not a reference, since the next discovery works on the table in place.
    const DeviceSlot before = *DeviceTable_Slot(1);

    // Slot 0 becomes free below the open session. The session's slot must not move down to fill
    // the gap, because the card record finds it by index 1.
    fake.Find("/dev/hidraw0")->listed = false;
    Device_Discover();
    EXPECT_EQ(SlotOf("/dev/hidraw0"), -1);
    const DeviceSlot& after = *DeviceTable_Slot(1);
    EXPECT_EQ(SlotOf("/dev/hidraw1"), 1);
    EXPECT_EQ(after.handle, before.handle);
    EXPECT_EQ(after.lock, before.lock);
    EXPECT_EQ(after.openCount, 1);
    ASSERT_EQ(Device_Close(card), kCardOk);
}

TEST_F(Discovery, VanishedDeviceFreesItsSlotWithoutClosing) {
    FakeDevice& d = Add(kDeviceHid, "/dev/hidraw0");
    Device_Discover();
    CardInfo card{};
    card.slotIndex = 0;
    card.slotUse = DeviceTable_Slot(0)->use;
    card.protocols = kActiveProtocol;
    card.handle = -1;
    ASSERT_EQ(Device_Open(card, 1, kActiveProtocol, nullptr), kCardOk);
    // Forgets the calls made by the first discovery and the open, so the close counts below cover
    // just what happens after the device is gone.
    fake.ClearCalls();

    d.listed = false;
    Device_Discover();
    EXPECT_EQ(DeviceTable_Slot(0)->kind, kSlotFree);
    EXPECT_EQ(DeviceTable_Slot(0)->handle, kInvalidHandle) << "the slot keeps nothing of the old device";
    // Discovery frees the slot but leaves the handle and lock alone, since the session's owner
    // still holds a record that refers to them. Closing them here as well would close them twice.
    EXPECT_TRUE(fake.CallsOf(FakeCall::kClose).empty());
    EXPECT_TRUE(fake.CallsOf(FakeCall::kLockClose).empty());
    EXPECT_EQ(Device_Close(card), kCardErrBadArgument) << "the old record fails with 2";
    // The old record's own close releases what its session held, once.
    EXPECT_EQ(Device_CloseOrphan(card), kCardOk);
    EXPECT_EQ(fake.CallsOf(FakeCall::kClose).size(), 1u);
    EXPECT_EQ(fake.CallsOf(FakeCall::kLockClose).size(), 1u);
    // The first orphan close used up what the session held. A repeated one is refused, so a handle
    // number that has since been reused cannot be closed by mistake.
    EXPECT_EQ(Device_CloseOrphan(card), kCardErrBadArgument);
}

// Linux paths are case-sensitive: names that differ in case are two devices,
// each with a slot of its own, each answering on its own handle.
TEST_F(Discovery, PathsThatDifferInCaseAreTwoDevices) {
    FakeDevice& upper = Add(kDeviceHid, "sim:/run/vorn-sim/Dongle.hid");
    FakeDevice& lower = Add(kDeviceHid, "sim:/run/vorn-sim/dongle.hid");
    Device_Discover();
    ASSERT_EQ(SlotOf(upper.path), 0);
    ASSERT_EQ(SlotOf(lower.path), 1);
    // One message each shows that the second device was not taken for a duplicate of the first and
    // was queried over its own handle.
    EXPECT_EQ(upper.received.size(), 1u) << "each device is asked for its own information";
    EXPECT_EQ(lower.received.size(), 1u);

    Device_Discover();
    EXPECT_EQ(UsedSlots(), 2) << "a refresh keeps both";
    // With a comparison that ignores case, the remaining upper-case path would keep this slot
    // alive.
    lower.listed = false;
    Device_Discover();
    EXPECT_EQ(SlotOf(upper.path), 0);
    EXPECT_EQ(SlotOf(lower.path), -1) << "the device that left is not kept for the other's sake";
}

// Devices that exist but cannot be used are not slotted; discovery says why.
TEST_F(Discovery, UnusableDevicesAreNotedWithTheirReason) {
    FakeDevice& denied = Add(kDeviceHid, "/dev/hidraw7");
    // The error comes with the listing itself, before any open is attempted. EACCES is reported as
    // kPermission and ENODEV, used for the next device, as kGone.
    denied.listedOpenError = EACCES;
    denied.listedOpenErrorText = "Permission denied";
    FakeDevice& gone = Add(kDeviceHid, "/dev/hidraw8");
    gone.listedOpenError = ENODEV; // no text: the system's is used
    FakeDevice& silent = Add(kDeviceHid, "/dev/hidraw9");
    silent.responder = nullptr; // listed and openable, but never answers
    Add(kDeviceDriver, "sim:/run/vorn-sim/ok.drv");

    Device_Discover();
    EXPECT_EQ(UsedSlots(), 1);
    EXPECT_EQ(SlotOf("sim:/run/vorn-sim/ok.drv"), 0);
    for (const FakeCall& open : fake.CallsOf(FakeCall::kOpen)) {
        EXPECT_NE(open.name, "/dev/hidraw7") << "a node the user may not open is not tried";
    }
    // The three entries are expected in the order in which the devices were added, and the indexes
    // below rely on it.
    const std::vector<UnusableDevice>& unusable = Device_Unusable();
    ASSERT_EQ(unusable.size(), 3u);
    EXPECT_EQ(std::string(unusable[0].path), "/dev/hidraw7");
    EXPECT_EQ(unusable[0].kind, kDeviceHid);
    EXPECT_EQ(unusable[0].reason, LinkReason::kPermission);
    EXPECT_EQ(unusable[0].osError, EACCES);
    EXPECT_EQ(std::string(unusable[0].text), "Permission denied");
    EXPECT_EQ(std::string(unusable[1].path), "/dev/hidraw8");
    EXPECT_EQ(unusable[1].reason, LinkReason::kGone);
    EXPECT_EQ(std::string(unusable[1].text), std::strerror(ENODEV));
    EXPECT_EQ(std::string(unusable[2].path), "/dev/hidraw9");
    EXPECT_EQ(unusable[2].reason, LinkReason::kIo) << "its information read failed";
    // The device opened and then stayed silent, so there is no system error number to pass on.
    EXPECT_EQ(unusable[2].osError, 0);

    // Once the rule is installed the device is used, and nothing is noted.
    denied.listedOpenError = 0;
    gone.listed = false;
    silent.listed = false;
    Device_Discover();
    // The driver kept slot 0 from the first discovery, so the newly usable device takes the next
    // free one, 1.
    EXPECT_EQ(SlotOf("/dev/hidraw7"), 1);
    EXPECT_TRUE(Device_Unusable().empty());
}

// A refresh discovers twice in a row: a dongle another process keeps locked
// costs one lock wait per refresh, not one per discovery.
TEST_F(Discovery, ABusyDongleIsWaitedForOncePerBurstOfDiscoveries) {
    Add(kDeviceHid, "/dev/hidraw3");
    fake.lockWaitResult = LockWaitResult::kBusy;
    // Counts afresh at each call over the whole recorded list, which this test does not clear. The
    // expected values are therefore running totals: 1, 1, 2, 3.
    const auto waits = [&] { return fake.CallsOf(FakeCall::kLockWait).size(); };

    Device_Discover();
    EXPECT_EQ(waits(), 1u);
    EXPECT_EQ(SlotOf("/dev/hidraw3"), -1);
    ASSERT_EQ(Device_Unusable().size(), 1u);
    EXPECT_EQ(Device_Unusable()[0].reason, LinkReason::kBusy);

    Device_Discover(); // the filling pass right after the sizing one
    EXPECT_EQ(waits(), 1u) << "the busy dongle is not waited for again at once";
    // The skipped wait must not make the dongle look fine: the second pass repeats the busy note
    // and sets the last reason again, without having asked the lock.
    ASSERT_EQ(Device_Unusable().size(), 1u);
    EXPECT_EQ(Device_Unusable()[0].reason, LinkReason::kBusy);
    EXPECT_EQ(LinkReason_Last(), LinkReason::kBusy);

    // The clock has not moved, yet this one waits. A busy result spares just the one discovery
    // that follows it, so repeated refreshes cannot keep skipping the dongle for good.
    Device_Discover(); // the next refresh waits once more
    EXPECT_EQ(waits(), 2u);

    // The discovery before this one waited, so this one would be skipped as the second of a pair.
    // Moving the clock 5000 ms ahead makes the earlier busy result too old to count.
    fake.milliseconds += 5000; // and a discovery long after the last one waits too
    Device_Discover();
    EXPECT_EQ(waits(), 3u);

    fake.lockWaitResult = LockWaitResult::kAcquired;
    // The clock has to move here too: the last discovery found the dongle busy, and a skipped wait
    // would not notice that the lock is now free.
    fake.milliseconds += 5000;
    Device_Discover();
    EXPECT_NE(SlotOf("/dev/hidraw3"), -1) << "freed, the dongle is found again";
    EXPECT_TRUE(Device_Unusable().empty());
}

// A device of the product's USB ids whose answer to reset is garbage stays out
// of the dongles, but discovery says why instead of hiding it.
TEST_F(Discovery, AnAnswerToResetThatCannotBeReadIsNoted) {
    FakeDevice& garbage = Add(kDeviceHid, "/dev/hidraw4");
    // The device does answer, but its first byte is 0x00 and not 3B, so parsing refuses it. That
    // gives kMalformed, where a device that does not answer at all gives kIo.
    garbage.responder = [](const FakeMessage& m) -> std::optional<Bytes> {
        if (m.deviceRequest && m.requestValue == 2) return Bytes{0x00, 0x11, 0x22};
        return Bytes{0x90, 0x00};
    };
    Add(kDeviceHid, "/dev/hidraw5");
    Device_Discover();
    ASSERT_EQ(Device_Unusable().size(), 1u);
    EXPECT_EQ(std::string(Device_Unusable()[0].path), "/dev/hidraw4");
    EXPECT_EQ(Device_Unusable()[0].reason, LinkReason::kMalformed);
    EXPECT_NE(SlotOf("/dev/hidraw5"), -1);
}

TEST_F(Discovery, FullTableGivesMinusOne) {
    // 127 devices fill slots 0 to 126, leaving none free for the entry added by hand below.
    for (int i = 0; i < kMaxDevices; ++i) Add(kDeviceHid, "/dev/hidraw" + std::to_string(i));
    Device_Discover();
    ASSERT_EQ(UsedSlots(), kMaxDevices);

    DevicePathList list;
    int count = kMaxDevices;
    ASSERT_TRUE(Device_ListPaths(kDeviceHid, kHidHardwareId, &list, &count));
    ASSERT_EQ(count, kMaxDevices);
    DevicePathEntry extra{};
    std::snprintf(extra.path, sizeof extra.path, "/dev/new");
    // The entry goes straight into the list, past the device listing, so the refresh sees 128
    // paths for 127 slots. The 127 known ones match their slots, and the last finds none free and
    // gives -1.
    list.entries.push_back(extra);
    count = static_cast<int>(list.entries.size());
    // The table already holds 127 slots; one listed path is new.
    EXPECT_EQ(Device_RefreshSlots(list, count, kDeviceHid), -1);
    EXPECT_EQ(SlotOf("/dev/new"), -1);
}

TEST_F(Discovery, FailedInformationDropsTheSlotOnlyWithoutASession) {
    FakeDevice& a = Add(kDeviceHid, "/dev/hidraw0");
    FakeDevice& b = Add(kDeviceHid, "/dev/hidraw1");
    Device_Discover();
    CardInfo card{};
    card.slotIndex = 1;
    card.protocols = kActiveProtocol;
    card.handle = -1;
    ASSERT_EQ(Device_Open(card, 1, kActiveProtocol, nullptr), kCardOk);

    // Both devices fall silent, but slot 1 has an open session. Freeing it would leave that
    // session with a record its own close refuses.
    a.responder = nullptr;
    b.responder = nullptr;
    Device_Discover();
    EXPECT_EQ(DeviceTable_Slot(0)->kind, kSlotFree);
    EXPECT_EQ(DeviceTable_Slot(1)->kind, kDeviceHid);

    a.responder = AnswerAtr;
    Device_Discover();
    // The device returns to slot 0, the one freed above. Slot 1 is still silent at this point and
    // stays because of its session.
    EXPECT_EQ(SlotOf("/dev/hidraw0"), 0) << "listed again with a new query";
    ASSERT_EQ(Device_Close(card), kCardOk);
}

TEST_F(Discovery, ListingFailureLeavesSlotsAndAnEmptyListFreesThem) {
    FakeDevice& d = Add(kDeviceHid, "/dev/hidraw0");
    Device_Discover();
    // A failed listing says nothing about which devices are present, so the slots stay. A
    // successful listing without devices does say so, and frees them.
    fake.listingFails = true;
    Device_Discover();
    EXPECT_EQ(SlotOf("/dev/hidraw0"), 0);
    fake.listingFails = false;
    d.listed = false;
    Device_Discover();
    EXPECT_EQ(UsedSlots(), 0);
}

TEST_F(Discovery, OverlongPathIsSkippedNotCut) {
    // "/dev/" is 5 characters, so the two paths have 260 and 259. Cut to 259, the first would
    // equal the second and one slot would stand for two devices, which is why it has to be
    // skipped.
    Add(kDeviceHid, "/dev/" + std::string(255, 'a'));   // 260 characters
    Add(kDeviceHid, "/dev/" + std::string(254, 'a'));   // 259 characters fit
    Device_Discover();
    EXPECT_EQ(UsedSlots(), 1);
    EXPECT_EQ(std::string(DeviceTable_Slot(0)->path).size(), 259u);
}

TEST_F(Discovery, LockSettingsFailureStopsTheRefresh) {
    Add(kDeviceHid, "/dev/hidraw0");
    Add(kDeviceHid, "/dev/hidraw1");
    fake.lockPrepareFails = true;
    DevicePathList list;
    int count = kMaxDevices;
    ASSERT_TRUE(Device_ListPaths(kDeviceHid, kHidHardwareId, &list, &count));
    // The refresh hands this error back and stops, where a device that is silent or busy is noted
    // and the others still get their turn.
    EXPECT_EQ(Device_RefreshSlots(list, count, kDeviceHid), kCardErrLockSecurity);
    EXPECT_TRUE(fake.CallsOf(FakeCall::kOpen).empty());
}

} // namespace
} // namespace vorn
