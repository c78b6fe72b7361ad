// The Linux platform with a count of what the stack sends a simulated dongle:
// request frames (each report sent or read, each I/O control) and messages
// (the reports and I/O controls that carry a message to the dongle). A dry
// run against a faultless simulator tells which frame or message of an
// operation a fault must hit.
#pragma once

#include <cstdint>

#include "device/platform.h"

namespace vorn::testing {

struct TrafficCount {
    std::uint64_t frames = 0;
    std::uint64_t messages = 0;
};

class CountingPlatform {
public:
    CountingPlatform();
    ~CountingPlatform();
    CountingPlatform(const CountingPlatform&) = delete;
    CountingPlatform& operator=(const CountingPlatform&) = delete;

    static TrafficCount Count();

private:
    PlatformOps ops_;
    const PlatformOps* previous_;
};

} // namespace vorn::testing
