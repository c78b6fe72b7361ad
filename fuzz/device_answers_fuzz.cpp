// Fuzz target: the client stack against a dongle whose every answer comes
// from the input. Input: one byte for the dongle's kind (bit 0: driver), then
// the answer chunks ([u16 length][bytes], the first answering the read of the
// answer to reset) interleaved with the bytes that choose the operations and
// their arguments, in the order the session consumes them.
#include <cstddef>
#include <cstdint>

#include "fuzz/answer_platform.h"
#include "fuzz/device_session.h"

namespace {

class InputChoices final : public vorn::fuzz::ChoiceSource {
public:
    explicit InputChoices(vorn::fuzz::FuzzInput& input) : input_(input) {}
    bool More() const override { return !input_.Exhausted(); }
    std::uint8_t OpByte() override { return input_.Byte(); }
    std::uint8_t Byte() override { return input_.Byte(); }

private:
    vorn::fuzz::FuzzInput& input_;
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    vorn::fuzz::FuzzInput input(data, size);
    const std::int32_t kind = (input.Byte() & 1) != 0 ? vorn::kDeviceDriver : vorn::kDeviceHid;
    vorn::fuzz::AnswerPlatform platform(input, kind);
    InputChoices choices(input);
    vorn::fuzz::DeviceSession_Run(choices);
    return 0;
}
