// The dongle's services over the simulator: true results, the requests they
// make, and the refusals that must send nothing.
#include <gtest/gtest.h>

#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <cstring>
#include <ctime>
#include <vector>

#include "recording_platform.h"

namespace vorn {
namespace {

using testing::FirstDongle;
using testing::RecordingSim;
using Bytes = std::vector<std::uint8_t>;

// One dongle with the default configuration, and a record that starts after its session was set
// up. device stays valid until r clears the list in its destructor.
class Services : public ::testing::Test {
protected:
    void SetUp() override {
        r.sim.AddDongle(config);
        device = &FirstDongle();
        r.Clear();
    }
    // Gives the card's own state, so a test can compare what the API returned with what is really
    // stored.
    sim::Simulator& Sim() { return r.sim.Dongle(0); }

    sim::SimConfig config;
    RecordingSim r;
    DongleDevice* device = nullptr;
};

TEST_F(Services, DeviceInformation) {
    std::int32_t serial = 0;
    ASSERT_EQ(Dongle_GetSerialNo(*device, &serial), 1);
    EXPECT_EQ(static_cast<std::uint32_t>(serial), Sim().State().serial);

    std::uint8_t gusn[8] = {};
    // Opening the session before clearing means that an empty record afterwards speaks for the
    // GUSN call alone.
    ASSERT_EQ(Dongle_Open(*device), 1);
    r.Clear();
    ASSERT_EQ(Dongle_GetGUSN(*device, gusn), 1);
    EXPECT_EQ(0, std::memcmp(gusn, Sim().State().gusn.data(), 8));
    EXPECT_TRUE(r.requests.empty()) << "the GUSN is no program request";

    std::int16_t size1 = 0;
    std::int16_t size2 = 0;
    std::int16_t size3 = 0;
    ASSERT_EQ(Dongle_GetMemSize(*device, 0, &size1), 1);
    ASSERT_EQ(Dongle_GetMemSize(*device, 1, &size2), 1);
    ASSERT_EQ(Dongle_GetMemSize(*device, 2, &size3), 1);
    EXPECT_EQ(size1, 256);
    EXPECT_EQ(size2, 1024);
    EXPECT_EQ(size3, 1024) << "every nonzero selector is area 2";
    // Area 1 and area 2 have separate size commands, 70 and 54. The selectors 1 and 2 both lead to
    // 54.
    EXPECT_EQ(r.Commands(), (Bytes{70, 54, 54}));
    for (const auto& request : r.requests) {
        EXPECT_EQ(Bytes(request.bytes.begin() + 1, request.bytes.begin() + 5), Bytes(4, 0));
    }

    std::uint8_t clock[8] = {};
    // In: the capacity of clock. Out: the number of bytes delivered, of which the first four are
    // used here.
    std::size_t length = sizeof clock;
    // Host time is taken on both sides of the call, so the dongle's seconds must fall between the
    // two readings however long the call takes.
    const std::time_t before = std::time(nullptr);
    ASSERT_EQ(Dongle_GetRtcTime(*device, clock, &length), 1);
    const std::time_t after = std::time(nullptr);
    ASSERT_GE(length, 4u);
    const std::uint32_t seconds = GetLe32(clock);
    EXPECT_GE(seconds, static_cast<std::uint32_t>(before));
    EXPECT_LE(seconds, static_cast<std::uint32_t>(after));
}

TEST_F(Services, LedAndTimer) {
    ASSERT_EQ(Dongle_LedBlink(*device, 0x105), 1);
    EXPECT_TRUE(Sim().Led().blinking);
    EXPECT_EQ(Sim().Led().argument, 5) << "only the low byte is sent";
    ASSERT_EQ(Dongle_LedOff(*device), 1);
    EXPECT_FALSE(Sim().Led().blinking);

    ASSERT_EQ(Dongle_SetTimer(*device), 1);
    ASSERT_EQ(Dongle_StartTimer(*device, 1), 1);
    ASSERT_EQ(Dongle_StopTimer(*device, 2), 1);
    std::uint32_t first = 0;
    std::uint32_t second = 0;
    // Both reads come after the stop, so equal values do not depend on how fast the test runs.
    ASSERT_EQ(Dongle_GetTimer(*device, &first), 1);
    ASSERT_EQ(Dongle_GetTimer(*device, &second), 1);
    EXPECT_EQ(first, second) << "a stopped timer does not move";
    // The record has not been cleared since SetUp, so the absence of any entry for the two LED
    // calls shows that they are not sent as card-program requests.
    EXPECT_EQ(r.Commands(), (Bytes{20, 22, 23, 21, 21}));
    EXPECT_EQ(r.requests[0].data(), Bytes(5, 0));
    // 15 header bytes plus 5 data bytes.
    EXPECT_EQ(r.requests[0].bytes.size(), 20u);
}

TEST_F(Services, AreasReadWriteAndClamp) {
    Bytes data(200);
    for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<std::uint8_t>(i * 7);
    // 700 + 200 = 900 stays below the 1024 bytes of area 2, so nothing is clamped here.
    ASSERT_EQ(Dongle_WriteMemory(*device, 1, 700, 200, data.data()), 1);
    EXPECT_EQ(Bytes(Sim().State().area2.bytes.begin() + 700, Sim().State().area2.bytes.begin() + 900), data);
    std::uint8_t back[200] = {};
    r.Clear();
    ASSERT_EQ(Dongle_ReadMemory(*device, 1, 700, 200, back), 1);
    EXPECT_EQ(Bytes(back, back + 200), data);
    EXPECT_EQ(r.Commands(), (Bytes{54, 53})) << "area 2's size is asked first";

    r.Clear();
    // 250 + 10 = 260 passes the end at 256, so 6 bytes are written and the call still returns 1:
    // success does not mean that everything was stored. The single request also shows that the
    // known size of area 1 is not asked for again.
    ASSERT_EQ(Dongle_WriteMemory(*device, 0, 250, 10, data.data()), 1);
    ASSERT_EQ(r.requests.size(), 1u);
    EXPECT_EQ(r.requests[0].dataLength(), 6) << "clamped to the end of area 1";
    EXPECT_EQ(Bytes(Sim().State().area1.bytes.begin() + 250, Sim().State().area1.bytes.end()),
              Bytes(data.begin(), data.begin() + 6));
}

TEST_F(Services, AreaRefusalsSendNothing) {
    std::uint8_t buffer[300] = {};
    struct Case {
        const char* name;
        std::uint16_t area;
        std::int16_t offset, length;
        // Put into device->areaSize before the call; -1 means the size is not known. The memory
        // calls refuse an unknown area 1 size, while the field calls ask the dongle for it.
        std::int16_t areaSize;
    };
    const Case cases[] = {
        {"offset at the end", 0, 256, 1, 256},
        {"negative offset", 0, -1, 4, 256},
        {"negative length", 0, 0, -4, 256},
        {"area 1 size unknown", 0, 0, 4, -1},
        {"read longer than one response", 1, 0, 300, 256},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        device->areaSize = c.areaSize;
        r.Clear();
        // A value other than 0, so that the check below proves the refusal itself reset lastError.
        device->lastError = -1;
        EXPECT_EQ(Dongle_ReadMemory(*device, c.area, c.offset, c.length, buffer), 0);
        EXPECT_EQ(device->lastError, 0);
        // Area 2 is left out because its size is queried from the dongle, which leaves a request
        // in the record even when the read is refused.
        if (c.area == 0) {
            EXPECT_TRUE(r.requests.empty());
        }
    }
    device->areaSize = 256;
    r.Clear();
    // One byte too many: with the 15-byte header the record would be 251 bytes, and 250 is the
    // longest one that goes out.
    const Bytes big(236, 1);
    EXPECT_EQ(Dongle_WriteMemory(*device, 1, 0, 236, big.data()), 0);
    EXPECT_EQ(device->lastError, -51);
    EXPECT_EQ(r.Commands(), (Bytes{54})) << "only the size query went out";
}

TEST_F(Services, LocksRefuseWritesWithMinus9) {
    const std::uint8_t bytes[4] = {1, 2, 3, 4};
    ASSERT_EQ(Dongle_LockMemory(*device, 0, 1, 0x1234), 1);
    EXPECT_TRUE(Sim().State().area1.lock.locked);
    EXPECT_EQ(Dongle_WriteMemory(*device, 0, 0, 4, bytes), 0);
    EXPECT_EQ(device->lastError, kApiErrLocked);
    // A wrong code fails and leaves the lock in place, so the right code still works two lines
    // below.
    EXPECT_EQ(Dongle_LockMemory(*device, 0, 2, 0x9999), 0) << "only the locking code unlocks";
    EXPECT_TRUE(Sim().State().area1.lock.locked);
    ASSERT_EQ(Dongle_LockMemory(*device, 0, 2, 0x1234), 1);
    EXPECT_EQ(Dongle_WriteMemory(*device, 0, 0, 4, bytes), 1);

    r.Clear();
    ASSERT_EQ(Dongle_LockMemory(*device, 1, 1, 7), 1);
    // 0 unlocks just as 2 did above; the lock command is 55 and the unlock command 56.
    ASSERT_EQ(Dongle_LockMemory(*device, 1, 0, 7), 1);
    EXPECT_EQ(r.Commands(), (Bytes{55, 56}));
    // The code travels as four bytes, lowest first, so 7 becomes 7, 0, 0, 0.
    EXPECT_EQ(r.requests[0].data(), (Bytes{7, 0, 0, 0}));
}

// One chunking case: count is in 4-byte fields, areaSize and the expected writes are in bytes.
struct FieldCase {
    std::int16_t count;
    std::uint16_t areaSize;
    std::vector<std::pair<int, int>> writes; // offset, length
};

class Fields : public ::testing::TestWithParam<FieldCase> {};

TEST_P(Fields, WritesInChunksOf128AndReadsThemBack) {
    const FieldCase& c = GetParam();
    RecordingSim r;
    sim::SimConfig config;
    config.area1Size = c.areaSize;
    config.area1SizeGiven = true;
    r.sim.AddDongle(config);
    DongleDevice& device = FirstDongle();
    // The size is known from creation, so no size query mixes with the writes and every recorded
    // request must be command 50.
    ASSERT_EQ(device.areaSize, c.areaSize);
    std::vector<std::uint32_t> values(static_cast<std::size_t>(c.count));
    // Gives each field its own value, so swapped or misplaced chunks are noticed on reading back.
    for (std::size_t i = 0; i < values.size(); ++i) values[i] = 0x01020304u * static_cast<std::uint32_t>(i + 1);
    r.Clear();
    ASSERT_EQ(Dongle_WriteFields(device, c.count, values.data()), 1);
    std::vector<std::pair<int, int>> writes;
    for (const auto& request : r.requests) {
        ASSERT_EQ(request.command(), 50);
        // The offset is split into two parameter bytes, low byte first.
        writes.emplace_back(request.param(0) | request.param(1) << 8, request.dataLength());
    }
    EXPECT_EQ(writes, c.writes);

    // Starts as zeros so that fields the read does not reach can be told from those it fills.
    std::vector<std::uint32_t> back(values.size(), 0);
    ASSERT_EQ(Dongle_ReadFields(device, c.count, back.data()), 1);
    // Fields that fit the area: with 40 fields and 100 bytes, 100 / 4 = 25 are stored and the
    // entries 25 to 39 must stay zero.
    const std::size_t stored = std::min<std::size_t>(values.size(), c.areaSize / 4);
    for (std::size_t i = 0; i < stored; ++i) EXPECT_EQ(back[i], values[i]) << i;
    for (std::size_t i = stored; i < back.size(); ++i) EXPECT_EQ(back[i], 0u) << "beyond the area: untouched";
    // Little-endian in the area.
    EXPECT_EQ(r.sim.Dongle(0).State().area1.bytes[0], 0x04);
}

// 15 fields are 60 bytes, one chunk. 40 fields are 160 bytes, split into 128 and 32. 64 fields
// fill 256 bytes in two full chunks with no empty third. The last case has 160 bytes for an area
// of 100, so a single clamped chunk remains.
INSTANTIATE_TEST_SUITE_P(Chunking, Fields,
                         ::testing::Values(FieldCase{15, 256, {{0, 60}}},
                                           FieldCase{40, 256, {{0, 128}, {128, 32}}},
                                           FieldCase{64, 256, {{0, 128}, {128, 128}}},
                                           FieldCase{40, 100, {{0, 100}}}));

TEST(FieldsTinyArea, AreaOfThreeBytesRefusesWithZero) {
    RecordingSim r;
    sim::SimConfig config;
    config.area1Size = 3;
    config.area1SizeGiven = true;
    r.sim.AddDongle(config);
    DongleDevice& device = FirstDongle();
    r.Clear();
    std::uint32_t values[4] = {};
    // Not even one 4-byte field fits into 3 bytes. This is a refusal with nothing sent, not a
    // success that stored zero fields.
    EXPECT_EQ(Dongle_WriteFields(device, 4, values), 0);
    EXPECT_EQ(device.lastError, 0);
    EXPECT_TRUE(r.requests.empty());
}

TEST_F(Services, FieldsAskTheSizeOnceWhenItIsUnknown) {
    device->areaSize = -1;
    std::uint32_t values[2] = {5, 6};
    ASSERT_EQ(Dongle_WriteFields(*device, 2, values), 1);
    ASSERT_EQ(Dongle_ReadFields(*device, 2, values), 1);
    // The first call asks for the size with command 70 and stores it in the device, so the read
    // goes straight to command 51.
    EXPECT_EQ(r.Commands(), (Bytes{70, 50, 51}));
    EXPECT_EQ(device->areaSize, 256);
}

TEST_F(Services, TeaKnownAnswerAndRoundTrip) {
    std::uint8_t key[16] = {};
    ASSERT_EQ(Dongle_Tea(*device, kTeaWriteKey, key), 1);
    EXPECT_EQ(r.requests.back().dataLength(), 16);
    EXPECT_EQ(Bytes(key, key + 16), Bytes(16, 0)) << "writing the key leaves the caller's bytes";
    std::uint8_t block[8] = {};
    // Encrypting and decrypting replace the block in place, unlike writing the key, which just
    // reads the caller's buffer.
    ASSERT_EQ(Dongle_Tea(*device, kTeaEncrypt, block), 1);
    EXPECT_EQ(GetLe32(block), 0x41EA3A0Au);
    EXPECT_EQ(GetLe32(block + 4), 0x94BAA940u);
    ASSERT_EQ(Dongle_Tea(*device, kTeaDecrypt, block), 1);
    EXPECT_EQ(Bytes(block, block + 8), Bytes(8, 0));
}

TEST_F(Services, HmacSha1MatchesAnIndependentComputation) {
    // The 25-byte-key case of the HMAC-SHA1 test vectors.
    std::uint8_t key[25];
    for (int i = 0; i < 25; ++i) key[i] = static_cast<std::uint8_t>(i + 1);
    const Bytes text(50, 0xCD);
    ASSERT_EQ(Dongle_WriteHmacKey(*device, key), 1);
    // 15 header bytes plus the 25 key bytes.
    EXPECT_EQ(r.requests.back().bytes.size(), 40u);
    EXPECT_EQ(r.requests.back().applet, "ab01");
    // One byte more than the digest, because a zero is written behind the bytes that are
    // delivered.
    std::uint8_t digest[21];
    std::int16_t length = 20;
    ASSERT_EQ(Dongle_HmacSha1(*device, text.data(), static_cast<std::int16_t>(text.size()), digest, &length), 1);
    ASSERT_EQ(length, 20);
    const Bytes expected = {0x4c, 0x90, 0x07, 0xf4, 0x02, 0x62, 0x50, 0xc6, 0xbc, 0x84,
                            0x14, 0xf9, 0xbf, 0x50, 0xc8, 0x6c, 0x2d, 0x72, 0x35, 0xda};
    EXPECT_EQ(Bytes(digest, digest + 20), expected);

    // With a capacity of 10 the call writes 11 bytes: ten of the digest and a zero at index 10.
    // The 0xEE fill proves that this zero was written. Callers must provide capacity + 1 bytes and
    // must not take the returned length as the number of bytes copied.
    std::uint8_t small[11];
    std::memset(small, 0xEE, sizeof small);
    length = 10;
    ASSERT_EQ(Dongle_HmacSha1(*device, text.data(), 50, small, &length), 1);
    EXPECT_EQ(length, 20) << "the digest length, though only 10 bytes fit";
    EXPECT_EQ(Bytes(small, small + 10), Bytes(expected.begin(), expected.begin() + 10));
    EXPECT_EQ(small[10], 0);

    length = 20;
    // A null text is accepted with length 0, and the request is then the bare 15-byte header.
    ASSERT_EQ(Dongle_HmacSha1(*device, nullptr, 0, digest, &length), 1);
    EXPECT_EQ(r.requests.back().bytes.size(), 15u);
    unsigned int openSslLength = 0;
    std::uint8_t reference[20];
    HMAC(EVP_sha1(), key, 25, nullptr, 0, reference, &openSslLength);
    EXPECT_EQ(Bytes(digest, digest + 20), Bytes(reference, reference + 20));
}

// Reference result from OpenSSL: two-key triple DES in CBC mode with its default padding. For 30
// input bytes the update yields 24 and the final step pads the remaining 6 to one more block, 32
// in all. The 16 spare bytes in out leave room for that block.
Bytes OpenSslTdes(const std::uint8_t key[16], const std::uint8_t iv[8], const Bytes& in, bool encrypt) {
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    Bytes out(in.size() + 16);
    int n = 0;
    int tail = 0;
    EVP_CipherInit_ex(ctx, EVP_des_ede_cbc(), nullptr, key, iv, encrypt ? 1 : 0);
    EVP_CipherUpdate(ctx, out.data(), &n, in.data(), static_cast<int>(in.size()));
    EVP_CipherFinal_ex(ctx, out.data() + n, &tail);
    EVP_CIPHER_CTX_free(ctx);
    out.resize(static_cast<std::size_t>(n + tail));
    return out;
}

TEST_F(Services, TdesMatchesOpenSslAndRoundTrips) {
    std::uint8_t key[16];
    for (int i = 0; i < 16; ++i) key[i] = static_cast<std::uint8_t>(0xA0 + i);
    ASSERT_EQ(Dongle_WriteTdesKey(*device, key), 1);
    EXPECT_EQ(r.requests.back().applet, "ab03");
    // 15 header bytes plus the 16 key bytes.
    EXPECT_EQ(r.requests.back().bytes.size(), 31u);
    const std::uint8_t* iv = reinterpret_cast<const std::uint8_t*>(kTdesIv);
    const std::string text = "The dongle encrypts this text.";
    const Bytes plain(text.begin(), text.end());

    std::uint8_t cipher[244];
    std::int16_t cipherLength = 0;
    ASSERT_EQ(Dongle_Tdes(*device, kTdesEncrypt, iv, plain.data(), static_cast<std::int16_t>(plain.size()), cipher,
                          &cipherLength),
              1);
    EXPECT_EQ(Bytes(cipher, cipher + cipherLength), OpenSslTdes(key, iv, plain, true));
    // The IV fills the eight parameter bytes of the header and so takes nothing from the room for
    // data.
    EXPECT_EQ(Bytes(r.requests.back().bytes.begin() + 6, r.requests.back().bytes.begin() + 14), Bytes(iv, iv + 8));

    std::uint8_t back[244];
    std::int16_t backLength = 0;
    ASSERT_EQ(Dongle_Tdes(*device, kTdesDecrypt, iv, cipher, cipherLength, back, &backLength), 1);
    EXPECT_EQ(Bytes(back, back + backLength), plain);

    // 235 bytes is the longest text: with the header it makes 250. Its padded result of 240 bytes
    // still fits the 244-byte cipher buffer.
    const Bytes limit(235, 0x61);
    ASSERT_EQ(Dongle_Tdes(*device, kTdesEncrypt, iv, limit.data(), 235, cipher, &cipherLength), 1);
    EXPECT_EQ(r.requests.back().bytes.size(), 250u);
    for (const std::int16_t tooLong : {std::int16_t{236}, std::int16_t{300}, std::int16_t{2047}}) {
        const Bytes text2(static_cast<std::size_t>(tooLong), 0x61);
        r.Clear();
        EXPECT_EQ(Dongle_Tdes(*device, kTdesEncrypt, iv, text2.data(), tooLong, cipher, &cipherLength), 0);
        EXPECT_EQ(device->lastError, -51);
        // Set again on each pass because the call uses it both as capacity and as result.
        std::int16_t digestLength = 20;
        EXPECT_EQ(Dongle_HmacSha1(*device, text2.data(), tooLong, cipher, &digestLength), 0);
        EXPECT_EQ(device->lastError, -51);
        EXPECT_TRUE(r.requests.empty()) << tooLong;
        // The length is refused before anything reaches the dongle, not even a VERIFY.
        EXPECT_EQ(r.verifies, 0);
    }
}

} // namespace
} // namespace vorn
