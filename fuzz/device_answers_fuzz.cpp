// Fuzz target: the client stack against a dongle whose every answer comes
// from the input. Input: one byte for the dongle's kind (bit 0: driver) and
// the trace (bit 1: the exchange trace is connected and every line it gives
// is checked for the secrets the session handed over), then the answer
// chunks ([u16 length][bytes], the first answering the read of the answer to
// reset) interleaved with the bytes that choose the operations and their
// arguments, in the order the session consumes them.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "api/exchange_trace.h"
#include "fuzz/answer_platform.h"
#include "fuzz/device_session.h"

namespace {

// A secret shows in a line as the trace writes bytes: "%02X" apart by spaces.
// Six bytes in a row are looked for: no request line shows more than five
// bytes in a row that the input chose freely (an APDU header, two lengths
// side by side), and the session's secrets run in a pattern that no plain
// argument repeats. Shorter secrets (a lock code) are not looked for here.
constexpr std::size_t kSecretProbe = 6;

std::string SpacedHex(const std::uint8_t* bytes, std::size_t count) {
    std::string text;
    char digits[4];
    for (std::size_t i = 0; i < count; ++i) {
        std::snprintf(digits, sizeof digits, i == 0 ? "%02X" : " %02X", bytes[i]);
        text += digits;
    }
    return text;
}

class InputChoices final : public vorn::fuzz::ChoiceSource {
public:
    explicit InputChoices(vorn::fuzz::FuzzInput& input) : input_(input) {}
    bool More() const override { return !input_.Exhausted(); }
    std::uint8_t OpByte() override { return input_.Byte(); }
    std::uint8_t Byte() override { return input_.Byte(); }
    void Secret(const std::uint8_t* bytes, std::size_t size) override {
        if (!traced_) return;
        if (size < kSecretProbe) return;
        for (std::size_t at = 0; at + kSecretProbe <= size; at += kSecretProbe) {
            probes_.push_back(SpacedHex(bytes + at, kSecretProbe));
        }
        if (size % kSecretProbe != 0) probes_.push_back(SpacedHex(bytes + size - kSecretProbe, kSecretProbe));
    }

    void SetTraced(bool traced) { traced_ = traced; }

    // The lines that carry what the host sends: the APDU and a program
    // request. An answer's bytes come from the input, which may hold anything.
    void CheckLine(const char* line) const {
        const bool request = std::strstr(line, " APDU ") != nullptr ||
                             (std::strncmp(line, "program ", 8) == 0 && std::strstr(line, " access value ") != nullptr);
        if (!request) return;
        for (const std::string& probe : probes_) {
            if (std::strstr(line, probe.c_str()) != nullptr) {
                std::fprintf(stderr, "a secret (%s) in the trace line: %s\n", probe.c_str(), line);
                std::abort();
            }
        }
    }

private:
    vorn::fuzz::FuzzInput& input_;
    bool traced_ = false;
    std::vector<std::string> probes_;
};

void ReceiveLine(void* context, const char* line) { static_cast<const InputChoices*>(context)->CheckLine(line); }

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    vorn::fuzz::FuzzInput input(data, size);
    const std::uint8_t setup = input.Byte();
    const std::int32_t kind = (setup & 1) != 0 ? vorn::kDeviceDriver : vorn::kDeviceHid;
    vorn::fuzz::AnswerPlatform platform(input, kind);
    InputChoices choices(input);
    const bool traced = (setup & 2) != 0;
    choices.SetTraced(traced);
    if (traced) vorn::Trace_SetReceiver(ReceiveLine, &choices);
    vorn::fuzz::DeviceSession_Run(choices);
    if (traced) vorn::Trace_SetReceiver(nullptr, nullptr);
    return 0;
}
