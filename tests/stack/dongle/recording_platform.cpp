/*
 * Places a recording step in front of the simulator's sendFeature. Reports are sorted into device
 * requests, card-program requests and VERIFY APDUs, then forwarded unchanged. The hook is a plain
 * function and finds its recorder through current, which the constructor sets and the destructor
 * clears, so one recorder can exist at a time.
 */
#include "recording_platform.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <stdexcept>

namespace vorn::testing {

namespace {

RecordingSim* current = nullptr;

bool RecordingSend(DeviceHandle handle, const std::uint8_t* report, std::size_t size) {
    RecordingSim& r = *current;
    if (size >= 3 && report[0] == 0x80) {
        r.deviceRequests.push_back(report[2]);
    } else if (size >= 2) {
        // The length byte is capped by what is really there: a 10-byte report that claims 40 gives
        // n = 8.
        const std::size_t n = std::min<std::size_t>(report[1], size - 2);
        const std::uint8_t* apdu = report + 2;
        if (n >= 5 && apdu[0] == 0x80 && apdu[1] == 0x32) {
            char applet[5];
            std::snprintf(applet, sizeof applet, "%02x%02x", apdu[2], apdu[3]);
            r.requests.push_back({applet, std::vector<std::uint8_t>(apdu + 5, apdu + n)});
        } else if (n >= 5 && apdu[0] == 0x00 && apdu[1] == 0x20) {
            ++r.verifies;
        }
    }
    return SimPlatform::kOps.sendFeature(handle, report, size);
}

} // namespace

RecordingSim::RecordingSim() {
    if (current != nullptr) throw std::logic_error("one RecordingSim at a time");
    current = this;
    ops_ = SimPlatform::kOps;
    ops_.sendFeature = RecordingSend;
    Platform_Install(&ops_);
}

RecordingSim::~RecordingSim() {
    // Has to come first: sessions are closed through ops_, which dies with this object.
    Dongle_ClearList();
    Platform_Install(&SimPlatform::kOps); // the simulator platform restores the one before it
    current = nullptr;
}

std::vector<std::uint8_t> RecordingSim::Commands() const {
    std::vector<std::uint8_t> out;
    for (const SentRequest& r : requests) out.push_back(r.command());
    return out;
}

DongleDevice& FirstDongle() {
    DongleDevice* device = FirstDevice();
    if (device == nullptr) throw std::runtime_error("no dongle listed");
    return *device;
}

} // namespace vorn::testing
