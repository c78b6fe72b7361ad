// Data area 2 in chunks of at most 200 bytes, clamped to the area's size.
#include <gtest/gtest.h>

#include <vector>

#include "dongle/vorn_dongle.h"
#include "page_stack.h"
#include "pages/sample_wrappers.h"

namespace vorn {
namespace {

using Bytes = std::vector<std::uint8_t>;

class Area2Wrappers : public testing::PageStack {
protected:
    // Plugs in a dongle whose area 2 has the given size; area2SizeGiven marks the size as set on
    // purpose.
    void Plug(std::uint16_t area2Size) {
        sim::SimConfig config;
        config.area2Size = area2Size;
        config.area2SizeGiven = true;
        AddDongle(config);
    }
    // (offset, length) of every chunk request of one command.
    std::vector<std::pair<int, int>> Chunks(std::uint8_t command, bool lengthInParams) const {
        std::vector<std::pair<int, int>> out;
        for (const testing::SentRequest& r : RequestsOf(command)) {
            // A write's length is the length of its data. A read request has no data to count, so
            // its length is taken from the third parameter.
            out.emplace_back(r.offset(), lengthInParams ? r.param(2) : r.dataLength());
        }
        return out;
    }
};

// The step of 7 repeats after 256 bytes, so data taken 200 bytes off does not match and a
// misplaced chunk is noticed.
Bytes Pattern(std::size_t n) {
    Bytes b(n);
    for (std::size_t i = 0; i < n; ++i) b[i] = static_cast<std::uint8_t>(i * 7 + 3);
    return b;
}

TEST_F(Area2Wrappers, WritesAndReadsInChunksOf200) {
    Plug(1000);
    struct Case {
        std::uint16_t length;
        std::vector<std::pair<int, int>> chunks;
    };
    const Case cases[] = {
        {450, {{0, 200}, {200, 200}, {400, 50}}},
        {400, {{0, 200}, {200, 200}}}, // no empty third chunk
        {60, {{0, 60}}},
        {1200, {{0, 200}, {200, 200}, {400, 200}, {600, 200}, {800, 200}}}, // clamped to the area
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.length);
        const Bytes data = Pattern(c.length);
        // The wrappers return the number of bytes moved: 1200 requested from an area of 1000 gives
        // 1000.
        const int moved = std::min<int>(c.length, 1000);
        ClearRecord();
        EXPECT_EQ(Sample_WriteArea2(data.data(), c.length), moved);
        EXPECT_EQ(Chunks(testing::kCmdWriteArea2, false), c.chunks);
        const Bytes& area = Dongle().State().area2.bytes;
        EXPECT_TRUE(std::equal(area.begin(), area.begin() + moved, data.begin()));

        // The fill value shows which bytes the read touched. In the 1200-byte case the last 200
        // must still be 0xEE.
        Bytes read(c.length, 0xEE);
        ClearRecord();
        EXPECT_EQ(Sample_ReadArea2(read.data(), c.length), moved);
        EXPECT_EQ(Chunks(testing::kCmdReadArea2, true), c.chunks);
        EXPECT_TRUE(std::equal(read.begin(), read.begin() + moved, data.begin()));
        EXPECT_TRUE(std::all_of(read.begin() + moved, read.end(), [](std::uint8_t b) { return b == 0xEE; }));
    }
}

TEST_F(Area2Wrappers, ASmallAreaTakesWhatFitsAndSaysHowMuch) {
    Plug(32);
    const Bytes data = Pattern(60);
    // Asking for more than the area holds is no error; the caller learns from the returned 32 that
    // 28 bytes were left out.
    EXPECT_EQ(Sample_WriteArea2(data.data(), 60), 32);
    EXPECT_EQ(Chunks(testing::kCmdWriteArea2, false), (std::vector<std::pair<int, int>>{{0, 32}}));
    EXPECT_EQ(Dongle().State().area2.bytes, Bytes(data.begin(), data.begin() + 32));
}

TEST_F(Area2Wrappers, AFailedChunkEndsTheTransferWithItsCode) {
    Plug(1000);
    const Bytes data = Pattern(450);
    int seen = 0;
    // seen counts write requests alone, because && evaluates ++seen just when the command matches.
    // The second chunk, at offset 200, is the one that fails.
    failWhen = [&seen](const testing::SentRequest& r) { return r.command() == testing::kCmdWriteArea2 && ++seen == 2; };
    const std::int16_t result = Sample_WriteArea2(data.data(), 450);
    EXPECT_LT(result, 0);
    // The wrapper passes on the device's own error code and not the 200 bytes already moved, so a
    // negative result does not mean that area 2 is unchanged.
    EXPECT_EQ(result, FirstDevice()->lastError);
    EXPECT_EQ(Chunks(testing::kCmdWriteArea2, false), (std::vector<std::pair<int, int>>{{0, 200}})); // no third
    const Bytes& area = Dongle().State().area2.bytes;
    EXPECT_TRUE(std::equal(area.begin(), area.begin() + 200, data.begin())); // the first chunk stays written
}

TEST(Area2WrappersWithoutDongle, ReportMinusOne) {
    // The simulator platform is installed without any dongle, so there is no device and each
    // wrapper must return -1.
    testing::SimPlatform sim;
    std::uint8_t bytes[4] = {};
    EXPECT_EQ(Sample_WriteArea2(bytes, 4), -1);
    EXPECT_EQ(Sample_ReadArea2(bytes, 4), -1);
    EXPECT_EQ(Sample_LockArea1(1), -1);
    EXPECT_EQ(Sample_LockArea2(0), -1);
}

} // namespace
} // namespace vorn
