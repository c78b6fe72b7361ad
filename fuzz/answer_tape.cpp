/*
 * Reads answers off the front of a fuzz input and records them in the same layout, so a recorded
 * tape can be replayed.
 */
#include "fuzz/answer_tape.h"

namespace vorn::fuzz {

Answer Answer_Next(FuzzInput& input) {
    Answer answer;
    if (input.Remaining() < 2) {
        // A single leftover byte is no header; it is consumed so the input ends, and the answer
        // keeps its default, kFailed.
        std::size_t rest = 0;
        input.Take(input.Remaining(), &rest);
        return answer;
    }
    const std::uint16_t length = input.U16();
    if (length == kChunkFailed) return answer;
    if (length == kChunkNotReady) {
        answer.kind = AnswerKind::kNotReady;
        return answer;
    }
    answer.kind = AnswerKind::kDone;
    answer.bytes = input.Take(length, &answer.length);
    return answer;
}

void Answer_Append(std::vector<std::uint8_t>* tape, AnswerKind kind, const std::uint8_t* bytes,
                   std::size_t length) {
    std::uint16_t header = kChunkFailed;
    if (kind == AnswerKind::kNotReady) header = kChunkNotReady;
    if (kind == AnswerKind::kDone) {
        // 70000 bytes are cut to 65533 (0xFFFD), so no length reads as an outcome.
        header = static_cast<std::uint16_t>(length < kChunkNotReady ? length : kChunkNotReady - 1);
    }
    tape->push_back(static_cast<std::uint8_t>(header & 0xFF));
    tape->push_back(static_cast<std::uint8_t>(header >> 8));
    if (kind == AnswerKind::kDone) tape->insert(tape->end(), bytes, bytes + header);
}

} // namespace vorn::fuzz
