#include "sim/framing.h"

#include <algorithm>
#include <cstring>

#include "sim/bytes.h"

namespace vorn::sim {

std::size_t Report_SizeOfId(std::uint8_t id) {
    if (id == 1) return kReportSize;
    if (id >= 2 && id <= 12) return 80 + 16 * static_cast<std::size_t>(12 - id);
    if (id >= 13 && id <= 20) return 8 * static_cast<std::size_t>(21 - id);
    return 0;
}

bool Report_Decode(const std::uint8_t* report, std::size_t size, DeviceMessage* message) {
    if (size < 2) return false;
    const std::uint8_t id = report[0];
    if (id == kReportDeviceRequest) {
        // 0x80, m + 1, request value, m data bytes, padding.
        if (size != kReportSize || report[1] == 0) return false;
        const std::size_t m = report[1] - 1u;
        if (3 + m > size) return false;
        *message = DeviceMessage{true, report[2], report + 3, m};
        return true;
    }
    const std::size_t expected = Report_SizeOfId(id);
    if (expected == 0 || size != expected) return false;
    const std::size_t n = report[1];
    if (2 + n > size) return false;
    *message = DeviceMessage{false, 0, report + 2, n};
    return true;
}

std::size_t Report_BuildResponse(const std::uint8_t* response, std::size_t length,
                                 std::uint8_t* out, std::size_t capacity) {
    std::uint8_t report[kReportSize] = {};
    length = std::min(length, kMaxResponse);
    report[0] = kReportResponse;
    report[1] = static_cast<std::uint8_t>(length);
    if (length > 0) std::memcpy(report + 2, response, length);
    const std::size_t delivered = std::min(capacity, kReportSize);
    std::memcpy(out, report, delivered);
    return delivered;
}

bool DriverMessage_Decode(const std::uint8_t* input, std::size_t size, DeviceMessage* message) {
    if (size < kDriverHeaderSize || size > kMaxDriverMessage) return false;
    if (input[0] != 0x40 || input[1] > 1 || Le16(input + 4) != 0) return false;
    const std::size_t length = Le16(input + 6);
    if (kDriverHeaderSize + length != size) return false;
    const bool deviceRequest = input[1] == 1;
    if (!deviceRequest && Le16(input + 2) != 0) return false;
    *message = DeviceMessage{deviceRequest, Le16(input + 2), input + kDriverHeaderSize, length};
    return true;
}

bool DriverReadRequest_Decode(const std::uint8_t* input, std::size_t size, std::size_t* wanted) {
    if (size != kDriverHeaderSize || input[0] != 0xC0 || input[1] > 1) return false;
    *wanted = Le16(input + 6);
    return true;
}

} // namespace vorn::sim
