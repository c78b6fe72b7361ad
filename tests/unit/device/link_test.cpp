// The link: report shapes, the bytes of both message kinds, response parsing,
// the lock around every HID exchange, and the driver path with its fallback.
#include <gtest/gtest.h>

#include <optional>

#include "device/device_table.h"
#include "device/link.h"
#include "device/link_reason.h"
#include "support/fake_platform.h"

namespace vorn {
namespace {

using testing::Bytes;
using testing::FakeCall;
using testing::FakeDevice;
using testing::FakeHidReply;
using testing::FakePlatform;

// Report ID and size by APDU length, as the device's report descriptor lists them.
struct ShapeRow {
    // Both ends are inclusive, and each row starts one past the end of the row before, from 0 to
    // 255, so a length belongs to exactly one row.
    std::size_t first, last;
    std::uint8_t id;
    // Counts the whole report: the ID byte, the length byte, the APDU and the padding. In the
    // first row 6 + 2 fills the 8 bytes exactly; in the last, 255 + 2 = 257 leaves one of the 258
    // bytes spare.
    std::size_t size;
};
constexpr ShapeRow kShapeTable[] = {
    {0, 6, 20, 8},      {7, 14, 19, 16},    {15, 22, 18, 24},   {23, 30, 17, 32},
    {31, 38, 16, 40},   {39, 46, 15, 48},   {47, 54, 14, 56},   {55, 62, 13, 64},
    {63, 78, 12, 80},   {79, 94, 11, 96},   {95, 110, 10, 112}, {111, 126, 9, 128},
    {127, 142, 8, 144}, {143, 158, 7, 160}, {159, 174, 6, 176}, {175, 190, 5, 192},
    {191, 206, 4, 208}, {207, 222, 3, 224}, {223, 238, 2, 240}, {239, 255, 1, 258},
};

TEST(HidReportShape, EveryLengthMatchesTheReportTable) {
    for (const ShapeRow& row : kShapeTable) {
        for (std::size_t n = row.first; n <= row.last; ++n) {
            const HidReportShape shape = Hid_ReportShape(n);
            EXPECT_EQ(shape.id, row.id) << "n=" << n;
            EXPECT_EQ(shape.size, row.size) << "n=" << n;
            // Independent of the table: a row too small for its own lengths fails here even if the
            // code agrees with it.
            EXPECT_GE(shape.size, n + 2) << "the report must hold the APDU, n=" << n;
        }
    }
}

// Code 4 turns into 6 only when the flag is true, and 8 turns into 5; the others shown pass
// through unchanged. The 5 and the 6 come back as byte 2 of the reports in DeviceRequestReports.
TEST(LinkRequestValue, MapsCallerCodes) {
    EXPECT_EQ(Link_RequestValue(2, false), 2);
    EXPECT_EQ(Link_RequestValue(4, true), 6);
    EXPECT_EQ(Link_RequestValue(4, false), 4);
    EXPECT_EQ(Link_RequestValue(8, false), 5);
    EXPECT_EQ(Link_RequestValue(7, false), 7);
}

class HidLink : public ::testing::Test {
protected:
    void SetUp() override {
        device = &fake.AddDevice(kDeviceHid, "/dev/hidraw7");
        slot.kind = kDeviceHid;
        // The handle comes from Platform(), so the fake has to exist by now; as a fixture member
        // it is built before SetUp runs.
        ASSERT_TRUE(Platform().openPath(device->path.c_str(), 1, &slot.handle));
        slot.lock = Platform().lockCreate("/dev/hidraw0", "Global\\test");
        // Drops the calls made by the setup itself, so a test counts only the calls of its own
        // exchange.
        fake.ClearCalls();
    }

    int SendApdu(const Bytes& apdu) {
        // The length goes in as the capacity and comes out as the number of bytes received.
        // Without this reset, a 2-byte answer would leave a capacity of 2 for the next call.
        length = 255;
        return Link_Apdu(slot, apdu.data(), apdu.size(), response, &length);
    }

