// The decoded text of each exchange for --trace. Secrets (the access code,
// keys, lock codes, private key blobs, plaintexts, data-area and file
// contents) never reach it: their bytes are shown as asterisks, as the
// client's own trace shows them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <type_traits>

#include "sim/framing.h"

namespace vorn::sim {

// Appends a part to a trace under construction; does nothing without one.
void Trace_Add(std::string* trace, std::string_view part);

// The same with text that is only built while tracing: make() returns the
// part. Off, an exchange costs no string work at all.
template <typename Make>
    requires std::is_invocable_v<Make>
void Trace_Add(std::string* trace, Make&& make) {
    if (trace != nullptr) Trace_Add(trace, std::string_view(make()));
}

// "<n> bytes: 01 02 ..." or, for a secret, "<n> bytes: ********".
std::string Trace_Bytes(const std::uint8_t* data, std::size_t size, bool secret = false);

// How a message arrived: "report 18 (24 bytes)", "report 0x80", "ioctl 220028".
std::string Trace_Carrier(const DeviceMessage& message, const char* via);

// The APDU header and the number of data bytes; the command's handler
// describes the data, masking what is secret.
std::string Trace_ApduHeader(const std::uint8_t* apdu, std::size_t length);

// The name of a program command, "GetSerialNo(71)".
std::string Trace_CommandName(std::uint8_t command);

} // namespace vorn::sim
