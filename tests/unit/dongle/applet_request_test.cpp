// The request record sent to the card programs, byte for byte.
#include <gtest/gtest.h>

#include <vector>

#include "dongle/applet.h"
#include "vorn_settings.h"

namespace vorn {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Returns just the bytes the encoder reports as written, so a refused request, which reports 0,
// comes back empty.
Bytes Encode(const AppletRequest& request) {
    // Not cleared, so the zero bytes the tests expect must be written by the encoder itself.
    std::uint8_t out[kMaxRequestLength];
    const std::size_t n = AppletRequest_Encode(request, out);
    return Bytes(out, out + n);
}

Bytes AccessBytes() {
    // Lowest byte first; each cast keeps the low 8 bits of the shifted value.
    return {static_cast<std::uint8_t>(kRequestAccessValue), static_cast<std::uint8_t>(kRequestAccessValue >> 8),
            static_cast<std::uint8_t>(kRequestAccessValue >> 16), static_cast<std::uint8_t>(kRequestAccessValue >> 24)};
}

TEST(AppletRequest, SerialNumberAndAreaWriteExamples) {
    const Bytes v = AccessBytes();
    // Byte 5 counts what follows it: eight parameter bytes and the data length byte make 9.
    Bytes serial = {0x47, v[0], v[1], v[2], v[3], 0x09, 0, 0, 0, 0, 0, 0, 0, 0, 0x00};
    EXPECT_EQ(Encode({AppletCommand::GetSerialNo, {}, nullptr, 0}), serial);

    const std::uint8_t data[] = {0xAA, 0xBB, 0xCC};
    AppletRequest write{AppletCommand::WriteArea1, {}, data, 3};
    PutLe16(write.params, 0x0010);
    // Three data bytes raise the count to 9 + 3 = 0x0C, and the offset 0x0010 is stored as 10 00.
    const Bytes expected = {0x32, v[0], v[1], v[2], v[3], 0x0C, 0x10, 0x00, 0, 0, 0, 0, 0, 0, 0x03, 0xAA, 0xBB, 0xCC};
    EXPECT_EQ(Encode(write), expected);
}

TEST(AppletRequest, SizeQueriesCarryNoAccessValue) {
    for (const AppletCommand command : {AppletCommand::GetArea1Size, AppletCommand::GetArea2Size}) {
        const Bytes encoded = Encode({command, {}, nullptr, 0});
        ASSERT_EQ(encoded.size(), 15u);
        // The four bytes stay in place as zeros, so the later fields do not move.
        EXPECT_EQ(Bytes(encoded.begin() + 1, encoded.begin() + 5), Bytes(4, 0));
    }
    const Bytes timer = Encode({AppletCommand::GetTimer, {}, nullptr, 0});
    EXPECT_EQ(Bytes(timer.begin() + 1, timer.begin() + 5), AccessBytes());
}

TEST(AppletRequest, LengthLimitIsCountedInFullWidth) {
    std::vector<std::uint8_t> data(300, 0x5A);
    // 15 fixed bytes + 235 = 250, the longest request accepted; one more data byte is refused.
    EXPECT_EQ(Encode({AppletCommand::TdesEncrypt, {}, data.data(), 235}).size(), 250u);
    EXPECT_TRUE(Encode({AppletCommand::TdesEncrypt, {}, data.data(), 236}).empty());
    // 256 + 20 would wrap to 20 in the one-byte length: it must not slip through.
    EXPECT_TRUE(Encode({AppletCommand::HmacSha1, {}, data.data(), 276}).empty());
}

} // namespace
} // namespace vorn
