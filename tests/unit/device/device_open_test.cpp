// Answer-to-reset parsing, lock names, the information query and the shared
// device sessions.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "device/card_result.h"
#include "device/device_open.h"
#include "device/device_table.h"
#include "device/link_reason.h"
#include "support/fake_platform.h"

namespace vorn {
namespace {

using testing::Bytes;
using testing::FakeCall;
using testing::FakeDevice;
using testing::FakePlatform;

// Counts up from 0xA0 so that a byte's value tells its position. A parser that starts one byte
// late then reads 0xA2A3 where the version word should be 0xA1A2.
Bytes Historical(std::size_t k) {
    Bytes h(k);
    for (std::size_t i = 0; i < k; ++i) h[i] = static_cast<std::uint8_t>(0xA0 + i);
    return h;
}

// 3B, T0 with the historical byte count, the given interface bytes, then h.
Bytes MakeAtr(std::uint8_t t0HighNibble, const Bytes& interfaceBytes, const Bytes& h) {
    // The low nibble of T0 carries the historical byte count, so h may hold at most 15 bytes; 16
    // would be announced as 0. With 15 bytes and a high nibble of 0x70, T0 becomes 0x7F.
    Bytes atr = {0x3B, static_cast<std::uint8_t>(t0HighNibble | (h.size() & 0x0F))};
    atr.insert(atr.end(), interfaceBytes.begin(), interfaceBytes.end());
    atr.insert(atr.end(), h.begin(), h.end());
    return atr;
}

TEST(AtrParse, FindsTheHistoricalBytesAfterEveryInterfaceByte) {
    struct Case {
        const char* name;
        Bytes atr;
        std::size_t historicalStart;
        std::size_t k;
    };
    // The high nibble of T0, and of each TD byte, announces the next group: 0x10 for TA, 0x20 for
    // TB, 0x40 for TC, 0x80 for TD. In the third case 0x90 announces TA1 (0x11) and TD1 (0x20),
    // and TD1 announces TB2 (0x44). That makes three interface bytes after the two leading ones,
    // so the historical bytes start at index 5.
    const Case cases[] = {
        {"no interface bytes, 7 historical", MakeAtr(0x00, {}, Historical(7)), 2, 7},
        {"TA1 TB1 TC1, 15 historical", MakeAtr(0x70, {0x11, 0x22, 0x33}, Historical(15)), 5, 15},
        {"TA1 TD1 announcing TB2", MakeAtr(0x90, {0x11, 0x20, 0x44}, Historical(15)), 5, 15},
        {"TD1 -> TD2 -> TA3", MakeAtr(0x80, {0x80, 0x10, 0x55}, Historical(10)), 5, 10},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        AtrInfo info{};
        ASSERT_EQ(Atr_Parse(c.atr.data(), static_cast<std::uint8_t>(c.atr.size()), &info), 0);
        const std::uint8_t* h = c.atr.data() + c.historicalStart;
        EXPECT_EQ(info.byte0, h[0]);
        // Two-byte fields are read high byte first: 0xA1 and 0xA2 give 0xA1A2.
        EXPECT_EQ(info.versionWord, h[1] << 8 | h[2]);
        EXPECT_EQ(info.byte3, h[3]);
        EXPECT_EQ(info.word45, h[4] << 8 | h[5]);
        EXPECT_EQ(info.byte6, h[6]);
        // The first seven historical bytes fill the fixed fields and the rest is the tail. With
        // exactly seven the tail is empty, which is valid, and the comparison below covers zero
        // bytes.
        EXPECT_EQ(info.tailLength, c.k - 7);
        EXPECT_EQ(0, std::memcmp(info.tail, h + 7, c.k - 7));
    }
}

TEST(AtrParse, RefusesWhatItCannotUnderstand) {
    // T0 still promises 15 historical bytes after the last one is removed, so the count has to be
    // checked against the received length.
    Bytes overAnnounced = MakeAtr(0x00, {}, Historical(15));
    overAnnounced.pop_back();
    // TD1 announced as the last byte received: the walk must not read past it.
    const Bytes tdAtTheEnd = {0x3B, 0x80};
    // T0 is 0x87, so TD1 follows; TD1 is 0x80 and announces TD2, which would be the fourth byte of
    // a three-byte answer. The bounds check is therefore needed at each step of the chain, not
    // just at T0.
    const Bytes tdChainPastTheEnd = {0x3B, 0x87, 0x80};
    const struct {
        const char* name;
        Bytes atr;
    } cases[] = {
        {"empty", {}},
        {"3B 00: no historical bytes", {0x3B, 0x00}},
        {"first byte not 3B", Bytes{0x3F, 0x07, 1, 2, 3, 4, 5, 6, 7}},
        {"6 historical bytes", MakeAtr(0x00, {}, Historical(6))},
        {"announced length exceeds the bytes read", overAnnounced},
        {"TD1 missing", tdAtTheEnd},
        {"TD2 missing", tdChainPastTheEnd},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        AtrInfo info{};
        // A recognisable fill makes a partial write visible: a parser that stored some fields
        // before finding the error would change the pattern.
        std::memset(&info, 0x5A, sizeof info);
        AtrInfo before = info;
        EXPECT_EQ(Atr_Parse(c.atr.data(), static_cast<std::uint8_t>(c.atr.size()), &info), -1);
        EXPECT_EQ(0, std::memcmp(&info, &before, sizeof info)) << "a refused answer changes nothing";
    }
}

// The tail is copied for its own length and not padded. Ten historical bytes leave 10 - 7 = 3 tail
// bytes, so tail[3] keeps what it held before; readers have to go by tailLength.
TEST(AtrParse, ShortTailKeepsPreviousBytes) {
    const Bytes atr = MakeAtr(0x00, {}, Historical(10));
    AtrInfo info{};
    std::memset(info.tail, 0xEE, sizeof info.tail);
    ASSERT_EQ(Atr_Parse(atr.data(), static_cast<std::uint8_t>(atr.size()), &info), 0);
    EXPECT_EQ(info.tailLength, 3);
    // Two leading bytes plus historical index 9 give the last byte of the answer, 0xA9.
    EXPECT_EQ(info.tail[2], atr[2 + 9]);
    EXPECT_EQ(info.tail[3], 0xEE);
}

TEST(LockMakeName, TakesThePathFromItsFifthCharacterAtMost56) {
    DeviceSlot slot{};
    const std::string path30 = "\\\\.\\" + std::string(26, 'p');
    std::snprintf(slot.path, sizeof slot.path, "%s", path30.c_str());
    char name[kLockNameCapacity];
    Lock_MakeName(slot, name);
    EXPECT_EQ(std::string(name), "Global\\" + path30.substr(4));

    std::string path90;
    // Neighbouring letters differ, so a start that is off by one shows up in the comparison. The
    // expected part begins with 'e', the letter at index 4.
    for (int i = 0; i < 90; ++i) path90 += static_cast<char>('a' + i % 26);
    std::snprintf(slot.path, sizeof slot.path, "%s", path90.c_str());
    Lock_MakeName(slot, name);
    EXPECT_EQ(std::string(name), "Global\\" + path90.substr(4, 56));
}

// A HID dongle in slot 0 whose answer to reset is atr.
class DeviceSession : public ::testing::Test {
protected:
    void SetUp() override {
        device = &fake.AddDevice(kDeviceHid, "/dev/hidraw2");
        // The lambda reads the atr member when a message arrives, not when it is installed. A test
        // can therefore assign a new atr after SetUp and the next information query returns it.
        // Request value 2 is that query; other messages get the plain 90 00 status.
        device->responder = [this](const testing::FakeMessage& m) -> std::optional<Bytes> {
            if (m.deviceRequest && m.requestValue == 2) return atr;
            return Bytes{0x90, 0x00};
        };
        slot = DeviceTable_Slot(0);
        ASSERT_TRUE(DeviceTable_FillSlot(*slot, kDeviceHid, device->path.c_str()));
        card.slotIndex = 0;
        // The record starts without a session; a successful Device_Open puts the shared handle
        // here.
        card.handle = -1;
        card.protocols = kActiveProtocol;
    }

