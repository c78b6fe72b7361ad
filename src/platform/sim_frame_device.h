// A simulated dongle's device as both simulator clients (Unix socket, TCP)
// see it: the three requests built in place and their replies checked, over
// an exchange of one request frame and one reply frame that each transport
// gives.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/handles.h"
#include "platform/sim_protocol.h"

namespace vorn::linux_platform {

class SimFrameDevice : public OpenDevice {
public:
    bool SendFeature(const std::uint8_t* report, std::size_t size) final;
    FeatureReadResult GetFeature(std::uint8_t* buffer, std::size_t size, std::size_t* received) final;
    bool IoControl(std::uint32_t code, const std::uint8_t* input, std::size_t inputSize, std::uint8_t* output,
                   std::size_t outputCapacity, std::size_t* returned) final;

protected:
    // Sends request_[0..requestLength) as one frame (its length bytes go in
    // out_[0..1]) and reads one reply frame into in_: true with the reply's
    // length (at least 1, its result byte at most kResultNotReady), false on
    // any failure. Wipes the request after sending: requests carry access
    // codes and keys.
    virtual bool Exchange(std::size_t requestLength, std::size_t* replyLength) = 0;

    // The request frame is built in place behind its length bytes, and the
    // reply frame read whole: no copy on either way.
    std::uint8_t out_[2 + sim_protocol::kMaxFrame];
    std::uint8_t in_[2 + sim_protocol::kMaxFrame + 1]; // one byte more shows a reply out of step
    std::uint8_t* const request_ = out_ + 2;
    const std::uint8_t* const reply_ = in_ + 2;
};

} // namespace vorn::linux_platform
