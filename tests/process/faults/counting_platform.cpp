/*
 * Counts the traffic to a dongle on its way to the Linux platform. While a CountingPlatform is
 * installed, three operations add to one count shared by the whole file and then pass the call on
 * unchanged. Constructing one resets that count, and destroying it puts the previous platform
 * back.
 */
#include "counting_platform.h"

#include "device/link.h"

namespace vorn::testing {

namespace {

TrafficCount counted;

bool SendFeature(DeviceHandle handle, const std::uint8_t* report, std::size_t size) {
    ++counted.frames;
    ++counted.messages;
    return LinuxPlatform().sendFeature(handle, report, size);
}

FeatureReadResult GetFeature(DeviceHandle handle, std::uint8_t* buffer, std::size_t size,
                             std::size_t* received) {
    ++counted.frames;
    return LinuxPlatform().getFeature(handle, buffer, size, received);
}

bool IoControl(DeviceHandle handle, std::uint32_t code, const std::uint8_t* input, std::size_t inputSize,
               std::uint8_t* output, std::size_t capacity, std::size_t* returned) {
    ++counted.frames;
    // Every control call is a frame, but only these two codes make it a message too.
    if (code == kIoctlTransfer || code == kIoctlWrite) ++counted.messages;
    return LinuxPlatform().ioControl(handle, code, input, inputSize, output, capacity, returned);
}

} // namespace

CountingPlatform::CountingPlatform() : ops_(LinuxPlatform()) {
    counted = TrafficCount{};
    ops_.sendFeature = SendFeature;
    ops_.getFeature = GetFeature;
    ops_.ioControl = IoControl;
    previous_ = Platform_Install(&ops_);
}

CountingPlatform::~CountingPlatform() { Platform_Install(previous_); }

TrafficCount CountingPlatform::Count() { return counted; }

} // namespace vorn::testing