    FakePlatform fake;
    FakeDevice* device = nullptr;
    DeviceSlot* slot = nullptr;
    CardInfo card{};
    // The 15 bytes fill the fixed fields first: byte0 is 0x00, the version word 0x0230, and four
    // zeros follow. The eight letters are what is left for the tail.
    Bytes atr = MakeAtr(0x00, {}, {0x00, 0x02, 0x30, 0, 0, 0, 0, 'V', 'O', 'R', 'N', 'D', 'E', 'M', 'O'});
};

TEST_F(DeviceSession, ReadInfoStoresAndParsesTheAnswer) {
    ASSERT_EQ(Device_ReadInfo(*slot), 0);
    EXPECT_EQ(slot->atrLength, atr.size());
    EXPECT_EQ(Bytes(slot->atr, slot->atr + slot->atrLength), atr);
    EXPECT_EQ(slot->atrInfo.versionWord, 0x0230);
    EXPECT_EQ(0, std::memcmp(slot->atrInfo.tail, "VORNDEMO", 8));
    // The query's lock is gone again; its handle stays as the slot's spare,
    // for a session, until the scan ends.
    EXPECT_EQ(slot->lock, kNoLock);
    EXPECT_TRUE(fake.openLocks.empty());
    EXPECT_EQ(fake.OpenHandleCount(), 1);
    Device_CloseSpares();
    EXPECT_EQ(fake.OpenHandleCount(), 0);
    // The name is cut by position, whatever the path looks like: "/dev/hidraw2" loses "/dev", and
    // the remaining slash stays in the name.
    EXPECT_EQ(fake.CallsOf(FakeCall::kLockCreate).at(0).name, "Global\\/hidraw2");
}

TEST_F(DeviceSession, LongAnswerIsKeptAsItsFirst64Bytes) {
    atr = MakeAtr(0x00, {}, Historical(15));
    // The parseable part is 17 bytes long; the padding only makes the answer exceed the slot's
    // 64-byte store.
    atr.resize(70, 0x77);
    ASSERT_EQ(Device_ReadInfo(*slot), 0);
    EXPECT_EQ(slot->atrLength, 64);
    EXPECT_EQ(Bytes(slot->atr, slot->atr + 64), Bytes(atr.begin(), atr.begin() + 64));
}

TEST_F(DeviceSession, UnparsableAnswerKeepsThePreviousInfo) {
    ASSERT_EQ(Device_ReadInfo(*slot), 0);
    const AtrInfo before = slot->atrInfo;
    // T0 announces 15 historical bytes but one follows. The raw bytes in the slot are replaced by
    // this answer while the parsed fields stay as they were, so after such a query the two
    // describe different answers. The query itself still counts as done and returns 0.
    atr = {0x3B, 0x0F, 0x01};
    ASSERT_EQ(Device_ReadInfo(*slot), 0);
    EXPECT_EQ(slot->atrLength, 3);
    EXPECT_EQ(0, std::memcmp(&slot->atrInfo, &before, sizeof before));
}

TEST_F(DeviceSession, SilentDeviceIsDroppedOnlyWithoutASession) {
    device->responder = nullptr; // no answer at all
    // The result is 0 although the slot has just been freed. A caller has to look at slot.kind to
    // learn whether the device survived the query.
    ASSERT_EQ(Device_ReadInfo(*slot), 0);
    EXPECT_EQ(slot->kind, kSlotFree);

    // The silent query freed the slot, so it must be filled again before a session can be opened
    // on it.
    ASSERT_TRUE(DeviceTable_FillSlot(*slot, kDeviceHid, device->path.c_str()));
    ASSERT_EQ(Device_Open(card, 1, kActiveProtocol, nullptr), kCardOk);
    const LockHandle sessionLock = slot->lock;
    ASSERT_EQ(Device_ReadInfo(*slot), 0);
    EXPECT_EQ(slot->kind, kDeviceHid);
    EXPECT_EQ(slot->lock, sessionLock) << "the session's lock stays";
    EXPECT_EQ(slot->handle, card.handle) << "the query does not disturb the session handle";
}

TEST_F(DeviceSession, LockSettingsFailureEndsWith19) {
    fake.lockPrepareFails = true;
    // Unlike a silent device, this failure is passed on to the caller. It comes before the device
    // is opened, so there is no handle to clean up.
    EXPECT_EQ(Device_ReadInfo(*slot), kCardErrLockSecurity);
    EXPECT_TRUE(fake.CallsOf(FakeCall::kOpen).empty());
}

TEST_F(DeviceSession, SharedOpensCountAndTheLastCloseReleasesEverything) {
    std::uint32_t protocol = 0;
    ASSERT_EQ(Device_Open(card, 1, kActiveProtocol, &protocol), kCardOk);
    EXPECT_EQ(protocol, kActiveProtocol);
    const DeviceHandle handle = card.handle;
    EXPECT_NE(handle, -1);
    EXPECT_EQ(slot->handle, handle);
    EXPECT_NE(slot->lock, kNoLock);

    // The second record is a copy of the opened one. Opening it raises the slot's count from 1 to
    // 2 and must leave it with the handle the first session uses.
    CardInfo second = card;
    ASSERT_EQ(Device_Open(second, 1, kActiveProtocol, nullptr), kCardOk);
    EXPECT_EQ(slot->openCount, 2);
    EXPECT_EQ(second.handle, handle);
    EXPECT_EQ(fake.OpenHandleCount(), 1) << "the second session shares the handle";

    // This close takes the count from 2 to 1, so the handle and lock stay for the other session.
    // The next close brings it to 0, and that one releases both and resets the record and the slot
    // to -1 and kNoLock.
    ASSERT_EQ(Device_Close(card), kCardOk);
    EXPECT_EQ(card.handle, handle) << "a session that is not the last keeps its handle";
    EXPECT_EQ(slot->handle, handle);
    ASSERT_EQ(Device_Close(second), kCardOk);
    EXPECT_EQ(second.handle, -1);
    EXPECT_EQ(slot->handle, -1);
    EXPECT_EQ(slot->lock, kNoLock);
    EXPECT_EQ(fake.OpenHandleCount(), 0);
    EXPECT_TRUE(fake.openLocks.empty());

    // The last close set the record's handle to -1, so it no longer matches a session.
    EXPECT_EQ(Device_Close(second), kCardErrBadArgument) << "closing twice";
}

TEST_F(DeviceSession, OpenRefusals) {
    CardInfo badSlot = card;
    badSlot.slotIndex = 127;
    EXPECT_EQ(Device_Open(badSlot, 1, kActiveProtocol, nullptr), kCardErrBadArgument);

    std::uint32_t protocol = 0;
    // The protocol is written even when the open is refused, so the caller can learn which one
    // would be accepted.
    EXPECT_EQ(Device_Open(card, 1, 0x3, &protocol), kCardErrProtocol);
    EXPECT_EQ(protocol, kActiveProtocol);

    // A device that cannot be opened gives the same code as a sharing conflict. The open further
    // down succeeds, so the failed attempt leaves the slot usable.
    device->openFails = true;
    EXPECT_EQ(Device_Open(card, 1, kActiveProtocol, nullptr), kCardErrSharing);
    device->openFails = false;

    ASSERT_EQ(Device_Open(card, 1, kActiveProtocol, nullptr), kCardOk);
    CardInfo exclusive = card;
    EXPECT_EQ(Device_Open(exclusive, 0, kActiveProtocol, nullptr), kCardErrSharing)
        << "a non-sharing open meets an open session";
    // The shared session has to end first; the exclusive open below needs a slot without sessions.
    ASSERT_EQ(Device_Close(card), kCardOk);

    ASSERT_EQ(Device_Open(exclusive, 0, kActiveProtocol, nullptr), kCardOk);
    // The slot remembers the mode of its first session. With 0 stored here, even an open that asks
    // to share is refused until that session closes.
    EXPECT_EQ(slot->shareFlags, 0);
    CardInfo joiner = card;
    EXPECT_EQ(Device_Open(joiner, 1, kActiveProtocol, nullptr), kCardErrSharing)
        << "a session that does not share";
    ASSERT_EQ(Device_Close(exclusive), kCardOk);

    // The slot index is still in range, but a free slot has no device to open, so the record is
    // refused like one with a bad index.
    DeviceTable_FreeSlot(*slot);
    EXPECT_EQ(Device_Open(card, 1, kActiveProtocol, nullptr), kCardErrBadArgument);
}

// The platform chooses what it locks from the path, so every lock of the
// slot is asked for with the slot's whole path beside its name.
TEST_F(DeviceSession, LocksAreAskedForWithTheSlotsPath) {
    ASSERT_EQ(Device_ReadInfo(*slot), 0);
    ASSERT_EQ(Device_Open(card, 1, kActiveProtocol, nullptr), kCardOk);
    // Two entries for two locks: the information query makes one and drops it again, then the
    // session makes its own.
    EXPECT_EQ(fake.lockPaths, (std::vector<std::string>{"/dev/hidraw2", "/dev/hidraw2"}));
    ASSERT_EQ(Device_Close(card), kCardOk);
}

// A lock another process keeps past the bound: the exchange fails, says
// "busy", sends nothing and releases nothing it does not hold.
TEST_F(DeviceSession, BusyLockFailsTheExchangeWithTheBusyReason) {
    // The last reason is kept outside the fixture, so it is cleared before and after the test to
    // keep this one apart from its neighbours.
    LinkReason_Clear();
    // Set before the open on purpose: opening a session succeeds with the lock busy, and the wait
    // happens when an exchange starts.
    fake.lockWaitResult = LockWaitResult::kBusy;
    ASSERT_EQ(Device_Open(card, 1, kActiveProtocol, nullptr), kCardOk);
    std::uint8_t info[256];
    std::uint8_t length = 255;
    EXPECT_EQ(Device_QueryInfo(*slot, info, &length), -1);
    EXPECT_EQ(LinkReason_Last(), LinkReason::kBusy);
    EXPECT_TRUE(fake.CallsOf(FakeCall::kSend).empty());
    EXPECT_TRUE(fake.CallsOf(FakeCall::kLockRelease).empty());
    // The wait did not acquire the lock, so a release here would give up a lock that this side
    // does not own.
    EXPECT_EQ(fake.locksHeld, 0);

    ASSERT_EQ(Device_ReadInfo(*slot), 0);
    EXPECT_EQ(slot->kind, kDeviceHid) << "a busy dongle with an open session stays listed";
    ASSERT_EQ(Device_Close(card), kCardOk);
    LinkReason_Clear();
}

TEST_F(DeviceSession, CloseOfAStaleRecordFails) {
    ASSERT_EQ(Device_Open(card, 1, kActiveProtocol, nullptr), kCardOk);
    CardInfo stale = card;
    // The slot has an open session, but the handle in the record must match the slot's handle as
    // well as the index.
    stale.handle = card.handle + 1;
    EXPECT_EQ(Device_Close(stale), kCardErrBadArgument);
    DeviceTable_FreeSlot(*slot); // unplugged
    EXPECT_EQ(Device_Close(card), kCardErrBadArgument);
    EXPECT_EQ(slot->handle, card.handle) << "freeing a slot closes nothing";
    EXPECT_EQ(fake.OpenHandleCount(), 1);
    // The freed slot refuses the close, so the test gives back the handle and the lock itself,
    // using the values still stored in the record and the slot.
    Platform().closeHandle(card.handle);
    Platform().lockClose(slot->lock);
}

} // namespace
} // namespace vorn
