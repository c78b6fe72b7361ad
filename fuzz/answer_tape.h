// The answers of a fake dongle as they stand in a fuzz input: one chunk per
// exchange with the device, a 2-byte little-endian length and that many bytes.
// Two lengths are no lengths but outcomes: the device failed the call, or it
// was not ready yet. Past the end of the input every call fails.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "fuzz/fuzz_input.h"

namespace vorn::fuzz {

inline constexpr std::uint16_t kChunkFailed = 0xFFFF;
inline constexpr std::uint16_t kChunkNotReady = 0xFFFE;

enum class AnswerKind { kDone, kNotReady, kFailed };

struct Answer {
    AnswerKind kind = AnswerKind::kFailed;
    const std::uint8_t* bytes = nullptr;
    std::size_t length = 0;
};

Answer Answer_Next(FuzzInput& input);

// The chunk of one answer, appended to a tape being recorded.
void Answer_Append(std::vector<std::uint8_t>* tape, AnswerKind kind, const std::uint8_t* bytes,
                   std::size_t length);

} // namespace vorn::fuzz
