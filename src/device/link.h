// The link to a dongle: one message (a command APDU or a device request) out,
// one response back, over HID feature reports or the legacy driver's I/O
// controls. Results: 0 on success, -1 on any failure.
#pragma once

#include <cstddef>
#include <cstdint>

#include "device/device_table.h"

namespace vorn {

// Laid out as a USB control-transfer setup packet; little-endian on the wire.
struct MessageHeader {
    std::uint8_t bmRequestType; // 0x40 message to the device, 0xC0 read request
    std::uint8_t bRequest;      // kRequestApdu or kRequestDevice
    std::uint16_t wValue;       // device request code; 0 for APDUs
    std::uint16_t wIndex;       // 0
    std::uint16_t wLength;      // data length that follows (255 in a read request)
};
static_assert(sizeof(MessageHeader) == 8);

inline constexpr std::uint8_t kRequestApdu = 0;
inline constexpr std::uint8_t kRequestDevice = 1;
inline constexpr std::uint8_t kRequestTypeOut = 0x40;
inline constexpr std::uint8_t kRequestTypeIn = 0xC0;

inline constexpr std::uint8_t kReportResponse = 1;
inline constexpr std::uint8_t kReportDeviceRequest = 0x80;
inline constexpr std::size_t kHidReportCapacity = 258;
inline constexpr std::size_t kDriverMessageCapacity = 1024;

inline constexpr std::uint32_t kIoctlTransfer = 0x220028;
inline constexpr std::uint32_t kIoctlWrite = 0x22000C;
inline constexpr std::uint32_t kIoctlRead = 0x220010;
inline constexpr std::uint32_t kIoctlGetInfo = 0x220024;

inline constexpr int kDriverReadAttempts = 10;
// How long a HID response read keeps repeating "not ready": it fails once this
// much time has passed since the first "not ready" and at least two reads were
// made, so a read that blocked a whole kernel time-out (5 s on hidraw) is
// still repeated once.
inline constexpr std::uint64_t kHidNotReadyBoundMs = 2000;

// Report ID and size of the smallest output report that carries an n-byte APDU.
struct HidReportShape {
    std::uint8_t id;
    std::size_t size;
};
HidReportShape Hid_ReportShape(std::size_t apduLength);

// The wValue sent for a caller's device request code.
std::uint16_t Link_RequestValue(std::int32_t code, bool hasData);

// Serialises a header into its 8 wire bytes.
void MessageHeader_Encode(const MessageHeader& header, std::uint8_t out[8]);

int Link_Apdu(const DeviceSlot& slot, const std::uint8_t* apdu, std::size_t length,
              std::uint8_t* response, std::size_t* responseLength);

int Link_Request(const DeviceSlot& slot, std::int32_t code, const std::uint8_t* data,
                 std::size_t dataLength, std::uint8_t* response, std::size_t* responseLength);

// Nonzero when the operating system accepted the report.
int Hid_SendMessage(DeviceHandle handle, const MessageHeader& header, const std::uint8_t* data);

// Reads feature report 1 and copies min(capacity, L) response bytes. Nonzero on success.
int Hid_ReadResponse(DeviceHandle handle, std::uint8_t* response, std::size_t* responseLength);

int Driver_Write(DeviceHandle handle, const MessageHeader& header, const std::uint8_t* data);

// *responseLength: in the caller's capacity, out the bytes copied.
int Driver_Read(DeviceHandle handle, const MessageHeader& readRequest, std::uint8_t* response,
                std::size_t* responseLength);

} // namespace vorn
