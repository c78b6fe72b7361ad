// Open device handles of the Linux platform: each one is a hidraw device
// (through hidapi) or a connection to a simulated dongle.
#pragma once

#include <memory>

#include "platform/platform_ops.h"

namespace vorn::linux_platform {

class OpenDevice {
public:
    virtual ~OpenDevice() = default;
    virtual bool SendFeature(const std::uint8_t* report, std::size_t size) = 0;
    // *received: the bytes delivered, report ID included.
    virtual FeatureReadResult GetFeature(std::uint8_t* buffer, std::size_t size, std::size_t* received) = 0;
    virtual bool IoControl(std::uint32_t code, const std::uint8_t* input, std::size_t inputSize,
                           std::uint8_t* output, std::size_t outputCapacity,
                           std::size_t* returned) = 0;
};

// Registers an open device; the handle is never 0 or -1.
DeviceHandle Handles_Add(std::unique_ptr<OpenDevice> device);
// The device of a handle, or nullptr. Valid until the handle is removed.
OpenDevice* Handles_Find(DeviceHandle handle);
void Handles_Remove(DeviceHandle handle);

} // namespace vorn::linux_platform
