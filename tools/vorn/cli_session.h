// The dongle a command works on: the first attached dongle of the product,
// or the one whose serial number --dongle gives.
#pragma once

#include "cli_args.h"
#include "cli_errors.h"
#include "dongle/vorn_dongle.h"

namespace vorn::cli {

// Rebuilds the device list and picks the device. The device belongs to the
// list and stays valid until the next refresh or clear.
Status Session_Select(const Invocation& invocation, DongleDevice** device);

// A failed API operation on the device: its lastError with a message.
Status Session_Failed(const DongleDevice& device, const std::string& what);

} // namespace vorn::cli
