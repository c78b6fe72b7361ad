// The card programs: the checks every request passes, the data areas and
// their locks, the key-pair slots, the timer and the clock.
#include <gtest/gtest.h>

#include "sim_test_util.h"

namespace vorn::sim::test {
namespace {

TEST(SimPrograms, EveryRequestIsCheckedBeforeItRuns) {
    auto unverified = MakeSim({});
    EXPECT_EQ(Call(*unverified, kAb03, 71).status, 0x83);
    EXPECT_EQ(Call(*unverified, kAb03, 70).status, 0x83);

    auto sim = MakeVerifiedSim();
    struct Case {
        const char* what;
        std::uint16_t program;
        std::uint8_t command;
        std::uint32_t access;
        std::uint8_t status;
    } cases[] = {
        {"serial with the access value", kAb03, 71, kRequestAccessValue, 0x00},
        {"serial with zero", kAb03, 71, 0, 0x82},
        {"area 1 size with zero", kAb03, 70, 0, 0x00},
        {"area 1 size with the access value", kAb03, 70, kRequestAccessValue, 0x82},
        {"area 2 size with the access value", kAb03, 54, kRequestAccessValue, 0x82},
        {"TEA at ab05", kAb05, 1, kRequestAccessValue, 0x81},
        {"timer at ab03", kAb03, 21, kRequestAccessValue, 0x81},
        {"command 99", kAb01, 99, kRequestAccessValue, 0x81},
    };
    for (const Case& c : cases) {
        const Reply reply = Call(*sim, c.program, c.command, {}, {}, c.access);
        EXPECT_EQ(reply.sw, 0x9000) << c.what;
        EXPECT_EQ(reply.programStatus, 0) << c.what;
        EXPECT_EQ(reply.status, c.status) << c.what;
    }

    // Records whose lengths disagree, and input too short for any record.
    Bytes record = Record(71, kRequestAccessValue, {}, {});
    record[5] = 10;
    EXPECT_EQ(DataOf(SendApdu(*sim, ExecuteApdu(kAb03, record)))[1], 0x02);
    record = Record(71, kRequestAccessValue, {}, {1, 2});
    record[14] = 3;
    EXPECT_EQ(DataOf(SendApdu(*sim, ExecuteApdu(kAb03, record)))[1], 0x02);
    EXPECT_EQ(SendApdu(*sim, {0x80, 0x32, 0xAB, 0x03, 0x03, 0x47, 0, 0}), (Bytes{0x01, 0x90, 0x00}))
        << "program status byte 1, no output";
}

TEST(SimPrograms, AreasReadWriteWithinTheirSizes) {
    SimConfig config;
    config.area1Size = 64;
    config.area2Size = 300;
    auto sim = MakeVerifiedSim(config);
    EXPECT_EQ(Call(*sim, kAb03, 70).data, (Bytes{64, 0}));
    EXPECT_EQ(Call(*sim, kAb03, 54).data, (Bytes{0x2C, 0x01}));

    ASSERT_EQ(Call(*sim, kAb03, 52, {0x2A, 0x01}, {1, 2}).status, 0) << "the last two bytes of area 2";
    EXPECT_EQ(Call(*sim, kAb03, 53, {0x28, 0x01, 4}).data, (Bytes{0, 0, 1, 2}));
    ASSERT_EQ(Call(*sim, kAb03, 50, {0x00, 0x00}, {9, 8, 7}).status, 0);
    EXPECT_EQ(Call(*sim, kAb03, 51, {0x00, 0x00, 3}).data, (Bytes{9, 8, 7}));
    EXPECT_EQ(Call(*sim, kAb03, 53, {0x00, 0x00, 0}).status, 0) << "reading nothing";

    struct Bad {
        const char* what;
        std::uint8_t command;
        Bytes params;
        Bytes data;
        std::uint8_t code;
    } bad[] = {
        {"write past area 1", 50, {62, 0}, {1, 2, 3}, 0x03},
        {"write at its size", 50, {64, 0}, {1}, 0x03},
        {"read past area 2", 53, {0x2A, 0x01, 3}, {}, 0x03},
        {"read of 245 bytes", 53, {0, 0, 245}, {}, 0x03},
        {"read with data", 51, {0, 0, 1}, {7}, 0x04},
        {"size with data", 70, {}, {1}, 0x04},
        {"lock code of 3 bytes", 78, {}, {1, 2, 3}, 0x04},
    };
    for (const Bad& b : bad) {
        const Reply reply = Call(*sim, kAb03, b.command, b.params, b.data);
        EXPECT_EQ(reply.status, 0x80) << b.what << ": area commands refuse in the extended form";
        EXPECT_EQ(reply.Code(), b.code) << b.what;
    }
    EXPECT_EQ(sim->State().area1.bytes[62], 0) << "a refused write changes nothing";
}

TEST(SimPrograms, LockedAreasRefuseWritesWith84AndNeedTheirCodeToUnlock) {
    auto sim = MakeVerifiedSim();
    struct Area {
        std::uint8_t write, read, lock, unlock;
        std::uint32_t code;
    } areas[] = {{50, 51, 78, 79, kArea1LockCode}, {52, 53, 55, 56, kArea2LockCode}};
    for (const Area& a : areas) {
        ASSERT_EQ(Call(*sim, kAb03, a.write, {0, 0}, {0x11, 0x22}).status, 0);
        ASSERT_EQ(Call(*sim, kAb03, a.lock, {}, Le32Bytes(a.code)).status, 0);
        EXPECT_EQ(Call(*sim, kAb03, a.lock, {}, Le32Bytes(a.code)).status, 0) << "locking again with its code";
        const Reply refused = Call(*sim, kAb03, a.write, {0, 0}, {0x33});
        EXPECT_EQ(refused.status, 0x80);
        EXPECT_EQ(refused.Code(), 0x84);
        EXPECT_EQ(Call(*sim, kAb03, a.read, {0, 0, 2}).data, (Bytes{0x11, 0x22})) << "reads still work";
        EXPECT_EQ(Call(*sim, kAb03, a.unlock, {}, Le32Bytes(a.code ^ 1)).Code(), 0x85);
        EXPECT_EQ(Call(*sim, kAb03, a.lock, {}, Le32Bytes(a.code ^ 1)).Code(), 0x85);
        sim->PowerCycle();
        SendApdu(*sim, VerifyApdu(AccessCodeBytes()));
        EXPECT_EQ(Call(*sim, kAb03, a.write, {0, 0}, {0x33}).Code(), 0x84) << "the lock survives a power cycle";
        ASSERT_EQ(Call(*sim, kAb03, a.unlock, {}, Le32Bytes(a.code)).status, 0);
        EXPECT_EQ(Call(*sim, kAb03, a.unlock, {}, Le32Bytes(0)).status, 0) << "unlocking an unlocked area";
        EXPECT_EQ(Call(*sim, kAb03, a.write, {0, 0}, {0x33}).status, 0);
    }
    EXPECT_FALSE(sim->State().area1.lock.locked);
    EXPECT_EQ(sim->State().area2.bytes[0], 0x33);
}

TEST(SimPrograms, LockedKeyPairSlotsRefusePiecesWith84) {
    auto sim = MakeVerifiedSim();
    const Bytes code = Le32Bytes(kRsaLockCode);
    ASSERT_EQ(Call(*sim, kAb03, 76, {1}, code).status, 0);
    const Reply refused = Call(*sim, kAb03, 74, {1, 0, 0, 0x4A, 0x01}, Bytes(200, 1));
    EXPECT_EQ(refused.status, 0x84) << "slot refusals use the plain form";
    EXPECT_EQ(Call(*sim, kAb03, 75, {1, 0, 0, 0x88, 0}, Bytes(136, 1)).status, 0x84);
    EXPECT_EQ(Call(*sim, kAb03, 74, {0, 0, 0, 0x4A, 0x01}, Bytes(200, 1)).status, 0) << "other slots are free";
    EXPECT_EQ(Call(*sim, kAb03, 77, {1}, Le32Bytes(kRsaLockCode + 1)).status, 0x85);
    ASSERT_EQ(Call(*sim, kAb03, 77, {1}, code).status, 0);
    EXPECT_EQ(Call(*sim, kAb03, 74, {1, 0, 0, 0x4A, 0x01}, Bytes(200, 1)).status, 0);

    struct Bad {
        const char* what;
        std::uint8_t command;
        Bytes params;
        Bytes data;
        std::uint8_t status;
    } bad[] = {
        {"slot 3", 74, {3, 0, 0, 0x4A, 0x01}, Bytes(10, 1), 0x05},
        {"lock slot 3", 76, {3}, code, 0x05},
        {"piece past the whole", 74, {0, 0x40, 0x01, 0x4A, 0x01}, Bytes(11, 1), 0x11},
        {"whole length 331", 74, {0, 0, 0, 0x4B, 0x01}, Bytes(10, 1), 0x11},
        {"public whole 245", 75, {0, 0, 0, 0xF5, 0x00}, Bytes(10, 1), 0x11},
        {"empty piece", 75, {0, 0, 0, 0x88, 0x00}, {}, 0x04},
        {"public key of an empty slot", 30, {}, {2}, 0x12},
        {"public key of slot 3", 30, {}, {3}, 0x05},
    };
    for (const Bad& b : bad) EXPECT_EQ(Call(*sim, kAb03, b.command, b.params, b.data).status, b.status) << b.what;
}

TEST(SimPrograms, TimerCountsTicksOf27MicrosecondsWhileRunning) {
    ManualClock clock;
    auto sim = MakeVerifiedSim({}, &clock);
    const auto count = [&] {
        const Reply reply = Call(*sim, kAb05, 21);
        EXPECT_EQ(reply.status, 0);
        return reply.data;
    };
    ASSERT_EQ(Call(*sim, kAb05, 20, {}, Bytes(5, 0)).status, 0);
    EXPECT_EQ(count(), Le32Bytes(0));
    ASSERT_EQ(Call(*sim, kAb05, 22).status, 0);
    clock.nanoseconds += 27'000'000; // 27 ms: 10000 counts, shown as 27.000000 ms
    EXPECT_EQ(count(), Le32Bytes(10000));
    ASSERT_EQ(Call(*sim, kAb05, 23).status, 0);
    clock.nanoseconds += 1'000'000'000;
    EXPECT_EQ(count(), Le32Bytes(10000)) << "stopped";
    ASSERT_EQ(Call(*sim, kAb05, 22).status, 0);
    clock.nanoseconds += 2'700;
    EXPECT_EQ(count(), Le32Bytes(10001)) << "starting again goes on from the count";
    ASSERT_EQ(Call(*sim, kAb05, 20, {}, Bytes(5, 0)).status, 0);
    EXPECT_EQ(count(), Le32Bytes(0));
    EXPECT_EQ(Call(*sim, kAb05, 20, {}, Bytes(4, 0)).status, 0x04);
    EXPECT_EQ(Call(*sim, kAb05, 20, {}, {0, 0, 0, 0, 1}).status, 0x03);
    EXPECT_EQ(Call(*sim, kAb05, 22, {}, {1}).status, 0x04);
}

TEST(SimPrograms, ClockSerialAndKeyLengths) {
    ManualClock clock;
    clock.seconds = 0x65000000;
    auto sim = MakeVerifiedSim({}, &clock);
    EXPECT_EQ(Call(*sim, kAb03, 73).data, Le32Bytes(0x65000000));
    const std::uint32_t serial = sim->State().serial;
    EXPECT_GT(serial, 0u);
    EXPECT_LE(serial, 0x7FFFFFFFu);
    EXPECT_EQ(Call(*sim, kAb03, 71).data, Le32Bytes(serial));
    struct Key {
        std::uint16_t program;
        std::uint8_t command;
        std::size_t length;
    } keys[] = {{kAb03, 3, 16}, {kAb03, 5, 16}, {kAb01, 17, 25}};
    for (const Key& k : keys) {
        EXPECT_EQ(Call(*sim, k.program, k.command, {}, Bytes(k.length - 1, 1)).status, 0x04) << int(k.command);
        EXPECT_EQ(Call(*sim, k.program, k.command, {}, Bytes(k.length, 1)).status, 0x00) << int(k.command);
    }
    EXPECT_EQ(sim->State().hmacKey[24], 1);
    EXPECT_EQ(Call(*sim, kAb03, 1, {}, Bytes(7, 0)).status, 0x04) << "TEA blocks are 8 bytes";
}

} // namespace
} // namespace vorn::sim::test
