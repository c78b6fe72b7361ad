// A platform with one simulated dongle (the simulator core, in-process) that
// writes down what passes: every answer as a chunk of a device_answers input,
// and every request as the socket frame a client would have sent.
#pragma once

#include <cstdint>
#include <vector>

#include "device/platform.h"
#include "sim/simulator.h"

namespace vorn::fuzz {

using Bytes = std::vector<std::uint8_t>;

class RecordingPlatform {
public:
    RecordingPlatform(sim::Simulator& sim, Bytes* tape);
    ~RecordingPlatform();
    RecordingPlatform(const RecordingPlatform&) = delete;
    RecordingPlatform& operator=(const RecordingPlatform&) = delete;

    // Request frames in the order sent (operation byte first).
    const std::vector<Bytes>& Frames() const;

private:
    PlatformOps ops_{};
    const PlatformOps* previous_;
};

} // namespace vorn::fuzz
