// The library itself, beside the module, for what the module cannot do:
// locking and unlocking key pairs and data areas, writing a key elsewhere.
#pragma once

#include <vorn/vorn.h>

#include <functional>

namespace vorn::testing {

// Runs use on the dongle with this serial, opened in the tests' own context
// (false when there is none).
bool WithDongle(uint32_t serial, const std::function<bool(vorn_dev*)>& use);

} // namespace vorn::testing
