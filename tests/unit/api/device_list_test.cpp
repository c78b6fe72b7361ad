// The device list through the public API: a device the user may not open is
// listed with its reason, and no handle is opened on it.
#include <vorn/vorn.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <optional>
#include <string>

#include "device/device_table.h"
#include "support/fake_platform.h"
#include "vorn_settings.h"

namespace {

using vorn::testing::Bytes;
using vorn::testing::FakeCall;
using vorn::testing::FakeMessage;

// The size is compared first so that std::equal does not read past the end of a short message;
// such a message simply does not match.
bool StartsWith(const Bytes& data, const Bytes& prefix) {
    return data.size() >= prefix.size() && std::equal(prefix.begin(), prefix.end(), data.begin());
}

// A card with the product code given: verified, its programs answer with a
// serial number of 0x01020304.
std::function<std::optional<Bytes>(const FakeMessage&)> CardOf(const char* productCode) {
    // The lambda keeps the pointer, not the text, so productCode must outlive the responder and
    // have at least eight characters. In the answer to reset, the low half of 0x0F announces 15
    // historical bytes: the seven written after it plus the eight of the product code.
    return [productCode](const FakeMessage& m) -> std::optional<Bytes> {
        if (m.deviceRequest) {
            Bytes atr = {0x3B, 0x0F, 0x00, 0x02, 0x30, 0, 0, 0, 0};
            atr.insert(atr.end(), productCode, productCode + 8);
            return atr;
        }
        if (StartsWith(m.data, {0x80, 0xCA, 0x07})) return Bytes{0x00, 0x90, 0x00};
        // The 06 makes the card count as verified already; the trace tests answer 00 at this point
        // to make the first program call log in.
        if (StartsWith(m.data, {0x80, 0xCA, 0x00})) return Bytes{0x06, 0x90, 0x00};
        // Two status bytes of 0, four more bytes, the data length 4, then the serial number low
        // byte first (04 03 02 01 reads as 0x01020304), then the status word 90 00.
        if (StartsWith(m.data, {0x80, 0x32})) return Bytes{0x00, 0x00, 0, 0, 0, 0, 0x04, 0x04, 0x03, 0x02, 0x01, 0x90, 0x00};
        return Bytes{0x90, 0x00};
    };
}

// Counts the open calls recorded for one path since the fake was made or ClearCalls last ran,
// which includes handles closed since; OpenHandleCount tells what is still open.
int OpensOf(const vorn::testing::FakePlatform& fake, const std::string& path) {
    int opens = 0;
    for (const FakeCall& call : fake.CallsOf(FakeCall::kOpen)) opens += call.name == path ? 1 : 0;
    return opens;
}

// A listing looks at the machine once, connects to each dongle once and
// reads its serial number through the connection that read its answer to
// reset; an open looks once more and its session keeps that connection.
// Nothing the listing opened stays open.
TEST(ApiDeviceList, ListingAndOpenConnectOncePerDongle) {
    vorn::testing::FakePlatform fake;
    vorn::DeviceTable_Reset();
    const std::string ours[] = {"sim:/run/vorn-sim/a.hid", "sim:/run/vorn-sim/b.hid"};
    const std::string other = "sim:/run/vorn-sim/other.hid";
    for (const std::string& path : ours) fake.AddDevice(VORN_DEV_HID, path).responder = CardOf(vorn::kProductCode);
    fake.AddDevice(VORN_DEV_HID, other).responder = CardOf("OTHERPRD");
    int listings = 0;
    fake.beforeListing = [&](std::int32_t) { ++listings; };

    vorn_ctx* ctx = vorn_ctx_new(nullptr);
    vorn_dev_list* list = nullptr;
    ASSERT_EQ(vorn_dev_list_new(ctx, &list), VORN_OK);
    EXPECT_EQ(listings, 2); // HID and driver devices, once each
    ASSERT_EQ(vorn_dev_list_count(list), 3u);
    for (std::size_t i = 0; i < 3; ++i) {
        const vorn_dev_info* info = vorn_dev_list_get(list, i);
        std::uint32_t serial = 0;
        // Entries are told apart by path, so the test does not depend on the order of the list.
        // Comparing with a std::string compares the characters, not the pointers.
        const bool isOther = vorn_dev_info_path(info) == other;
        // A dongle with another product code is still one of the three entries, but asking for its
        // serial number is refused.
        EXPECT_EQ(vorn_dev_info_serial(info, &serial), isOther ? VORN_ERR_UNUSABLE : VORN_OK) << i;
        if (!isOther) {
            EXPECT_EQ(serial, 0x01020304u) << i;
        }
    }
    vorn_dev_list_free(&list);
    for (const std::string& path : ours) {
        EXPECT_EQ(OpensOf(fake, path), 1) << path;
        // The answer to reset, the serial number's request and the end of its session.
        EXPECT_EQ(std::count_if(fake.Find(path)->received.begin(), fake.Find(path)->received.end(),
                                [](const FakeMessage& m) { return m.deviceRequest; }),
                  2)
            << path;
    }
    // The foreign dongle is opened once as well, since its product code is known only from its
    // answer to reset.
    EXPECT_EQ(OpensOf(fake, other), 1);
    EXPECT_EQ(fake.OpenHandleCount(), 0);

    // Both counters start again from zero, so that the numbers below belong to vorn_dev_open
    // alone.
    fake.ClearCalls();
    listings = 0;
    vorn_dev* dev = nullptr;
    ASSERT_EQ(vorn_dev_open(ctx, ours[1].c_str(), &dev), VORN_OK);
    EXPECT_EQ(listings, 2);
    // Opening one path still connects to all three dongles once; the handles of the other two are
    // closed again, as the next two checks show.
    for (const std::string& path : {ours[0], ours[1], other}) EXPECT_EQ(OpensOf(fake, path), 1) << path;
    EXPECT_EQ(fake.OpenHandleCount(), 1); // the session's
    EXPECT_EQ(fake.Find(ours[1])->openHandles, 1);
    std::uint32_t serial = 0;
    EXPECT_EQ(vorn_dev_serial(dev, &serial), VORN_OK);
    // Still one open after the serial number was read, so the request went through the session's
    // own handle.
    EXPECT_EQ(OpensOf(fake, ours[1]), 1);
    EXPECT_EQ(vorn_dev_close(&dev), VORN_OK);
    EXPECT_EQ(fake.OpenHandleCount(), 0);
    vorn_ctx_free(&ctx);
}

TEST(ApiDeviceList, UnusableDevicesAreListedWithTheirReason) {
    vorn::testing::FakePlatform fake;
    vorn::DeviceTable_Reset();
    vorn::testing::FakeDevice& denied = fake.AddDevice(VORN_DEV_HID, "/dev/hidraw7", "HID\\VID_0471&PID_485E&REV_0100");
    // The error sits on the listing entry itself: EACCES has to come out as VORN_ERR_PERMISSION,
    // and the text as the start of the reason.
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
    // rfind with position 0 matches only at the start, so the library may append more to the
    // system's text.
    EXPECT_EQ(std::string(vorn_dev_info_reason(info)).rfind("Permission denied", 0), 0u);
    std::uint32_t serial = 0;
    EXPECT_EQ(vorn_dev_info_serial(info, &serial), VORN_ERR_UNUSABLE);
    // The list holds one entry, so index 1 is the first past the end and yields null.
    EXPECT_EQ(vorn_dev_list_get(list, 1), nullptr);
    EXPECT_EQ(vorn_dev_list_note(list, 0), nullptr);
    vorn_dev_list_free(&list);
    EXPECT_EQ(list, nullptr);

    vorn_dev* dev = nullptr;
    // Without a path there is no usable dongle to choose, hence the general error; naming the path
    // brings out why that device cannot be opened.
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
    // Here the argument is a valid pointer to an empty handle, which is refused just like the null
    // objects above.
    EXPECT_EQ(vorn_dev_close(&dev), VORN_ERR_ARGUMENT);
    vorn_ctx_free(nullptr);
    vorn_profile_free(nullptr);
}

} // namespace
