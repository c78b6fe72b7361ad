// A platform with one attached dongle whose every answer is the next chunk of
// a fuzz input: the response report of a HID read, the output of a driver I/O
// control. Reports sent to it are accepted. Installing it clears the device
// table and resets the fake clock, locks and handles.
#pragma once

#include <cstdint>

#include "device/platform.h"
#include "fuzz/fuzz_input.h"

namespace vorn::fuzz {

inline constexpr char kFuzzHidPath[] = "fuzz:/dongle.hid";
inline constexpr char kFuzzDriverPath[] = "fuzz:/dongle.drv";

class AnswerPlatform {
public:
    AnswerPlatform(FuzzInput& input, std::int32_t kind);
    ~AnswerPlatform();
    AnswerPlatform(const AnswerPlatform&) = delete;
    AnswerPlatform& operator=(const AnswerPlatform&) = delete;

private:
    PlatformOps ops_{};
    const PlatformOps* previous_;
};

} // namespace vorn::fuzz
