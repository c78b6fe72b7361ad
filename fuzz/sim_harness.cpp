/*
 * Drives a simulated dongle in process and turns broken reply limits into aborts, which a fuzzer
 * records as crashes. A caller first creates a simulator, may then present the access code, and
 * after that sends raw socket frames or APDUs. The simulator passed by reference carries all state
 * between calls. A request that is merely refused ends the call quietly, so arbitrary input can
 * continue.
 */
#include "fuzz/sim_harness.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "device/link.h"
#include "platform/sim_protocol.h"
#include "sim/server.h"
#include "vorn_settings.h"

namespace vorn::fuzz {

namespace sp = vorn::sim_protocol;

std::unique_ptr<sim::Simulator> SimHarness_Create(bool driver, bool traced) {
    sim::SimConfig config;
    config.name = "fuzz";
    config.kind = driver ? sim::DongleKind::kDriver : sim::DongleKind::kHid;
    std::string error;
    std::unique_ptr<sim::Simulator> made = sim::Simulator::Create(config, &error);
    // The configuration here is fixed apart from the dongle kind, so a refusal cannot be blamed on
    // fuzz input and stops the run.
    if (!made) {
        std::fprintf(stderr, "simulator refused its configuration: %s\n", error.c_str());
        std::abort();
    }
    if (traced) made->SetTrace([](const std::string&) {});
    return made;
}

void SimHarness_Frame(sim::Simulator& sim, const std::uint8_t* frame, std::size_t size) {
    sim::Bytes reply;
    if (!sim::Server_HandleFrame(sim, frame, size, &reply)) return; // malformed: the connection closes
    // The empty test comes first: it guards reply[0] and keeps the size() - 1 below from wrapping
    // round.
    if (reply.empty() || reply.size() > sp::kMaxFrame || reply[0] > sp::kResultNotReady) std::abort();
    // A report read never gives more than the buffer length asked for.
    if (size == 4 && frame[0] == sp::kOpGetFeature) {
        // Little-endian: bytes 0x00, 0x01 ask for 256, so a reply may have 257 bytes, its result
        // byte included.
        const std::size_t asked = static_cast<std::size_t>(frame[2] | frame[3] << 8);
        if (reply.size() - 1 > asked) std::abort();
    }
    if (size >= 7 && frame[0] == sp::kOpIoControl) {
        const std::size_t capacity = static_cast<std::size_t>(frame[5] | frame[6] << 8);
        if (reply.size() - 1 > capacity) std::abort();
    }
}

bool SimHarness_Apdu(sim::Simulator& sim, const std::uint8_t* apdu, std::size_t length,
                     std::uint8_t (&response)[256], std::size_t* responseLength) {
    // The length travels in the single byte report[1], so longer input is cut to 255.
    if (length > 255) length = 255;
    const HidReportShape shape = Hid_ReportShape(length);
    std::uint8_t report[kHidReportCapacity] = {};
    report[0] = shape.id;
    report[1] = static_cast<std::uint8_t>(length);
    if (length > 0) std::memcpy(report + 2, apdu, length);
    // On either false return *responseLength and response stay as the caller left them.
    if (!sim.SetFeature(report, shape.size)) return false;
    std::uint8_t in[kHidReportCapacity] = {};
    std::size_t got = 0;
    if (sim.GetFeature(kReportResponse, in, sizeof in, &got) != sim::FeatureRead::kDone) return false;
    // Checked before the copy: in[1] = 2 needs got of at least 4. One length byte cannot exceed
    // 255, so response always has room.
    if (got < 2 || got > sizeof in || in[0] != kReportResponse || in[1] + 2u > got) std::abort();
    *responseLength = in[1];
    std::memcpy(response, in + 2, in[1]);
    return true;
}

void SimHarness_Verify(sim::Simulator& sim) {
    char digits[16];
    std::snprintf(digits, sizeof digits, "%ld", kAccessCodeNumber);
    std::uint8_t apdu[13] = {0x00, 0x20, 0x00, 0xAA, 0x08};
    std::memcpy(apdu + 5, digits, 8);
    if (sim.Config().kind == sim::DongleKind::kDriver) {
        std::uint8_t message[8 + sizeof apdu] = {0x40, 0x00, 0x00, 0x00, 0x00, 0x00, sizeof apdu, 0x00};
        std::memcpy(message + 8, apdu, sizeof apdu);
        std::uint8_t output[256];
        std::size_t returned = 0;
        sim.IoControl(kIoctlTransfer, message, sizeof message, output, sizeof output, &returned);
        // Wiped inside this block, while the copy of the digits is still in scope; explicit_bzero
        // is not optimized away as a dead store.
        explicit_bzero(message, sizeof message);
    } else {
        std::uint8_t response[256];
        std::size_t length = 0;
        SimHarness_Apdu(sim, apdu, sizeof apdu, response, &length);
    }
    explicit_bzero(digits, sizeof digits);
    explicit_bzero(apdu, sizeof apdu);
}

} // namespace vorn::fuzz
