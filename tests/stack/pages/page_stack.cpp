/*
 * Puts recording hooks between the code under test and the simulated platform. The constructor
 * copies the simulator's operations table, replaces its send and listing entries and installs the
 * copy. A report that decodes as an EXECUTE request then passes failWhen, the record and
 * spoilWhen, in that order, before it reaches the simulator; other reports go straight through.
 * The hooks are plain functions and find their fixture through current, so one PageStack can exist
 * at a time.
 */
#include "page_stack.h"

#include <cstdio>
#include <stdexcept>

#include "dongle/vorn_dongle.h"

namespace vorn::testing {
namespace {

PageStack* current = nullptr;

// Decodes the EXECUTE APDU (80 32 applet Lc request) a report carries.
bool DecodeExecute(const std::uint8_t* report, std::size_t size, SentRequest* out) {
    if (size < 2 || report[0] == 0x80) return false; // device requests go in report 0x80
    const std::size_t n = std::min<std::size_t>(report[1], size - 2);
    const std::uint8_t* apdu = report + 2;
    // Five APDU header bytes and a 15-byte record head are required, so command(), param(0) to
    // param(7) and dataLength() are in range for an accepted request.
    if (n < 5 + 15 || apdu[0] != 0x80 || apdu[1] != 0x32) return false;
    char applet[5];
    std::snprintf(applet, sizeof applet, "%02x%02x", apdu[2], apdu[3]);
    *out = {applet, std::vector<std::uint8_t>(apdu + 5, apdu + n)};
    return true;
}

bool RecordingSend(DeviceHandle handle, const std::uint8_t* report, std::size_t size) {
    PageStack& stack = *current;
    SentRequest request;
    if (DecodeExecute(report, size, &request)) {
        // A request failed here returns before the push below, so it does not appear in requests.
        if (stack.failWhen && stack.failWhen(request)) return false;
        stack.requests.push_back(request);
        if (stack.spoilWhen && stack.spoilWhen(request)) {
            std::vector<std::uint8_t> spoiled(report, report + size);
            // Two report bytes and five APDU bytes precede the record, so this is index 8. The
            // recorded copy keeps the original value.
            spoiled[2 + 5 + 1] ^= 0xFF; // the first byte of the access value
            return SimPlatform::kOps.sendFeature(handle, spoiled.data(), spoiled.size());
        }
    }
    return SimPlatform::kOps.sendFeature(handle, report, size);
}

bool RecordingList(std::int32_t kind, PlatformDeviceEntry* entries, std::size_t capacity, std::size_t* count) {
    if (current->beforeListing) current->beforeListing(kind);
    return SimPlatform::kOps.listDevices(kind, entries, capacity, count);
}

} // namespace

std::vector<std::uint8_t> LeBytes(std::initializer_list<std::uint32_t> words) {
    std::vector<std::uint8_t> out;
    for (std::uint32_t w : words) {
        for (int k = 0; k < 4; ++k) out.push_back(static_cast<std::uint8_t>(w >> (8 * k)));
    }
    return out;
}

std::uint32_t LeWord(const std::vector<std::uint8_t>& bytes, std::size_t offset) {
    std::uint32_t w = 0;
    // at() throws std::out_of_range when fewer than four bytes follow offset.
    for (int k = 0; k < 4; ++k) w |= static_cast<std::uint32_t>(bytes.at(offset + k)) << (8 * k);
    return w;
}

PageStack::PageStack() {
    if (current != nullptr) throw std::logic_error("one PageStack at a time");
    current = this;
    ops_ = SimPlatform::kOps;
    ops_.sendFeature = RecordingSend;
    ops_.listDevices = RecordingList;
    Platform_Install(&ops_);
}

PageStack::~PageStack() {
    Dongle_ClearList(); // no session may outlive the simulated dongles
    // Must come before ops_ is destroyed, because the installed table points at that member.
    Platform_Install(&SimPlatform::kOps);
    current = nullptr;
}

sim::Simulator& PageStack::AddDongle(const sim::SimConfig& config) { return sim.AddDongle(config); }

std::vector<SentRequest> PageStack::RequestsOf(std::uint8_t command) const {
    std::vector<SentRequest> out;
    for (const SentRequest& r : requests) {
        if (r.command() == command) out.push_back(r);
    }
    return out;
}

std::vector<std::uint8_t> PageStack::Commands() const {
    std::vector<std::uint8_t> out;
    for (const SentRequest& r : requests) out.push_back(r.command());
    return out;
}

} // namespace vorn::testing
