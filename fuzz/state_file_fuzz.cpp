// Fuzz target: the simulator's state file. Input: the text of a state file,
// then (after a NUL byte) a session as sim_apdu takes it: a setup byte (bit 0
// verify the access code first) and APDUs as chunks [u16 length][bytes].
// A text that parses must serialize to a text that parses to the same state
// and serializes to itself; a simulator started on the file holds that state;
// after the session the file it saved loads again, to the state it holds.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>

#include "fuzz/fuzz_input.h"
#include "fuzz/sim_harness.h"
#include "fuzz/temp_dir.h"
#include "sim/simulator.h"
#include "sim/state_file.h"

namespace {

[[noreturn]] void Fail(const char* what, const std::string& detail = "") {
    std::fprintf(stderr, "state_file: %s %s\n", what, detail.c_str());
    std::abort();
}

const std::string& StatePath() {
    static const std::string path = vorn::fuzz::FuzzTempDir() + "/dongle.state";
    return path;
}

void WriteText(const std::string& path, const std::string& text) {
    std::FILE* file = std::fopen(path.c_str(), "wb");
    if (file == nullptr || std::fwrite(text.data(), 1, text.size(), file) != text.size()) Fail("cannot write", path);
    std::fclose(file);
}

void RunSession(vorn::sim::Simulator& sim, vorn::fuzz::FuzzInput& input) {
    if ((input.Byte() & 1) != 0) vorn::fuzz::SimHarness_Verify(sim);
    while (input.Remaining() >= 2) {
        std::size_t length = 0;
        const std::uint8_t* apdu = input.Take(input.U16(), &length);
        std::uint8_t response[256];
        std::size_t responseLength = 0;
        vorn::fuzz::SimHarness_Apdu(sim, apdu, length, response, &responseLength);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto* end = static_cast<const std::uint8_t*>(std::memchr(data, 0, size));
    const std::size_t textLength = end != nullptr ? static_cast<std::size_t>(end - data) : size;
    const std::string_view text(reinterpret_cast<const char*>(data), textLength);

    vorn::sim::DongleState parsed;
    std::string error;
    if (!vorn::sim::StateFile_Parse(text, &parsed, &error)) {
        if (error.empty()) Fail("a refusal without a reason");
        return 0;
    }
    const std::string saved = vorn::sim::StateFile_Serialize(parsed);
    vorn::sim::DongleState again;
    if (!vorn::sim::StateFile_Parse(saved, &again, &error)) Fail("its own text refused:", error);
    if (!(again == parsed)) Fail("parse, save, parse changed the state");
    if (vorn::sim::StateFile_Serialize(again) != saved) Fail("saving is not stable");

    const std::string& path = StatePath();
    WriteText(path, std::string(text));
    vorn::sim::SimConfig config;
    config.name = "fuzz";
    config.stateFile = path;
    {
        auto sim = vorn::sim::Simulator::Create(config, &error);
        if (!sim) Fail("a simulator refused a file that parses:", error);
        if (!(sim->State() == parsed)) Fail("the simulator does not hold the file's state");
        vorn::fuzz::FuzzInput session(data + textLength, size - textLength);
        session.Byte(); // the NUL
        RunSession(*sim, session);
        const vorn::sim::DongleState held = sim->State();
        sim.reset(); // releases the state file's lock
        vorn::sim::DongleState reloaded;
        if (vorn::sim::StateFile_Load(path, &reloaded, &error) != vorn::sim::StateLoad::kLoaded) {
            Fail("the file saved after the session does not load:", error);
        }
        if (!(reloaded == held)) Fail("the file saved after the session is not the state the card held");
    }
    unlink(path.c_str());
    return 0;
}
