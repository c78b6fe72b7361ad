// The dongle's side of the link, byte for byte: output reports 1 to 20 and
// 0x80, report 1 read back, the driver's I/O controls, the device requests,
// the answer to reset, and the response faults.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>

#include "sim/framing.h"
#include "sim_test_util.h"

namespace vorn::sim::test {
namespace {

const Bytes kStateQuery = {0x80, 0xCA, 0x07, 0x00, 0x01, 0x00};

TEST(SimFraming, EveryApduLengthArrivesInTheReportOfTheTable) {
    auto sim = MakeSim({});
    for (std::size_t n : {5u, 6u, 7u, 14u, 15u, 22u, 62u, 63u, 78u, 79u, 126u, 127u, 238u, 239u, 255u}) {
        // A GET DATA with junk after it: the card sees every byte and answers 6700.
        Bytes apdu(n, 0xEE);
        std::copy_n(kStateQuery.begin(), std::min<std::size_t>(n, kStateQuery.size()), apdu.begin());
        const Bytes response = SendApdu(*sim, apdu);
        EXPECT_EQ(Sw(response), n == 5 || n == 6 ? 0x9000 : 0x6700) << n;
    }
}

TEST(SimFraming, ReportsOfTheWrongSizeOrAnUnknownIdAreRefused) {
    auto sim = MakeSim({});
    struct Case {
        const char* what;
        Bytes report;
    } cases[] = {
        {"ID 20 in 16 bytes", [] { Bytes r(16, 0); r[0] = 20; r[1] = 5; return r; }()},
        {"ID 13 in 80 bytes", [] { Bytes r(80, 0); r[0] = 13; r[1] = 5; return r; }()},
        {"ID 1 in 256 bytes", [] { Bytes r(256, 0); r[0] = 1; r[1] = 5; return r; }()},
        {"ID 21", [] { Bytes r(8, 0); r[0] = 21; r[1] = 5; return r; }()},
        {"length beyond the report", [] { Bytes r(8, 0); r[0] = 20; r[1] = 7; return r; }()},
        {"device request in 64 bytes", [] { Bytes r(64, 0); r[0] = 0x80; r[1] = 9; r[2] = 5; return r; }()},
        {"device request without length", [] { Bytes r(258, 0); r[0] = 0x80; r[2] = 5; return r; }()},
        {"one byte", Bytes{20}},
    };
    for (const Case& c : cases) EXPECT_FALSE(sim->SetFeature(c.report.data(), c.report.size())) << c.what;
    EXPECT_EQ(sim->MessagesReceived(), 0u);
}

TEST(SimFraming, ResponseReportCarriesLengthAndBytesAndIsSharedByEveryRead) {
    auto sim = MakeSim({});
    const Bytes report = ApduReport(kStateQuery);
    ASSERT_EQ(report.size(), 8u);
    ASSERT_TRUE(sim->SetFeature(report.data(), report.size()));
    for (int reader = 0; reader < 2; ++reader) {
        std::uint8_t buffer[258];
        std::memset(buffer, 0xAA, sizeof buffer);
        std::size_t length = 0;
        ASSERT_EQ(sim->GetFeature(1, buffer, sizeof buffer, &length), FeatureRead::kDone);
        ASSERT_EQ(length, 258u);
        EXPECT_EQ(Bytes(buffer, buffer + 5), (Bytes{0x01, 0x03, 0x00, 0x90, 0x00}));
        EXPECT_EQ(std::count(buffer + 5, buffer + 258, 0), 253) << "padding is zero";
    }
    std::uint8_t small[4];
    std::size_t length = 0;
    ASSERT_EQ(sim->GetFeature(1, small, sizeof small, &length), FeatureRead::kDone);
    EXPECT_EQ(length, 4u);
    EXPECT_EQ(sim->GetFeature(2, small, sizeof small, &length), FeatureRead::kFailed) << "only report 1 exists";
}

// Historical bytes of an answer to reset, walked as the client stack does.
Bytes Historical(const Bytes& atr) {
    if (atr.size() < 2 || atr[0] != 0x3B) return {};
    std::size_t at = 1;
    std::uint8_t y = atr[1];
    std::size_t interfaceBytes = 0;
    for (;;) {
        const int count = ((y >> 4) & 1) + ((y >> 5) & 1) + ((y >> 6) & 1);
        interfaceBytes += static_cast<std::size_t>(count);
        at += static_cast<std::size_t>(count);
        if (!(y & 0x80)) break;
        ++at;
        ++interfaceBytes;
        y = atr[at];
    }
    const std::size_t k = atr[1] & 0x0F;
    const std::size_t start = 2 + interfaceBytes;
    if (start + k > atr.size()) return {};
    return Bytes(atr.begin() + static_cast<std::ptrdiff_t>(start), atr.begin() + static_cast<std::ptrdiff_t>(start + k));
}

TEST(SimDeviceRequests, AnswerToResetCarriesVersionWordAndProductCode) {
    struct Case {
        std::uint16_t version;
        std::string product;
    } cases[] = {{0x0230, kProductCode}, {0x0200, "ABCDEFGH"}, {0x0205, "SHORT"}, {0x0230, ""}};
    for (const Case& c : cases) {
        SimConfig config;
        config.cardVersion = c.version;
        config.productCode = c.product;
        auto sim = MakeSim(config);
        const Bytes report = RequestReport(2, {});
        ASSERT_TRUE(sim->SetFeature(report.data(), report.size()));
        const Bytes atr = ReadResponse(*sim);
        EXPECT_EQ(atr, sim->Atr());
        ASSERT_GE(atr.size(), 2u);
        EXPECT_EQ(atr[0], 0x3B);
        const Bytes h = Historical(atr);
        ASSERT_EQ(h.size(), 7 + c.product.size()) << c.product;
        EXPECT_GE(h.size(), 7u);
        EXPECT_LE(h.size(), 15u);
        EXPECT_EQ(h[1] << 8 | h[2], c.version);
        EXPECT_EQ(std::string(h.begin() + 7, h.end()), c.product);
    }
}

TEST(SimDeviceRequests, LedFollowsRequestsFiveAndSixAndFourSevenAreAccepted) {
    auto sim = MakeSim({});
    std::vector<std::string> console;
    sim->SetConsole([&](const std::string& line) { console.push_back(line); });
    struct Step {
        std::uint8_t value;
        Bytes data;
        LedState led;
    } steps[] = {
        {6, {5}, {true, 5}}, {6, {9}, {true, 9}}, {4, {}, {true, 9}}, {7, {0xAA}, {true, 9}}, {5, {}, {false, 0}},
    };
    for (const Step& s : steps) {
        const Bytes report = RequestReport(s.value, s.data);
        ASSERT_TRUE(sim->SetFeature(report.data(), report.size())) << int(s.value);
        EXPECT_TRUE(ReadResponse(*sim).empty()) << "no data, so a capacity of 0 suffices";
        EXPECT_EQ(sim->Led(), s.led) << int(s.value);
    }
    EXPECT_EQ(console.size(), 3u) << "a line per change of the LED";
    const Bytes unknown = RequestReport(9, {});
    EXPECT_FALSE(sim->SetFeature(unknown.data(), unknown.size()));
}

Bytes DriverMessage(bool deviceRequest, std::uint16_t value, const Bytes& data) {
    Bytes m = {0x40, static_cast<std::uint8_t>(deviceRequest ? 1 : 0), static_cast<std::uint8_t>(value),
               static_cast<std::uint8_t>(value >> 8), 0, 0, static_cast<std::uint8_t>(data.size()),
               static_cast<std::uint8_t>(data.size() >> 8)};
    // Sized first: GCC 12 at -O2 reports an insert after a braced list as out of bounds.
    m.resize(8 + data.size());
    std::copy(data.begin(), data.end(), m.begin() + 8);
    return m;
}

TEST(SimDriver, TransferWriteReadAndDeviceInformation) {
    SimConfig config;
    config.kind = DongleKind::kDriver;
    auto sim = MakeSim(config);
    std::uint8_t out[1024];
    std::size_t returned = 0;

    const Bytes transfer = DriverMessage(false, 0, kStateQuery);
    ASSERT_TRUE(sim->IoControl(kIoctlTransfer, transfer.data(), transfer.size(), out, 255, &returned));
    EXPECT_EQ(Bytes(out, out + returned), (Bytes{0x00, 0x90, 0x00}));
    EXPECT_FALSE(sim->IoControl(kIoctlTransfer, transfer.data(), transfer.size(), out, 2, &returned))
        << "a response longer than the output buffer fails the call";

    const Bytes write = DriverMessage(true, 2, Bytes(8, 0));
    const Bytes readRequest = {0xC0, 1, 0, 0, 0, 0, 0xFF, 0};
    ASSERT_TRUE(sim->IoControl(kIoctlWrite, write.data(), write.size(), out, 0, &returned));
    EXPECT_EQ(returned, 0u);
    ASSERT_TRUE(sim->IoControl(kIoctlRead, readRequest.data(), readRequest.size(), out, 255, &returned));
    EXPECT_EQ(Bytes(out, out + returned), sim->Atr());
    EXPECT_FALSE(sim->IoControl(kIoctlRead, readRequest.data(), readRequest.size(), out, 255, &returned))
        << "the read took the pending response";

    ASSERT_TRUE(sim->IoControl(kIoctlGetInfo, nullptr, 0, out, 255, &returned));
    EXPECT_EQ(Bytes(out, out + returned), sim->Atr());

    struct Bad {
        const char* what;
        Bytes input;
    } bad[] = {
        {"wLength disagrees", [] { Bytes m = DriverMessage(false, 0, kStateQuery); m[6] = 9; return m; }()},
        {"read request type", [] { Bytes m = DriverMessage(false, 0, kStateQuery); m[0] = 0xC0; return m; }()},
        {"bRequest 2", [] { Bytes m = DriverMessage(false, 0, kStateQuery); m[1] = 2; return m; }()},
        {"header only half", Bytes{0x40, 0, 0}},
    };
    for (const Bad& b : bad) {
        EXPECT_FALSE(sim->IoControl(kIoctlTransfer, b.input.data(), b.input.size(), out, 255, &returned)) << b.what;
    }
    EXPECT_FALSE(sim->IoControl(0x220000, nullptr, 0, out, 255, &returned));
    const Bytes report = ApduReport(kStateQuery);
    EXPECT_FALSE(sim->SetFeature(report.data(), report.size())) << "a driver dongle has no HID reports";
}

TEST(SimDriver, HidDongleHasNoIoControls) {
    auto sim = MakeSim({});
    std::uint8_t out[255];
    std::size_t returned = 0;
    EXPECT_FALSE(sim->IoControl(kIoctlGetInfo, nullptr, 0, out, sizeof out, &returned));
}

TEST(SimFaults, NotReadyGarbageAndTruncatedResponses) {
    SimConfig config;
    std::string error;
    ASSERT_TRUE(Fault_Parse("notready=3", &config.faults, &error));
    ASSERT_TRUE(Fault_Parse("garbage=2", &config.faults, &error));
    ASSERT_TRUE(Fault_Parse("truncate=3", &config.faults, &error));
    auto sim = MakeSim(config);
    const Bytes report = ApduReport(kStateQuery);
    std::uint8_t buffer[258];
    std::size_t length = 0;
    Bytes responses[3];
    for (Bytes& response : responses) {
        ASSERT_TRUE(sim->SetFeature(report.data(), report.size()));
        for (int i = 0; i < 3; ++i) EXPECT_EQ(sim->GetFeature(1, buffer, sizeof buffer, &length), FeatureRead::kNotReady);
        response = ReadResponse(*sim);
    }
    EXPECT_EQ(responses[0], (Bytes{0x00, 0x90, 0x00}));
    EXPECT_FALSE(responses[1].empty());
    EXPECT_EQ(responses[2], (Bytes{0x00}));
}

TEST(SimFaults, BlockingNotReadyComesFirstAndBlocksEachTime) {
    SimConfig config;
    std::string error;
    ASSERT_TRUE(Fault_Parse("not-ready-block=30,2", &config.faults, &error));
    ASSERT_TRUE(Fault_Parse("notready=1", &config.faults, &error));
    auto sim = MakeSim(config);
    const Bytes report = ApduReport(kStateQuery);
    std::uint8_t buffer[258];
    std::size_t length = 0;
    for (int message = 0; message < 2; ++message) { // the count starts again with each response
        ASSERT_TRUE(sim->SetFeature(report.data(), report.size()));
        for (int i = 0; i < 2; ++i) {
            const auto start = std::chrono::steady_clock::now();
            EXPECT_EQ(sim->GetFeature(1, buffer, sizeof buffer, &length), FeatureRead::kNotReady);
            EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(30)) << "read " << i;
        }
        EXPECT_EQ(sim->GetFeature(1, buffer, sizeof buffer, &length), FeatureRead::kNotReady) << "then notready=1";
        EXPECT_EQ(ReadResponse(*sim), (Bytes{0x00, 0x90, 0x00}));
    }
}

TEST(SimFaults, FaultOptionsParseOrExplain) {
    struct Case {
        const char* spec;
        bool ok;
    } cases[] = {{"notready=2", true}, {"delay=100", true},  {"drop=every", true}, {"drop=3", true},
                 {"garbage=every", true}, {"truncate=1", true}, {"close-after=5", true}, {"drop=0", false},
                 {"drop", false}, {"delay=x", false}, {"explode=1", false}, {"notready=", false},
                 {"not-ready-block=5000", true}, {"not-ready-block=100,3", true},
                 {"not-ready-block=0", false}, {"not-ready-block=600001", false},
                 {"not-ready-block=100,0", false}, {"not-ready-block=,2", false},
                 {"not-ready-block=100,", false}, {"not-ready-block=100,2,3", false}};
    for (const Case& c : cases) {
        FaultPlan plan;
        std::string error;
        EXPECT_EQ(Fault_Parse(c.spec, &plan, &error), c.ok) << c.spec;
        if (std::string(c.spec) == "not-ready-block=100,3") {
            EXPECT_EQ(plan.notReadyBlockMs, 100u);
            EXPECT_EQ(plan.notReadyBlockReads, 3u);
        }
        if (std::string(c.spec) == "not-ready-block=5000") {
            EXPECT_EQ(plan.notReadyBlockReads, 1u);
        }
        if (!c.ok) {
            EXPECT_NE(error.find("close-after"), std::string::npos) << "the error lists the faults";
        }
    }
}

} // namespace
} // namespace vorn::sim::test
