// Helpers of the simulator tests: a dongle driven through its HID reports or
// driver I/O controls, built here from the report table rather than from the
// simulator's own code, and applet request records.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <initializer_list>
#include <memory>
#include <string>

#include "sim/simulator.h"
#include "vorn_settings.h"

namespace vorn::sim::test {

// Report ID and size of the smallest output report for an n-byte APDU.
struct Shape {
    std::uint8_t id;
    std::size_t size;
};
inline Shape ShapeFor(std::size_t n) {
    static const struct {
        std::size_t last;
        std::uint8_t id;
        std::size_t size;
    } kTable[] = {{6, 20, 8},     {14, 19, 16},   {22, 18, 24},   {30, 17, 32},   {38, 16, 40},
                  {46, 15, 48},   {54, 14, 56},   {62, 13, 64},   {78, 12, 80},   {94, 11, 96},
                  {110, 10, 112}, {126, 9, 128},  {142, 8, 144},  {158, 7, 160},  {174, 6, 176},
                  {190, 5, 192},  {206, 4, 208},  {222, 3, 224},  {238, 2, 240},  {255, 1, 258}};
    for (const auto& row : kTable) {
        if (n <= row.last) return {row.id, row.size};
    }
    return {0, 0};
}

inline Bytes ApduReport(const Bytes& apdu) {
    if (apdu.size() > 255) {
        ADD_FAILURE() << "an APDU of " << apdu.size() << " bytes does not fit a report";
        return Bytes(8, 0);
    }
    const Shape shape = ShapeFor(apdu.size());
    Bytes report(shape.size, 0);
    report[0] = shape.id;
    report[1] = static_cast<std::uint8_t>(apdu.size());
    std::memcpy(report.data() + 2, apdu.data(), apdu.size());
    return report;
}

inline Bytes RequestReport(std::uint8_t value, const Bytes& data) {
    Bytes report(258, 0);
    const Bytes stage = data.empty() ? Bytes(8, 0) : data;
    report[0] = 0x80;
    report[1] = static_cast<std::uint8_t>(stage.size() + 1);
    report[2] = value;
    std::memcpy(report.data() + 3, stage.data(), stage.size());
    return report;
}

// Reads report 1 and returns its response bytes; fails the test otherwise.
inline Bytes ReadResponse(Simulator& sim) {
    std::uint8_t report[258];
    std::size_t length = 0;
    EXPECT_EQ(sim.GetFeature(1, report, sizeof report, &length), FeatureRead::kDone);
    EXPECT_EQ(length, 258u);
    EXPECT_EQ(report[0], 1);
    return Bytes(report + 2, report + 2 + report[1]);
}

inline Bytes SendApdu(Simulator& sim, const Bytes& apdu) {
    const Bytes report = ApduReport(apdu);
    EXPECT_TRUE(sim.SetFeature(report.data(), report.size()));
    return ReadResponse(sim);
}

inline std::uint16_t Sw(const Bytes& response) {
    if (response.size() < 2) return 0;
    return static_cast<std::uint16_t>(response[response.size() - 2] << 8 | response.back());
}

inline Bytes DataOf(const Bytes& response) {
    return response.size() < 2 ? Bytes{} : Bytes(response.begin(), response.end() - 2);
}

inline Bytes AccessCodeBytes() {
    char text[16];
    std::snprintf(text, sizeof text, "%ld", kAccessCodeNumber);
    return Bytes(text, text + 8);
}

inline Bytes VerifyApdu(const Bytes& code, std::uint8_t p2 = 0xAA) {
    Bytes apdu = {0x00, 0x20, 0x00, p2, 0x08};
    apdu.insert(apdu.end(), code.begin(), code.end());
    return apdu;
}

// An applet request record: command, access value, body length, params, data.
inline Bytes Record(std::uint8_t command, std::uint32_t access, const Bytes& params, const Bytes& data) {
    Bytes record = {command};
    for (int i = 0; i < 4; ++i) record.push_back(static_cast<std::uint8_t>(access >> (8 * i)));
    record.push_back(static_cast<std::uint8_t>(9 + data.size()));
    Bytes p = params;
    p.resize(8, 0);
    record.insert(record.end(), p.begin(), p.end());
    record.push_back(static_cast<std::uint8_t>(data.size()));
    record.insert(record.end(), data.begin(), data.end());
    return record;
}

inline std::uint32_t AccessFor(std::uint8_t command) {
    return command == 54 || command == 70 ? 0u : kRequestAccessValue;
}

inline Bytes ExecuteApdu(std::uint16_t program, const Bytes& record) {
    Bytes apdu = {0x80, 0x32, static_cast<std::uint8_t>(program >> 8), static_cast<std::uint8_t>(program),
                  static_cast<std::uint8_t>(record.size())};
    apdu.insert(apdu.end(), record.begin(), record.end());
    return apdu;
}

// The applet's reply to a request: program status byte, response record, 9000.
struct Reply {
    std::uint16_t sw = 0;
    std::uint8_t programStatus = 0xFF;
    std::uint8_t status = 0xFF;
    Bytes data;
    // The failure code as the client reads it: byte 6 in the extended form.
    std::uint8_t Code() const { return status == 0x80 && !data.empty() ? data[0] : status; }
};

inline Reply Call(Simulator& sim, std::uint16_t program, std::uint8_t command, const Bytes& params = {},
                  const Bytes& data = {}, std::uint32_t access = 0xFFFFFFFF) {
    if (access == 0xFFFFFFFF) access = AccessFor(command);
    const Bytes response = SendApdu(sim, ExecuteApdu(program, Record(command, access, params, data)));
    Reply reply;
    reply.sw = Sw(response);
    const Bytes body = DataOf(response);
    if (body.empty()) return reply;
    reply.programStatus = body[0];
    if (body.size() >= 7) {
        reply.status = body[1];
        const std::size_t length = body[6];
        EXPECT_EQ(body.size(), 7 + length) << "data length byte disagrees with the response";
        reply.data.assign(body.begin() + 7, body.end());
    }
    return reply;
}

// A fake clock the tests move by hand.
struct ManualClock {
    std::uint64_t nanoseconds = 1'000'000'000;
    std::int64_t seconds = 1'700'000'000;
    SimClock Clock() {
        return SimClock{[this] { return nanoseconds; }, [this] { return seconds; }};
    }
};

inline std::unique_ptr<Simulator> MakeSim(SimConfig config, ManualClock* clock = nullptr) {
    std::string error;
    auto sim = clock != nullptr ? Simulator::Create(config, &error, clock->Clock()) : Simulator::Create(config, &error);
    EXPECT_TRUE(sim) << error;
    return sim;
}

// A simulator whose access code is verified.
inline std::unique_ptr<Simulator> MakeVerifiedSim(SimConfig config = {}, ManualClock* clock = nullptr) {
    auto sim = MakeSim(config, clock);
    EXPECT_EQ(Sw(SendApdu(*sim, VerifyApdu(AccessCodeBytes()))), 0x9000);
    return sim;
}

inline constexpr std::uint16_t kAb01 = 0xAB01;
inline constexpr std::uint16_t kAb03 = 0xAB03;
inline constexpr std::uint16_t kAb05 = 0xAB05;

inline Bytes Le32Bytes(std::uint32_t v) {
    return Bytes{static_cast<std::uint8_t>(v), static_cast<std::uint8_t>(v >> 8),
                 static_cast<std::uint8_t>(v >> 16), static_cast<std::uint8_t>(v >> 24)};
}

} // namespace vorn::sim::test
