// How messages reach the dongle: HID output feature reports 1 to 20 (an APDU
// each) and 0x80 (a device request), and the driver's message header. The
// response goes back as feature report 1 or as plain bytes.
#pragma once

#include <cstddef>
#include <cstdint>

namespace vorn::sim {

inline constexpr std::size_t kReportSize = 258;   // largest report; report 1 and 0x80
inline constexpr std::uint8_t kReportResponse = 1;
inline constexpr std::uint8_t kReportDeviceRequest = 0x80;
inline constexpr std::size_t kMaxResponse = 255;  // one length byte
inline constexpr std::size_t kDriverHeaderSize = 8;
inline constexpr std::size_t kMaxDriverMessage = 1024;

inline constexpr std::uint32_t kIoctlTransfer = 0x220028;
inline constexpr std::uint32_t kIoctlWrite = 0x22000C;
inline constexpr std::uint32_t kIoctlRead = 0x220010;
inline constexpr std::uint32_t kIoctlGetInfo = 0x220024;

// One message to the dongle: a command APDU, or a device request with its
// request value and data stage. data points into the caller's buffer.
struct DeviceMessage {
    bool deviceRequest = false;
    std::uint16_t requestValue = 0;
    const std::uint8_t* data = nullptr;
    std::size_t length = 0;
};

// The size of APDU output report id (1 to 20), or 0 for any other id.
std::size_t Report_SizeOfId(std::uint8_t id);

// Decodes an output feature report (report ID in byte 0). False when the report
// is not one the dongle has, has the wrong size, or announces more bytes than
// it carries.
bool Report_Decode(const std::uint8_t* report, std::size_t size, DeviceMessage* message);

// Fills report 1: ID, length byte, the response, zero padding; returns how many
// of the kReportSize bytes fit into capacity.
std::size_t Report_BuildResponse(const std::uint8_t* response, std::size_t length,
                                 std::uint8_t* out, std::size_t capacity);

// Decodes a driver message: bmRequestType 0x40, bRequest 0 (APDU) or 1 (device
// request), wIndex 0, then exactly wLength data bytes.
bool DriverMessage_Decode(const std::uint8_t* input, std::size_t size, DeviceMessage* message);

// A driver read request: bmRequestType 0xC0, wLength the most bytes wanted.
bool DriverReadRequest_Decode(const std::uint8_t* input, std::size_t size, std::size_t* wanted);

} // namespace vorn::sim