    Bytes SentReport() {
        auto sent = fake.CallsOf(FakeCall::kSend);
        // back() on an empty list is undefined, so a report that was never sent becomes an empty
        // value and fails the comparison instead.
        return sent.empty() ? Bytes{} : sent.back().bytes;
    }

    // The held count finds a lock left taken, and the equal totals find a wait without its release
    // or a release too many. The totals cover the calls since the last ClearCalls, so a failed
    // wait must be cleared away before this is used.
    void ExpectLockBalanced() {
        EXPECT_EQ(fake.locksHeld, 0);
        EXPECT_EQ(fake.CallsOf(FakeCall::kLockWait).size(), fake.CallsOf(FakeCall::kLockRelease).size());
    }

    // Declared before the pointer and the slot that depend on it, so it is destroyed after them.
    FakePlatform fake;
    FakeDevice* device = nullptr;
    DeviceSlot slot{};
    // Starts as zeros in each test, because gtest builds a new fixture every time. The checks that
    // a byte past the capacity is still 0 rely on this.
    std::uint8_t response[256] = {};
    std::size_t length = 255;
};

TEST_F(HidLink, ApduReportBytes) {
    device->QueueHid({0x90, 0x00});
    ASSERT_EQ(SendApdu({0x00, 0xA4, 0x00, 0x00, 0x02}), 0);
    // Five bytes fall in the first table row: report 20, the length 5, the APDU, then one zero to
    // reach 8 bytes.
    EXPECT_EQ(SentReport(), (Bytes{20, 5, 0x00, 0xA4, 0x00, 0x00, 0x02, 0}));

    device->QueueHid({0x90, 0x00});
    // Seven is the first length of the second row, so one byte more than the first row allows
    // moves the APDU to report 19 with 16 bytes.
    ASSERT_EQ(SendApdu({1, 2, 3, 4, 5, 6, 7}), 0);
    // The ID, the length and seven APDU bytes use 9 of the 16; the other 7 must go out as zeros.
    Bytes expected(16, 0);
    expected[0] = 19;
    expected[1] = 7;
    for (int i = 0; i < 7; ++i) expected[2 + i] = static_cast<std::uint8_t>(i + 1);
    EXPECT_EQ(SentReport(), expected);
}

TEST_F(HidLink, DeviceRequestReports) {
    // LED off: no data, eight zero filler bytes.
    device->QueueHid({});
    length = 255;
    ASSERT_EQ(Link_Request(slot, 8, nullptr, 0, response, &length), 0);
    Bytes ledOff(258, 0);
    ledOff[0] = 0x80;
    // The length counts the request value as well as what follows it: 1 + 8 filler bytes = 9.
    // Caller code 8 appears in the next byte as 5.
    ledOff[1] = 9;
    ledOff[2] = 5;
    EXPECT_EQ(SentReport(), ledOff);

    // LED blink with its one-byte argument.
    device->QueueHid({});
    const std::uint8_t argument = 0x33;
    length = 255;
    ASSERT_EQ(Link_Request(slot, 4, &argument, 1, response, &length), 0);
    Bytes blink(258, 0);
    blink[0] = 0x80;
    // With a real argument the filler is gone: the value and one byte make 2. The presence of the
    // argument also turns caller code 4 into 6.
    blink[1] = 2;
    blink[2] = 6;
    blink[3] = argument;
    EXPECT_EQ(SentReport(), blink);
}

TEST_F(HidLink, ResponseIsCutToTheCapacity) {
    Bytes payload(200);
    // Each byte equals its own index, so a copy that starts at the wrong offset shows up in the
    // comparison.
    for (std::size_t i = 0; i < payload.size(); ++i) payload[i] = static_cast<std::uint8_t>(i);
    device->QueueHid(payload);
    const Bytes apdu = {0x80, 0xCA, 0x00, 0x00, 0x01};
    // The answer has 200 bytes and the capacity is 150. Cutting counts as success here, and the
    // length reports what was stored, not what the device sent.
    length = 150;
    ASSERT_EQ(Link_Apdu(slot, apdu.data(), apdu.size(), response, &length), 0);
    EXPECT_EQ(length, 150u);
    EXPECT_EQ(Bytes(response, response + 150), Bytes(payload.begin(), payload.begin() + 150));
    EXPECT_EQ(response[150], 0) << "nothing past the capacity is written";

    // The read buffer is report 1, cleared, 258 bytes.
    const auto reads = fake.CallsOf(FakeCall::kGet);
    ASSERT_EQ(reads.size(), 1u);
    Bytes cleared(258, 0);
    cleared[0] = 1;
    EXPECT_EQ(reads[0].bytes, cleared);
}

TEST_F(HidLink, NotReadyIsRepeatedThenAnswered) {
    device->QueueHidNotReady(5);
    device->QueueHid({0x90, 0x00});
    ASSERT_EQ(SendApdu({0x80, 0xCA, 0x07, 0x00, 0x01}), 0);
    EXPECT_EQ(length, 2u);
    // Five reads that were not ready and the one that was answered.
    EXPECT_EQ(fake.CallsOf(FakeCall::kGet).size(), 6u);
    ExpectLockBalanced();
}

TEST_F(HidLink, DeviceThatNeverBecomesReadyFailsWithinTheBound) {
    // Far more replies than the bound leaves room for, so the exchange ends because of the time
    // and not because the queue ran out.
    device->QueueHidNotReady(1'000'000);
    EXPECT_EQ(SendApdu({0x80, 0xCA, 0x07, 0x00, 0x01}), -1);
    // Time is the fake's own counter. The lower limit catches giving up too early, the upper one a
    // loop that runs on past the bound.
    EXPECT_GE(fake.milliseconds, kHidNotReadyBoundMs);
    EXPECT_LT(fake.milliseconds, kHidNotReadyBoundMs + 100);
    EXPECT_EQ(LinkReason_Last(), LinkReason::kNotAnswering);
    ExpectLockBalanced();
}

// On hidraw a read the device does not answer returns "not ready" only after
// the kernel's 5 s control-transfer time-out, longer than the bound.
constexpr std::uint32_t kKernelTimeoutMs = 5000;

// A single read can use up more than the whole bound. If the elapsed time alone ended the exchange
// after that read, the answer waiting behind it would be lost, so one more read has to follow.
TEST_F(HidLink, ReadThatBlockedAWholeKernelTimeoutIsRepeated) {
    device->QueueHidNotReadyAfter(kKernelTimeoutMs, 1);
    device->QueueHid({0x90, 0x00});
    ASSERT_EQ(SendApdu({0x80, 0xCA, 0x07, 0x00, 0x01}), 0);
    EXPECT_EQ(Bytes(response, response + length), (Bytes{0x90, 0x00}));
    EXPECT_EQ(fake.CallsOf(FakeCall::kGet).size(), 2u);
    // A read that was not ready on the way leaves no reason behind once the exchange succeeds.
    EXPECT_EQ(LinkReason_Last(), LinkReason::kOk);
    ExpectLockBalanced();
}

TEST_F(HidLink, DeviceBlockingEveryReadFailsAfterAboutTwoKernelTimeouts) {
    device->QueueHidNotReadyAfter(kKernelTimeoutMs, 1'000);
    EXPECT_EQ(SendApdu({0x80, 0xCA, 0x07, 0x00, 0x01}), -1);
    // The first read passes the bound and is repeated once; the second ends the exchange. That
    // makes about 2 * 5000 ms, with 100 ms allowed for the pauses between.
    EXPECT_EQ(fake.CallsOf(FakeCall::kGet).size(), 2u);
    EXPECT_LE(fake.milliseconds, 2 * kKernelTimeoutMs + 100);
    EXPECT_EQ(LinkReason_Last(), LinkReason::kNotAnswering);
    ExpectLockBalanced();
}

// A USB device may deliver fewer bytes than the report holds: the missing
// tail must not read as zeros (a status word 00 00 among them), and a report
// other than the response is no answer.
TEST_F(HidLink, CutOrForeignResponseReportsFail) {
    // The last data byte is 0x00, the same as the cleared read buffer. With only 6 bytes delivered
    // the buffer would still look complete, so the delivered count alone can tell the cut answer
    // from the whole one.
    const Bytes data = {0x11, 0x22, 0x33, 0x90, 0x00}; // announced length 5: 7 bytes in all
    struct Case {
        const char* name;
        // Counts from the report ID, so the ID and the length byte are included; nullopt delivers
        // the report in full.
        std::optional<std::size_t> delivered;
        std::uint8_t reportId;
        int result;
    };
    const Case cases[] = {
        {"whole report", std::nullopt, 1, 0},
        {"exactly ID, length and data", 7, 1, 0},
        {"last byte missing", 6, 1, -1},
        {"cut at the length byte", 2, 1, -1},
        {"only the ID", 1, 1, -1},
        {"nothing", 0, 1, -1},
        {"another report", std::nullopt, 2, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fake.ClearCalls();
        FakeHidReply reply;
        reply.payload = data;
        reply.delivered = c.delivered;
        reply.reportId = c.reportId;
        device->QueueHidReply(reply);
        EXPECT_EQ(SendApdu({0x80, 0xCA, 0x07, 0x00, 0x01}), c.result);
        if (c.result == 0) {
            EXPECT_EQ(Bytes(response, response + length), data);
        } else {
            // The reason separates an answer that came but is unusable from a device that stayed
            // silent, which gives kNotAnswering.
            EXPECT_EQ(LinkReason_Last(), LinkReason::kMalformed);
        }
        ExpectLockBalanced();
    }
}

TEST_F(HidLink, ReportCutAt60BytesOfALongerAnswerFails) {
    Bytes data(100, 0x5A); // 102 bytes announced; the device stops at 60
    data[98] = 0x90;
    data[99] = 0x00;
    FakeHidReply reply;
    reply.payload = data;
    // The 60 bytes are the ID, the length and 58 of the 100 data bytes, so the status word at 98
    // and 99 never arrives.
    reply.delivered = 60;
    device->QueueHidReply(reply);
    EXPECT_EQ(SendApdu({0x80, 0xB0, 0x00, 0x00, 0x62}), -1);
    EXPECT_EQ(LinkReason_Last(), LinkReason::kMalformed);
}

// Every failure after the lock is taken still releases it.
TEST_F(HidLink, LockIsReleasedOnEveryPath) {
    struct Case {
        const char* name;
        // A plain function pointer, so the lambdas in the table cannot capture anything and get
        // the device as their argument.
        void (*arrange)(FakeDevice&);
        int result;
    };
    const Case cases[] = {
        {"success", [](FakeDevice& d) { d.QueueHid({0x90, 0x00}); }, 0},
        {"send refused", [](FakeDevice& d) { d.sendFails = true; }, -1},
        {"read failed", [](FakeDevice& d) { d.QueueHidFailure(); }, -1},
        {"not ready, then failed", [](FakeDevice& d) { d.QueueHidNotReady(3); d.QueueHidFailure(); }, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The cases share one device. A send failure left switched on, or a reply left in the
        // queue, would decide the result of the next case.
        device->sendFails = false;
        device->hidReplies.clear();
        fake.ClearCalls();
        c.arrange(*device);
        EXPECT_EQ(SendApdu({0x80, 0xCA, 0x07, 0x00, 0x01}), c.result);
        // One wait even where the read is repeated: the lock is kept across the repeats instead of
        // being taken again for each read.
        EXPECT_EQ(fake.CallsOf(FakeCall::kLockWait).size(), 1u);
        ExpectLockBalanced();
        // The lock is held exactly while the report goes out and the answer comes back.
        ASSERT_FALSE(fake.calls.empty());
        EXPECT_EQ(fake.calls.front().kind, FakeCall::kLockWait);
        EXPECT_EQ(fake.calls.back().kind, FakeCall::kLockRelease);
    }
}

TEST_F(HidLink, NoExchangeWithoutALockOrWhenTheWaitFails) {
    // Kept so that the second part can put the real lock back and fail on the wait alone.
    const LockHandle lock = slot.lock;
    slot.lock = kNoLock;
    // Without a lock the call must fail before anything is sent, rather than go ahead unprotected.
    EXPECT_EQ(SendApdu({0x80, 0xCA, 0x07, 0x00, 0x01}), -1);
    EXPECT_TRUE(fake.CallsOf(FakeCall::kSend).empty());

    slot.lock = lock;
    fake.lockWaitResult = LockWaitResult::kFailed;
    EXPECT_EQ(SendApdu({0x80, 0xCA, 0x07, 0x00, 0x01}), -1);
    EXPECT_TRUE(fake.CallsOf(FakeCall::kSend).empty());
    EXPECT_TRUE(fake.CallsOf(FakeCall::kLockRelease).empty()) << "a lock not held is not released";

    // An abandoned lock counts as acquired.
    fake.lockWaitResult = LockWaitResult::kAbandoned;
    // Removes the calls of the refused attempts, so the balance check sees only the exchange that
    // follows.
    fake.ClearCalls();
    device->QueueHid({0x90, 0x00});
    EXPECT_EQ(SendApdu({0x80, 0xCA, 0x07, 0x00, 0x01}), 0);
    ExpectLockBalanced();
}

class DriverLink : public ::testing::Test {
protected:
    void SetUp() override {
        device = &fake.AddDevice(kDeviceDriver, "sim:/tmp/x.drv");
        // No lock is created for this slot, unlike in the HID fixture; the driver exchanges have
        // to work without one.
        slot.kind = kDeviceDriver;
        ASSERT_TRUE(Platform().openPath(device->path.c_str(), 1, &slot.handle));
        fake.ClearCalls();
    }
    int SendApdu() {
        const Bytes apdu = {0x80, 0x32, 0xAB, 0x03, 0x01, 0x47};
        length = 255;
        return Link_Apdu(slot, apdu.data(), apdu.size(), response, &length);
    }
    FakePlatform fake;
    FakeDevice* device = nullptr;
    DeviceSlot slot{};
    std::uint8_t response[256] = {};
    std::size_t length = 255;
};

TEST_F(DriverLink, TransferCarriesHeaderAndApdu) {
    // The flag tells whether the driver accepts the request; the bytes are what it hands back.
    device->QueueIoctl(true, {0x01, 0x90, 0x00});
    ASSERT_EQ(SendApdu(), 0);
    EXPECT_EQ(length, 3u);
    const auto ioctls = fake.CallsOf(FakeCall::kIoctl);
    ASSERT_EQ(ioctls.size(), 1u);
    EXPECT_EQ(ioctls[0].code, kIoctlTransfer);
    // An 8-byte header precedes the APDU. Byte 1 is 0 for an APDU, and byte 6 holds its length,
    // here 6.
    EXPECT_EQ(ioctls[0].bytes, (Bytes{0x40, 0, 0, 0, 0, 0, 6, 0, 0x80, 0x32, 0xAB, 0x03, 0x01, 0x47}));
    EXPECT_TRUE(fake.CallsOf(FakeCall::kLockWait).empty()) << "the driver path takes no lock";
}

TEST_F(DriverLink, FallbackReadsUpToTenTimes) {
    struct Case {
        int failedReads;
        int result;
    };
    // Nine failed reads still leave the tenth to succeed; ten use up the limit.
    for (const Case c : {Case{0, 0}, Case{9, 0}, Case{10, -1}}) {
        SCOPED_TRACE(c.failedReads);
        device->ioctlReplies.clear();
        fake.ClearCalls();
        device->QueueIoctl(false);         // transfer refused
        device->QueueIoctl(true);          // write accepted
        for (int i = 0; i < c.failedReads; ++i) device->QueueIoctl(false);
        // Queued for the failing case too, so there the limit on reads ends the exchange while an
        // answer is still waiting.
        device->QueueIoctl(true, {0x90, 0x00});
        EXPECT_EQ(SendApdu(), c.result);

        const auto ioctls = fake.CallsOf(FakeCall::kIoctl);
        ASSERT_GE(ioctls.size(), 3u);
        EXPECT_EQ(ioctls[1].code, kIoctlWrite);
        EXPECT_EQ(ioctls[2].code, kIoctlRead);
        // The read request is a bare header, and its byte 6 carries the caller's capacity of 255
        // instead of a data length.
        EXPECT_EQ(ioctls[2].bytes, (Bytes{0xC0, 0, 0, 0, 0, 0, 255, 0}));
        // The refused transfer and the write make 2, then come the reads: no failures give 2 + 1 =
        // 3, nine give 2 + 10 = 12, and ten also give 12 because the reads stop there.
        EXPECT_EQ(ioctls.size(), 2u + static_cast<std::size_t>(std::min(c.failedReads + 1, 10)));
        if (c.result == 0) {
            EXPECT_EQ(Bytes(response, response + length), (Bytes{0x90, 0x00}));
        }
    }
}

TEST_F(DriverLink, FailedWriteEndsTheExchange) {
    device->QueueIoctl(false);
    device->QueueIoctl(false);
    EXPECT_EQ(SendApdu(), -1);
    // The refused transfer and the refused write. The write is not repeated, and no read follows,
    // since there is no request to answer.
    EXPECT_EQ(fake.CallsOf(FakeCall::kIoctl).size(), 2u);
}

TEST_F(DriverLink, DeviceRequestReadRequestNamesTheRequestKind) {
    device->QueueIoctl(false);
    device->QueueIoctl(true);
    device->QueueIoctl(true, {0x3B});
    length = 255;
    ASSERT_EQ(Link_Request(slot, 2, nullptr, 0, response, &length), 0);
    const auto ioctls = fake.CallsOf(FakeCall::kIoctl);
    ASSERT_EQ(ioctls.size(), 3u);
    // The request value has its own place in header byte 2, so the length counts only the eight
    // filler bytes: 8 here, against 9 in the HID report.
    EXPECT_EQ(ioctls[0].bytes, (Bytes{0x40, 1, 2, 0, 0, 0, 8, 0, 0, 0, 0, 0, 0, 0, 0, 0}));
    // The read repeats the kind in byte 1 but not the request value, so byte 2 is 0.
    EXPECT_EQ(ioctls[2].bytes, (Bytes{0xC0, 1, 0, 0, 0, 0, 255, 0}));
}

TEST_F(DriverLink, DriverClaimingMoreThanTheCapacityFails) {
    // 40 bytes against a capacity of 16. On the direct transfer this is a failure, not a cut
    // answer.
    device->QueueIoctl(true, Bytes(40, 0x11));
    const Bytes apdu = {0x80, 0x32, 0xAB, 0x03, 0x00};
    length = 16;
    EXPECT_EQ(Link_Apdu(slot, apdu.data(), apdu.size(), response, &length), -1);
}

TEST_F(DriverLink, FallbackReadNeverExceedsTheCallerCapacity) {
    device->QueueIoctl(false);
    device->QueueIoctl(true);
    // Here too the driver has more than fits, but on the fallback read the call succeeds with
    // length 16 and leaves the next byte alone.
    device->QueueIoctl(true, Bytes(100, 0x22));
    const Bytes apdu = {0x80, 0x32, 0xAB, 0x03, 0x00};
    length = 16;
    ASSERT_EQ(Link_Apdu(slot, apdu.data(), apdu.size(), response, &length), 0);
    EXPECT_EQ(length, 16u);
    EXPECT_EQ(response[16], 0);
}

} // namespace
} // namespace vorn
