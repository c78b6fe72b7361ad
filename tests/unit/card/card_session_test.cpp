/*
 * Tests the life of a card record: Card_Enumerate fills it from a device slot, Card_Open binds it
 * to a session, and Card_Close gives the session up. Records are plain copies, so several can
 * share one slot's handle, and a copy can outlive the device it describes. The later tests unplug
 * a device and enumerate again to show that such a stale record is refused before any traffic, yet
 * can still release the handle it holds. Most checks therefore look at the fake platform's open
 * handles and received messages as well as at the result.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "card/card_control.h"
#include "card/card_exchange.h"
#include "card/card_execute.h"
#include "card/card_session.h"
#include "card/card_verify.h"
#include "device/device_table.h"
#include "scripted_card.h"

namespace vorn::testing {
namespace {

// Attaches n cards whose product names end in their number.
void AttachCards(FakePlatform& platform, std::vector<ScriptedCard>& cards, int n) {
    // Sized once before the loop, because each responder below keeps a reference to its element
    // and a later reallocation would leave it dangling.
    cards.resize(static_cast<std::size_t>(n));
    for (int i = 0; i < n; ++i) {
        ScriptedCard& card = cards[static_cast<std::size_t>(i)];
        // The name field holds eight characters, so the number must stay a single digit for the
        // names to differ: card 1 is CARD0001.
        card.atr = MakeAtr(0x0205, "CARD000" + std::to_string(i));
        FakeDevice& device = platform.AddDevice(kDeviceHid, "sim:/run/card" + std::to_string(i) + ".hid");
        device.responder = [&card](const FakeMessage& m) { return card.Answer(m); };
    }
}

TEST(CardEnumerate, SizeProtocolWithZeroOneAndTwoCards) {
    for (int n = 0; n <= 2; ++n) {
        FakePlatform platform;
        std::vector<ScriptedCard> cards;
        AttachCards(platform, cards, n);
        // One record takes 96 bytes, so two cards need 192.
        const std::uint32_t needed = 96u * static_cast<std::uint32_t>(n);

        std::uint32_t size = 0;
        // A null buffer with size 0 asks for the size. With no cards nothing is missing, so the
        // same call succeeds.
        EXPECT_EQ(Card_Enumerate(nullptr, &size), n == 0 ? kCardOk : kCardErrBufferTooSmall) << n;
        EXPECT_EQ(size, needed) << n;

        // One element more than needed keeps data() non-null when there are no cards.
        std::vector<CardInfo> records(static_cast<std::size_t>(n) + 1);
        size = needed;
        ASSERT_EQ(Card_Enumerate(records.data(), &size), kCardOk) << n;
        EXPECT_EQ(size, needed);
        for (int i = 0; i < n; ++i) {
            const CardInfo& r = records[static_cast<std::size_t>(i)];
            EXPECT_EQ(r.slotIndex, static_cast<std::uint32_t>(i));
            const std::string name = "CARD000" + std::to_string(i);
            EXPECT_EQ(std::memcmp(r.productName, name.data(), 8), 0) << i;
        }
    }
}

TEST(CardEnumerate, TooSmallBufferGets17AndIsNotWritten) {
    FakePlatform platform;
    std::vector<ScriptedCard> cards;
    AttachCards(platform, cards, 2);
    std::uint8_t buffer[192];
    std::memset(buffer, 0xCC, sizeof buffer);
    // Room for one record of 96 bytes but not for two. The call is all or nothing: not even the
    // first record is written.
    std::uint32_t size = 100;
    EXPECT_EQ(Card_Enumerate(reinterpret_cast<CardInfo*>(buffer), &size), kCardErrBufferTooSmall);
    EXPECT_EQ(size, 192u);
    for (std::uint8_t b : buffer) ASSERT_EQ(b, 0xCC);
    EXPECT_EQ(Card_Enumerate(nullptr, nullptr), kCardErrBadArgument);
    // With a sufficient size the null buffer is no longer a size query but a bad argument.
    size = 192;
    EXPECT_EQ(Card_Enumerate(nullptr, &size), kCardErrBadArgument) << "cards but no buffer";
}

TEST(CardEnumerate, FillsTheRecordFromTheSlot) {
    struct Case {
        const char* name;
        std::int32_t kind;
        Bytes atr;
        std::uint32_t version;
        Bytes productName;
    };
    // MakeAtr gives 2 + 15 = 17 bytes; the loop pads to 60, each byte holding its own index, so a
    // shifted copy would show.
    Bytes longAtr = MakeAtr(0x0230, "LONGNAME");
    while (longAtr.size() < 60) longAtr.push_back(static_cast<std::uint8_t>(longAtr.size()));
    // The low byte of the version word is split into its two hex digits, one byte each: 0x0230
    // becomes 0x00020300 and 0x0205 becomes 0x00020005. Ten historical bytes leave room for three
    // name characters, and the rest of the name is zero. An answer that cannot be parsed still
    // yields a record, with version 0 and an empty name.
    const Case cases[] = {
        {"15 historical bytes", kDeviceHid, MakeAtr(0x0205, "ABCDEFGH"), 0x00020005,
         {'A', 'B', 'C', 'D', 'E', 'F', 'G', 'H'}},
        {"10 historical bytes", kDeviceHid, MakeAtr(0x0200, "XYZ", 10), 0x00020000, {'X', 'Y', 'Z', 0, 0, 0, 0, 0}},
        {"driver device", kDeviceDriver, MakeAtr(0x0230, "DRIVER01"), 0x00020300,
         {'D', 'R', 'I', 'V', 'E', 'R', '0', '1'}},
        {"60-byte answer", kDeviceHid, longAtr, 0x00020300, {'L', 'O', 'N', 'G', 'N', 'A', 'M', 'E'}},
        {"unparseable answer", kDeviceHid, Bytes{0x3B, 0x00}, 0, Bytes(8, 0)},
    };
    for (const Case& c : cases) {
        FakePlatform platform;
        ScriptedCard card;
        card.atr = c.atr;
        FakeDevice& device = platform.AddDevice(c.kind, c.kind == kDeviceHid ? "sim:/run/a.hid" : "sim:/run/a.drv");
        device.responder = [&card](const FakeMessage& m) { return card.Answer(m); };
        CardInfo r;
        // Filled with a pattern so that a field the call leaves unset does not pass for zero.
        std::memset(&r, 0xEE, sizeof r);
        std::uint32_t size = sizeof r;
        ASSERT_EQ(Card_Enumerate(&r, &size), kCardOk) << c.name;
        EXPECT_EQ(r.slotIndex, 0u) << c.name;
        EXPECT_EQ(r.handle, -1) << c.name;
        EXPECT_EQ(r.presetA, 2u);
        EXPECT_EQ(r.protocols, 4u);
        EXPECT_NE(r.slotUse, 0u) << "the record names the use of its slot";
        EXPECT_EQ(r.version, c.version) << c.name;
        EXPECT_EQ(r.atrLength, c.atr.size()) << c.name;
        // The record keeps at most 56 bytes, while atrLength reports the full length, 60 for the
        // long answer.
        const std::size_t kept = std::min<std::size_t>(c.atr.size(), 56);
        EXPECT_EQ(Bytes(r.atr, r.atr + kept), Bytes(c.atr.begin(), c.atr.begin() + static_cast<long>(kept)));
        EXPECT_EQ(Bytes(r.atr + kept, r.atr + 56), Bytes(56 - kept, 0)) << c.name << ": unused atr bytes zero";
        EXPECT_EQ(Bytes(r.productName, r.productName + 8), c.productName) << c.name;
    }
}

// Has no SetUp of its own: some tests need a record that was never opened, so each picks Attach or
// OpenCard.
class CardSession : public CardTest {};

TEST_F(CardSession, OpenSetsTheHandleAndTheLastCloseClearsIt) {
    Attach(0x0205);
    ASSERT_EQ(Card_Open(&info), kCardOk);
    const DeviceSlot* slot = DeviceTable_Slot(info.slotIndex);
    EXPECT_NE(info.handle, -1);
    EXPECT_EQ(info.handle, slot->handle);

    CardInfo second = info; // a copy joins the shared session
    second.handle = -1;
    ASSERT_EQ(Card_Open(&second), kCardOk);
    // Both records count on the one slot, so the first close only lowers the count and the handle
    // stays open until the second.
    EXPECT_EQ(slot->openCount, 2);
    EXPECT_EQ(Card_Close(&info), kCardOk);
    EXPECT_NE(info.handle, -1) << "another session is still open";
    EXPECT_EQ(Card_Close(&second), kCardOk);
    EXPECT_EQ(second.handle, -1);
    EXPECT_EQ(platform->OpenHandleCount(), 0);
    EXPECT_EQ(Card_Close(&second), kCardErrBadArgument);
}

TEST_F(CardSession, CloseTwiceAfterOneOpenGives2) {
    OpenCard(0x0205);
    EXPECT_EQ(Card_Close(&info), kCardOk);
    EXPECT_EQ(info.handle, -1);
    EXPECT_EQ(Card_Close(&info), kCardErrBadArgument);
}

TEST_F(CardSession, OpenRefusals) {
    Attach(0x0205);
    struct Case {
        const char* name;
        // Damages one field of an otherwise good copy, so the refusal can only come from that
        // field.
        void (*spoil)(CardInfo&);
        CardResult expected;
    };
    const Case cases[] = {
        {"slot 127", [](CardInfo& r) { r.slotIndex = 127; }, kCardErrBadArgument},
        {"free slot", [](CardInfo& r) { r.slotIndex = 5; }, kCardErrBadArgument},
        {"version below 2.0.0.0", [](CardInfo& r) { r.version = 0x0001FFFF; }, kCardErrBadArgument},
        {"no answer to reset", [](CardInfo& r) { r.atrLength = 0; }, kCardErrBadArgument},
        {"protocol mask without bit 2", [](CardInfo& r) { r.protocols = 3; }, kCardErrProtocol},
    };
    for (const Case& c : cases) {
        CardInfo r = info;
        c.spoil(r);
        EXPECT_EQ(Card_Open(&r), c.expected) << c.name;
        EXPECT_EQ(r.handle, -1) << c.name;
    }
    EXPECT_EQ(Card_Open(nullptr), kCardErrBadArgument);
    // The record itself is valid here, so the call gets as far as the device, and its failure to
    // open is reported as a sharing error.
    device->openFails = true;
    EXPECT_EQ(Card_Open(&info), kCardErrSharing);
}

TEST_F(CardSession, RecordOfAnUnpluggedDeviceFailsEveryCallWith2) {
    OpenCard(0x0205);
    // Scripts a good state answer, so that a call wrongly reaching the card would not fail merely
    // for lack of a rule.
    card.SetState(0x00);
    device->listed = false;
    std::uint32_t size = 0;
    // This enumeration makes the library notice that the device is gone; the calls below rely on
    // it having run.
    EXPECT_EQ(Card_Enumerate(nullptr, &size), kCardOk);
    EXPECT_EQ(size, 0u);
    Forget();

    const std::uint8_t code[8] = {'1', '2', '3', '4', '5', '6', '7', '8'};
    std::uint8_t out[16];
    std::uint32_t length = 0;
    EXPECT_EQ(Card_Verify(&info, code, 8, kKeyRefAccessCode), kCardErrBadArgument);
    EXPECT_EQ(Card_Execute(&info, "ab03", code, 8, out, sizeof out, &length), kCardErrBadArgument);
    EXPECT_EQ(Card_Control(&info, kCtlGetGusn, nullptr, 0, out, sizeof out, &length), kCardErrBadArgument);
    EXPECT_EQ(Card_Open(&info), kCardErrBadArgument);
    EXPECT_TRUE(device->received.empty());
    // Closing releases the handle the record still holds, once.
    EXPECT_EQ(Card_Close(&info), kCardOk);
    EXPECT_EQ(Card_Close(&info), kCardErrBadArgument);
    EXPECT_EQ(platform->OpenHandleCount(), 0);
    EXPECT_TRUE(device->received.empty());
}

// A slot freed by an unplugged dongle may be filled by the next one plugged
// in; a record of the first must not name the second, with or without the
// session it had.
TEST_F(CardSession, RecordOfAFreedSlotDoesNotNameTheDongleThatTookIt) {
    for (const bool sessionOpen : {false, true}) {
        SCOPED_TRACE(sessionOpen ? "session was open" : "no session");
        // Each round needs its own machine, since the first leaves its slot occupied by the second
        // dongle.
        Restart();
        if (sessionOpen) {
            OpenCard(0x0205);
        } else {
            Attach(0x0205);
        }
        const CardInfo old = info;
        // No enumeration runs between unplugging and plugging in, so a single one sees both
        // changes and reuses the slot index.
        device->listed = false;
        ScriptedCard other;
        // The same answer to reset as the first card, so version and product name cannot tell the
        // two records apart.
        other.atr = MakeAtr(0x0205);
        FakeDevice& next = platform->AddDevice(kDeviceHid, "sim:/run/vorn-sim/next.hid");
        next.responder = [&other](const FakeMessage& m) { return other.Answer(m); };
        CardInfo fresh{};
        std::uint32_t size = sizeof fresh;
        ASSERT_EQ(Card_Enumerate(&fresh, &size), kCardOk);
        ASSERT_EQ(fresh.slotIndex, old.slotIndex) << "the new dongle took the freed slot";
        // Enumerating has already talked to the new dongle. Clearing both logs makes the emptiness
        // checks below count only what the stale record causes.
        next.received.clear();
        platform->ClearCalls();

        // Works on a copy, because Card_Close overwrites the handle and the old record is needed
        // again.
        CardInfo stale = old;
        const std::uint8_t apdu[] = {0x80, 0xCA, 0x07, 0x00, 0x01};
        std::uint8_t out[16];
        std::uint32_t length = sizeof out;
        EXPECT_EQ(Card_Open(&stale), kCardErrBadArgument);
        EXPECT_EQ(stale.handle, old.handle) << "the record is not bound to the new dongle";
        EXPECT_EQ(Card_Transmit(stale, apdu, sizeof apdu, out, &length), kCardErrBadArgument);
        EXPECT_EQ(Card_Control(&stale, kCtlGetGusn, nullptr, 0, out, sizeof out, &length), kCardErrBadArgument);
        // A record whose session was open closes its share of the orphaned
        // handle (the last share closes it); one without a session has none.
        EXPECT_EQ(Card_Close(&stale), sessionOpen ? kCardOk : kCardErrBadArgument);
        EXPECT_EQ(Card_Close(&stale), kCardErrBadArgument) << "closing twice";
        if (sessionOpen) {
            EXPECT_EQ(platform->OpenHandleCount(), 0) << "the unplugged dongle's handle is closed";
        }
        stale = old;
        EXPECT_TRUE(next.received.empty());
        EXPECT_TRUE(platform->CallsOf(FakeCall::kOpen).empty());

        // The new dongle's own record works, and the old one still does not.
        ASSERT_EQ(Card_Open(&fresh), kCardOk);
        // Slot index and handle now both match the live session, the hardest case to tell apart.
        // The record must still be refused, and its close must not end the new session, which the
        // last line then closes normally.
        stale.handle = fresh.handle;
        EXPECT_EQ(Card_Transmit(stale, apdu, sizeof apdu, out, &length), kCardErrBadArgument)
            << "not even with the new session's handle";
        EXPECT_EQ(Card_Close(&stale), kCardErrBadArgument);
        EXPECT_EQ(Card_Close(&fresh), kCardOk);
    }
}

} // namespace
} // namespace vorn::testing
