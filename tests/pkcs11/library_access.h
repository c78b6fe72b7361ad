// The library itself, beside the module, for what the module cannot do:
// locking and unlocking key pairs and data areas.
#pragma once

#include <vorn/vorn1.h>

#include <functional>

namespace vorn::testing {

// Runs use on the listed dongle with this serial (false when there is none),
// then clears the library's list.
bool WithDongle(int32_t serial, const std::function<bool(vorn_dongle*)>& use);

} // namespace vorn::testing
