#include "platform/sim_frame_device.h"

#include <cstring>

namespace vorn::linux_platform {

namespace sp = sim_protocol;

bool SimFrameDevice::SendFeature(const std::uint8_t* report, std::size_t size) {
    if (size < 1 || size > sp::kMaxReport) return false;
    request_[0] = sp::kOpSetFeature;
    std::memcpy(request_ + 1, report, size);
    std::size_t replyLength = 0;
    if (!Exchange(1 + size, &replyLength)) return false;
    return replyLength == 1 && reply_[0] == sp::kResultDone;
}

FeatureReadResult SimFrameDevice::GetFeature(std::uint8_t* buffer, std::size_t size, std::size_t* received) {
    *received = 0;
    if (size < 1 || size > sp::kMaxReport) return FeatureReadResult::kFailed;
    request_[0] = sp::kOpGetFeature;
    request_[1] = buffer[0];
    request_[2] = static_cast<std::uint8_t>(size & 0xFF);
    request_[3] = static_cast<std::uint8_t>(size >> 8);
    std::size_t replyLength = 0;
    if (!Exchange(4, &replyLength)) return FeatureReadResult::kFailed;
    if (reply_[0] == sp::kResultNotReady && replyLength == 1) return FeatureReadResult::kNotReady;
    if (reply_[0] != sp::kResultDone) return FeatureReadResult::kFailed;
    const std::size_t reportLength = replyLength - 1;
    // The report must fit the buffer and be the report asked for.
    if (reportLength < 1 || reportLength > size || reply_[1] != buffer[0]) return FeatureReadResult::kFailed;
    std::memcpy(buffer, reply_ + 1, reportLength);
    *received = reportLength;
    return FeatureReadResult::kDone;
}

bool SimFrameDevice::IoControl(std::uint32_t code, const std::uint8_t* input, std::size_t inputSize,
                               std::uint8_t* output, std::size_t outputCapacity, std::size_t* returned) {
    *returned = 0;
    if (inputSize > sp::kMaxIoBytes || outputCapacity > sp::kMaxIoBytes) return false;
    request_[0] = sp::kOpIoControl;
    for (int i = 0; i < 4; ++i) request_[1 + i] = static_cast<std::uint8_t>(code >> (8 * i));
    request_[5] = static_cast<std::uint8_t>(outputCapacity & 0xFF);
    request_[6] = static_cast<std::uint8_t>(outputCapacity >> 8);
    if (inputSize > 0) std::memcpy(request_ + 7, input, inputSize);
    std::size_t replyLength = 0;
    if (!Exchange(7 + inputSize, &replyLength) || reply_[0] != sp::kResultDone) return false;
    const std::size_t outputLength = replyLength - 1;
    if (outputLength > outputCapacity) return false;
    if (outputLength > 0) std::memcpy(output, reply_ + 1, outputLength);
    *returned = outputLength;
    return true;
}

} // namespace vorn::linux_platform
