// Fuzz target: the simulator's state file. Input: the text of a state file,
// then (after a NUL byte) a session as sim_apdu takes it: a setup byte (bit 0
// verify the access code first; bit 1 area sizes given, two u16 follow; bit 2
// response faults, a byte follows; bit 3 a command line follows, its words
// NUL-ended, an empty word ends it) and APDUs as chunks [u16 length][bytes].
// A text that parses must serialize to a text that parses to the same state
// and serializes to itself; a simulator started on the file holds that state
// (its areas grown to sizes given, refused only where a size would cut an
// area or is beyond the largest); after the session the file it saved loads
// again, to the state it holds. A command line the simulator refuses has a
// reason; one it takes configures the simulator (its state file the
// input's), which starts on the file or says why not.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "fuzz/fuzz_input.h"
#include "fuzz/sim_harness.h"
#include "fuzz/temp_dir.h"
#include "sim/options.h"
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

// Response faults of a byte: bits 0-1 "not ready" reads before each
// response, bit 2 garbage, bit 3 truncation (bit 6, 7: of every response,
// else of response 1 + bits 4-5).
vorn::sim::FaultPlan Faults(std::uint8_t f) {
    vorn::sim::FaultPlan plan;
    plan.notReadyReads = f & 3u;
    const std::uint64_t nth = 1 + (f >> 4 & 3u);
    if ((f & 4) != 0) plan.garbage = (f & 0x40) != 0 ? vorn::sim::Occurrence{true, 0} : vorn::sim::Occurrence{false, nth};
    if ((f & 8) != 0) plan.truncate = (f & 0x80) != 0 ? vorn::sim::Occurrence{true, 0} : vorn::sim::Occurrence{false, nth};
    return plan;
}

// The simulator's command line from the input: words ended by NUL, an
// empty word (or the input's end) ends it. False when it is refused (with a
// reason) or asks for help; else *config is its configuration on the
// input's state file, without the waits a fault plan may ask for.
bool CommandLine(vorn::fuzz::FuzzInput& session, const std::string& path, vorn::sim::SimConfig* config) {
    std::vector<std::string> words{"vorn-dongle-sim"};
    while (words.size() < 24 && !session.Exhausted()) {
        std::string word;
        for (std::uint8_t c = session.Byte(); c != 0 && !session.Exhausted(); c = session.Byte()) word += static_cast<char>(c);
        if (word.empty()) break;
        words.push_back(word);
    }
    std::vector<const char*> argv;
    for (const std::string& word : words) argv.push_back(word.c_str());
    vorn::sim::ServerOptions options;
    std::string error;
    if (!vorn::sim::Options_Parse(static_cast<int>(argv.size()), argv.data(), &options, &error)) {
        if (error.empty()) Fail("a command line refused without a reason");
        return false;
    }
    if (options.help || options.version) return false;
    *config = options.config;
    config->stateFile = path;
    config->faults.notReadyBlockMs = 0;
    config->faults.delayMs = 0;
    return true;
}

void RunSession(vorn::sim::Simulator& sim, vorn::fuzz::FuzzInput& input, bool verify) {
    if (verify) vorn::fuzz::SimHarness_Verify(sim);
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
    vorn::fuzz::FuzzInput session(data + textLength, size - textLength);
    session.Byte(); // the NUL
    const std::uint8_t setup = session.Byte();
    vorn::sim::DongleState expected = parsed;
    bool refusable = false;
    if ((setup & 2) != 0) {
        config.area1SizeGiven = config.area2SizeGiven = true;
        config.area1Size = session.U16();
        config.area2Size = session.U16();
        for (const auto& [area, given] : {std::pair{&expected.area1, config.area1Size}, std::pair{&expected.area2, config.area2Size}}) {
            if (given > vorn::sim::kMaxAreaSize || area->bytes.size() > given) {
                refusable = true;
            } else {
                area->bytes.resize(given, 0);
            }
        }
    }
    if ((setup & 4) != 0) config.faults = Faults(session.Byte());
    const bool commandLine = (setup & 8) != 0;
    if (commandLine && !CommandLine(session, path, &config)) {
        unlink(path.c_str());
        return 0;
    }
    {
        auto sim = vorn::sim::Simulator::Create(config, &error);
        if (!sim && commandLine) {
            if (error.empty()) Fail("a configuration refused without a reason");
            unlink(path.c_str());
            return 0;
        }
        if (commandLine) refusable = false, expected = sim->State();
        if (!sim && refusable) {
            unlink(path.c_str());
            return 0;
        }
        if (!sim) Fail("a simulator refused a file that parses:", error);
        if (refusable) Fail("a simulator took sizes that cut an area or pass the largest");
        if (!(sim->State() == expected)) Fail("the simulator does not hold the file's state");
        RunSession(*sim, session, (setup & 1) != 0);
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
