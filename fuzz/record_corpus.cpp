// Makes the seed corpora of the fuzz targets from real traffic: scripted
// sessions of the client stack with the simulator core (both kinds of
// dongle), written down as device_answers inputs, and the requests of those
// sessions as simulator inputs (socket frames, APDUs, program requests).
// VERIFY commands are left out of the simulator inputs so that no access code
// lands in a file; those targets verify by themselves.
//
//   fuzz_record_corpus <corpus directory>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "device/device_table.h"
#include "fuzz/answer_tape.h"
#include "fuzz/device_session.h"
#include "fuzz/recording_platform.h"
#include "pages/base64.h"
#include "platform/sim_protocol.h"
#include "sim/server.h"
#include "sim/simulator.h"
#include "sim/state_file.h"

namespace {

using vorn::fuzz::Bytes;
using vorn::fuzz::SessionOp;
namespace sp = vorn::sim_protocol;

// A command (CLA << 8 | INS) a step must send; kAnyFrame: any request to the
// dongle will do; kClientOnly: a step the client answers itself (the device
// list, an argument it refuses), which may send nothing.
constexpr std::uint16_t kAnyFrame = 0;
constexpr std::uint16_t kClientOnly = 0xFFFF;

struct Step {
    SessionOp op;
    Bytes args; // the first argument bytes; the rest are drawn at random
    std::uint16_t reaches = kAnyFrame;
};

// Plays scripted choices and writes each one down as it is taken.
class ScriptedChoices final : public vorn::fuzz::ChoiceSource {
public:
    ScriptedChoices(const std::vector<Step>& steps, std::uint64_t seed, Bytes* tape,
                    const std::vector<Bytes>& frames)
        : steps_(steps), random_(seed), tape_(tape), frames_(frames) {}
    bool More() const override { return true; }
    std::uint8_t OpByte() override {
        stepStarts_.push_back(frames_.size()); // where the step before ended
        if (next_ >= steps_.size()) return Put(vorn::fuzz::kEndOfSession);
        const Step& step = steps_[next_++];
        args_ = step.args;
        argIndex_ = 0;
        return Put(static_cast<std::uint8_t>(step.op));
    }
    std::uint8_t Byte() override {
        if (argIndex_ < args_.size()) return Put(args_[argIndex_++]);
        random_ ^= random_ << 13;
        random_ ^= random_ >> 7;
        random_ ^= random_ << 17;
        return Put(static_cast<std::uint8_t>(random_ >> 32));
    }

    // The request frames each step sent: [first, end) of the session's frames.
    std::pair<std::size_t, std::size_t> FramesOf(std::size_t step) const {
        if (step + 1 >= stepStarts_.size()) return {frames_.size(), frames_.size()};
        return {stepStarts_[step], stepStarts_[step + 1]};
    }

private:
    std::uint8_t Put(std::uint8_t b) {
        tape_->push_back(b);
        return b;
    }
    const std::vector<Step>& steps_;
    std::size_t next_ = 0;
    Bytes args_;
    std::size_t argIndex_ = 0;
    std::uint64_t random_;
    Bytes* tape_;
    const std::vector<Bytes>& frames_;
    std::vector<std::size_t> stepStarts_;
};

struct Scenario {
    const char* name;
    std::vector<Step> steps;
    std::uint16_t cardVersion = vorn::sim::kDefaultCardVersion;
    std::uint8_t cardState = vorn::sim::kDefaultCardState;
};

constexpr std::uint16_t kCreateFile = 0x80E0;
constexpr std::uint16_t kUpdateBinary = 0x00D6;
constexpr std::uint16_t kLinkKeyFiles = 0x80CE;
constexpr std::uint16_t kWriteType11 = 0x8034;
constexpr std::uint16_t kCommand3A = 0x803A;
constexpr std::uint16_t kGetData = 0x80CA;

// Argument bytes index the tables of device_session.cpp.
std::vector<Scenario> Scenarios() {
    std::vector<Scenario> all;
    Scenario controls{"controls", {}};
    for (std::uint8_t code = 0; code < 22; ++code) {
        if (code == 8) continue; // the product name goes last: it renames the card
        Bytes args = {code, 0, 1, 0, 7, 1};
        if (code == 6) args = {code, 1, 1, 5, 7, 1};                  // LED blink, 1 byte
        if (code == 12) args = {code, 2, 1, 9, 7, 1};                 // 80 3A 00, 4 bytes
        if (code == 13) args = {code, 4, 1, 9, 7, 1};                 // 80 3A 01, 13 bytes
        if (code == 14) args = {code, 5, 1, 9, 8, 1};                 // table, 264 bytes
        if (code == 16) args = {code, 2, 0, 10, 11, 0, 3, 7, 1};      // file info "ab03"
        // Codes 0 and 99 are no control codes: the client refuses them.
        controls.steps.push_back({SessionOp::kCardControl, args, code >= 20 ? kClientOnly : kAnyFrame});
    }
    controls.steps.push_back({SessionOp::kCardControl, {8, 3, 1, 0x41, 7, 1}});
    all.push_back(controls);

    // File operations: [file ID, offset, content length, content seed, size,
    // operation, flags, type, result] as indexes into the tables of
    // device_session.cpp (a fallback value follows its index).
    const std::uint8_t kToFallback = 7; // the size table's index one past its end
    all.push_back({"files",
                   {{SessionOp::kFileControl, {12, 0, 2, 0x11, 2, 0, 0, 3, 1}, kUpdateBinary},  // 9 ab12 136, 8 bytes
                    {SessionOp::kFileControl, {12, 1, 2, 0x22, 0, 1, 0, 3, 1}, kUpdateBinary},  // write at 1
                    {SessionOp::kFileControl, {12, 2, 2, 0x23, 0, 1, 0, 3, 1}, kUpdateBinary},  // at 203: beyond it
                    {SessionOp::kFileControl, {3, 0, 4, 0x33, 3, 0, 0, 2, 1}, kUpdateBinary},   // 8 ff01 267, 203 bytes
                    {SessionOp::kFileControl, {13, 0, 5, 0x44, 4, 0, 1, 4, 1}, kWriteType11},   // 11 cd34 330, F0
                    {SessionOp::kFileControl, {13, 0, 2, 0x55, 0, 1, 0, 4, 1}, kWriteType11},   // write into it
                    {SessionOp::kFileControl, {12, 0, 0, 0x66, 1, 0, 0, 3, 1}, kCreateFile},    // ab12 again
                    {SessionOp::kExecute, {0, 2, 1, 7, 1}},
                    {SessionOp::kExecute, {2, 0, 1, 7, 1}},
                    {SessionOp::kGetData, {0, 4, 1}},
                    {SessionOp::kGetData, {1, 3, 1}},
                    {SessionOp::kGetData, {2, 3, 1}},
                    {SessionOp::kGetData, {4, 3, 1}},
                    {SessionOp::kGetData, {7, 4, 1}},
                    {SessionOp::kGetData, {8, 5, 1}},
                    {SessionOp::kVerify, {0, 0, 1, 0}},
                    {SessionOp::kVerify, {1, 1, 1, 1}},
                    {SessionOp::kTransmit, {2, 1, 0x80, 0xCA, 0x02, 0x00, 0x08, 7}}}});

    // Key files: a linked pair, then the card images of 256- and 704-byte host records.
    all.push_back({"keyfiles",
                   {{SessionOp::kFileControl, {4, 0, 0, 0x10, 0, 2, 0, 5, 0, 1}, kLinkKeyFiles},  // pair 1234 5678
                    {SessionOp::kFileControl, {2, 0, 6, 0x20, 0, 1, 0, 0, 1}, kUpdateBinary},     // public into 1234
                    {SessionOp::kFileControl, {11, 0, 10, 0x30, 0, 1, 0, 1, 1}, kUpdateBinary},   // private into 5678
                    {SessionOp::kFileControl, {12, 0, 6, 0x40, 2, 0, 0, 0, 1}, kUpdateBinary},    // 6 ab12 with content
                    {SessionOp::kFileControl, {13, 0, 10, 0x50, 4, 0, 0, 1, 1}, kUpdateBinary},   // 7 cd34 with content
                    {SessionOp::kFileControl, {9, 0, 0, 0x60, 0, 2, 0, 5, 0, 1}, kCreateFile}}}); // 1234 exists

    // Placement on a card between the first generation and 2.3: a type-8 file
    // that leaves no room, then one that makes it with the filler file.
    all.push_back({"files-filler",
                   {{SessionOp::kFileControl, {12, 0, 0, 0x05, 5, 0, 0, 2, 1}, kGetData},
                    {SessionOp::kFileControl, {3, 0, 0, 0x10, 5, 0, 2, 2, 1}, kCreateFile},
                    {SessionOp::kFileControl, {12, 0, 0, 0x20, 1, 0, 0, 2, 1}, kCreateFile}},
                   0x0205});
    // A card in state 1 checks its position first and takes command 3A (a
    // count of 5); in state 2 it makes no file at all.
    const Bytes create9 = {12, 0, 0, 0x10, 1, 0, 0, 3, 1};
    const Bytes command3A = {14, 0, 0, 0x77, kToFallback, 5, 0, 3, 0, 5, 0, 1};
    all.push_back({"files-state1",
                   {{SessionOp::kFileControl, create9, kCreateFile}, {SessionOp::kFileControl, command3A, kCommand3A}},
                   vorn::sim::kDefaultCardVersion,
                   0x80});
    all.push_back({"files-state2",
                   {{SessionOp::kFileControl, create9, kGetData}, {SessionOp::kFileControl, command3A, kGetData}},
                   vorn::sim::kDefaultCardVersion,
                   0xC0});

    all.push_back({"services",
                   {{SessionOp::kLogin, {0}},
                    {SessionOp::kGusn, {}},
                    {SessionOp::kLed, {1, 5}},
                    {SessionOp::kLed, {0}},
                    {SessionOp::kRtc, {4}},
                    {SessionOp::kMemSize, {0}},
                    {SessionOp::kMemSize, {1}},
                    {SessionOp::kTimer, {0}},
                    {SessionOp::kTimer, {1}},
                    {SessionOp::kTimer, {3}},
                    {SessionOp::kTimer, {2}},
                    {SessionOp::kSerial, {}},
                    {SessionOp::kWriteMemory, {1, 1, 3, 7}},
                    {SessionOp::kReadMemory, {1, 1, 3}},
                    {SessionOp::kWriteMemory, {0, 0, 2, 7}},
                    {SessionOp::kReadMemory, {0, 0, 2}},
                    {SessionOp::kLockMemory, {0, 1, 0}},
                    {SessionOp::kWriteMemory, {0, 0, 2, 7}},
                    {SessionOp::kLockMemory, {0, 0, 0}},
                    {SessionOp::kFields, {0, 2}},
                    {SessionOp::kFields, {1, 2}},
                    {SessionOp::kTea, {2, 3}},
                    {SessionOp::kTea, {0, 3}},
                    {SessionOp::kTea, {1, 3}},
                    {SessionOp::kHmac, {0, 3}},
                    {SessionOp::kHmac, {1, 2, 3, 2}},
                    {SessionOp::kTdes, {0, 3}},
                    {SessionOp::kTdes, {1, 0, 2, 3}},
                    {SessionOp::kTdes, {1, 1, 1, 3}}}});

    all.push_back({"rsa",
                   {{SessionOp::kGenerateRsa, {0, 0xA5}},
                    {SessionOp::kRsaPublicKey, {0, 0}},
                    {SessionOp::kRsaEncrypt, {0, 2, 3}},
                    {SessionOp::kRsaDecrypt, {0, 2, 3, 4}},
                    {SessionOp::kLockRsa, {0, 1}},
                    {SessionOp::kWriteRsa, {0, 0, 0, 0, 4, 3}},
                    {SessionOp::kLockRsa, {0, 0}},
                    {SessionOp::kWriteRsa, {0, 1, 0, 0, 4, 3}},
                    {SessionOp::kWriteRsa, {0, 1, 0, 2, 2, 3}},
                    {SessionOp::kWriteRsa, {1, 1, 1, 0, 3, 3}},
                    {SessionOp::kRsaPublicKey, {1, 0}},
                    {SessionOp::kRsaEncrypt, {1, 2, 3}},
                    {SessionOp::kRsaDecrypt, {1, 2, 3, 4}}}});

    all.push_back({"list",
                   {{SessionOp::kRefreshList, {}},
                    {SessionOp::kUseFirstDevice, {}, kClientOnly},
                    {SessionOp::kSerial, {}},
                    {SessionOp::kGusn, {}},
                    {SessionOp::kClearList, {}, kClientOnly},
                    {SessionOp::kEnumerate, {1, 0}},
                    {SessionOp::kCardReopen, {2}, kClientOnly},
                    {SessionOp::kNewDevice, {}, kClientOnly},
                    {SessionOp::kDongleOpenClose, {1}},
                    {SessionOp::kDongleOpenClose, {0}, kClientOnly},
                    {SessionOp::kLogin, {1, 3}},
                    {SessionOp::kSerial, {}},
                    {SessionOp::kLogin, {0}},
                    {SessionOp::kSerial, {}}}});

    // The controls that run in card state 1 inside the work directory:
    // command 3A's query (4 bytes in), write (13 bytes in) and clear.
    all.push_back({"controls-state1",
                   {{SessionOp::kCardControl, {12, 2, 1, 9, 7, 1}, kCommand3A},
                    {SessionOp::kCardControl, {13, 4, 1, 9, 7, 1}, kCommand3A},
                    {SessionOp::kCardControl, {17, 0, 1, 0, 7, 1}, kCommand3A},
                    {SessionOp::kCardControl, {12, 2, 1, 1, 7, 1}, kCommand3A}},
                   vorn::sim::kDefaultCardVersion,
                   0x80});
    return all;
}

void WriteFile(const std::filesystem::path& path, const Bytes& bytes) {
    std::filesystem::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

void PutChunk(Bytes* input, const Bytes& chunk) {
    vorn::fuzz::Answer_Append(input, vorn::fuzz::AnswerKind::kDone, chunk.data(), chunk.size());
}

// The APDU a request frame carries, if it carries one.
bool ApduOf(const Bytes& frame, Bytes* apdu) {
    if (frame.size() >= 3 && frame[0] == sp::kOpSetFeature && frame[1] >= 1 && frame[1] <= 20) {
        const std::size_t n = frame[2];
        if (3 + n > frame.size()) return false;
        apdu->assign(frame.begin() + 3, frame.begin() + 3 + static_cast<std::ptrdiff_t>(n));
        return true;
    }
    // Driver transfer (0x220028) or write (0x22000C): header 40 00 ..., then the APDU.
    if (frame.size() >= 15 && frame[0] == sp::kOpIoControl && (frame[1] == 0x28 || frame[1] == 0x0C) &&
        frame[7] == 0x40 && frame[8] == 0) {
        apdu->assign(frame.begin() + 15, frame.end());
        return true;
    }
    return false;
}

bool IsVerify(const Bytes& apdu) { return apdu.size() >= 2 && apdu[1] == 0x20; }

bool StepReached(const Step& step, const std::vector<Bytes>& frames, std::pair<std::size_t, std::size_t> sent) {
    if (step.reaches == kClientOnly) return true;
    if (step.reaches == kAnyFrame) return sent.second > sent.first;
    for (std::size_t i = sent.first; i < sent.second; ++i) {
        Bytes apdu;
        if (ApduOf(frames[i], &apdu) && apdu.size() >= 2 && (apdu[0] << 8 | apdu[1]) == step.reaches) return true;
    }
    return false;
}

// A scripted step that the client refused before the card saw it records
// nothing of what the scenario is named after: the recording fails.
void RequireEveryStepReached(const Scenario& scenario, bool driver, const ScriptedChoices& choices,
                             const std::vector<Bytes>& frames) {
    for (std::size_t i = 0; i < scenario.steps.size(); ++i) {
        const Step& step = scenario.steps[i];
        if (StepReached(step, frames, choices.FramesOf(i))) continue;
        std::fprintf(stderr, "fuzz_record_corpus: step %zu of \"%s\" (%s, operation %d) did not reach the card%s\n",
                     i + 1, scenario.name, driver ? "driver" : "hid", static_cast<int>(step.op),
                     step.reaches == kAnyFrame ? "" : " with the command it is there for");
        std::exit(1);
    }
}

struct Corpora {
    std::filesystem::path root;
    std::map<std::uint8_t, std::vector<Bytes>> programRecords; // by program (AB01, AB03, AB05)
    std::vector<Bytes> publicBlobs;
    std::vector<Bytes> answers; // for Base64 texts
};

// The sim_client input of a session: its first request frames as
// operations, and what a simulator answers to each as reply chunks.
void WriteClientInput(const Corpora& corpora, const std::string& name, const vorn::sim::SimConfig& config,
                      const std::vector<Bytes>& frames) {
    constexpr std::size_t kMaxOperations = 16;
    std::string error;
    auto sim = vorn::sim::Simulator::Create(config, &error);
    if (!sim) return;
    const std::size_t n = std::min(frames.size(), kMaxOperations);
    // HID sessions list the simulator directory first (bit 7).
    const bool list = config.kind == vorn::sim::DongleKind::kHid;
    Bytes operations{static_cast<std::uint8_t>(n | (list ? 0x80 : 0))};
    Bytes replies;
    const auto put16 = [](Bytes& out, std::size_t v) {
        out.push_back(static_cast<std::uint8_t>(v & 0xFF));
        out.push_back(static_cast<std::uint8_t>(v >> 8));
    };
    for (std::size_t i = 0; i < n; ++i) {
        const Bytes& frame = frames[i];
        std::size_t size = 0, capacity = 0, code = 0;
        std::uint8_t kind = 0, reportId = 0;
        if (frame[0] == sp::kOpSetFeature) {
            reportId = frame[1];
            size = frame.size() - 2; // the target sends size + 1 bytes
        } else if (frame[0] == sp::kOpGetFeature) {
            kind = 1;
            reportId = frame[1];
            size = static_cast<std::size_t>(frame[2] | frame[3] << 8) - 1;
        } else {
            kind = 2;
            code = static_cast<std::size_t>(frame[1] | frame[2] << 8);
            capacity = static_cast<std::size_t>(frame[5] | frame[6] << 8);
            size = frame.size() - 7;
        }
        operations.push_back(kind);
        operations.push_back(reportId);
        put16(operations, size);
        put16(operations, capacity);
        put16(operations, code);
        vorn::sim::Bytes reply;
        if (!vorn::sim::Server_HandleFrame(*sim, frame.data(), frame.size(), &reply)) return;
        put16(replies, reply.size() + 2);
        put16(replies, reply.size());
        replies.insert(replies.end(), reply.begin(), reply.end());
    }
    operations.insert(operations.end(), replies.begin(), replies.end());
    WriteFile(corpora.root / "sim_client" / name, operations);
}

void RecordSession(Corpora& corpora, const Scenario& scenario, bool driver, std::uint64_t seed) {
    vorn::sim::SimConfig config;
    config.name = "record";
    config.kind = driver ? vorn::sim::DongleKind::kDriver : vorn::sim::DongleKind::kHid;
    config.cardVersion = scenario.cardVersion;
    config.cardState = scenario.cardState;
    std::string error;
    auto sim = vorn::sim::Simulator::Create(config, &error);
    if (!sim) {
        std::fprintf(stderr, "simulator: %s\n", error.c_str());
        std::exit(1);
    }
    // VORN_RECORD_TRACE=1: the simulator's trace of every session on stderr,
    // to see what the card answered each step.
    const char* trace = std::getenv("VORN_RECORD_TRACE");
    if (trace != nullptr && std::strcmp(trace, "1") == 0) {
        std::fprintf(stderr, "== %s (%s)\n", scenario.name, driver ? "driver" : "hid");
        sim->SetTrace([](const std::string& line) { std::fprintf(stderr, "%s\n", line.c_str()); });
    }
    // Driver sessions run with the exchange trace connected (bit 1).
    Bytes tape{static_cast<std::uint8_t>(driver ? 3 : 0)};
    std::vector<Bytes> frames;
    {
        vorn::fuzz::RecordingPlatform platform(*sim, &tape);
        ScriptedChoices choices(scenario.steps, seed, &tape, platform.Frames());
        vorn::fuzz::DeviceSession_Run(choices);
        frames = platform.Frames();
        RequireEveryStepReached(scenario, driver, choices, frames);
    }
    const std::string name = std::string(scenario.name) + (driver ? "-driver" : "-hid");
    WriteFile(corpora.root / "device_answers" / name, tape);

    // The simulator's own inputs: bit 2 of the setup byte has the target verify first.
    Bytes frameInput{static_cast<std::uint8_t>((driver ? 1 : 0) | 4)};
    Bytes apduInput{1};
    for (const Bytes& frame : frames) {
        Bytes apdu;
        const bool carriesApdu = ApduOf(frame, &apdu);
        if (carriesApdu && IsVerify(apdu)) continue;
        PutChunk(&frameInput, frame);
        if (!carriesApdu) continue;
        PutChunk(&apduInput, apdu);
        if (apdu.size() > 5 && apdu[0] == 0x80 && apdu[1] == 0x32 && apdu[2] == 0xAB) {
            const Bytes record(apdu.begin() + 5, apdu.end());
            corpora.programRecords[apdu[3]].push_back(record);
            // Command 75 with one whole piece: a public key blob as the host wrote it.
            if (record.size() == 15 + 136 && record[0] == 75) {
                corpora.publicBlobs.emplace_back(record.begin() + 15, record.end());
            }
        }
    }
    WriteFile(corpora.root / "sim_frames" / name, frameInput);
    if (!driver) WriteFile(corpora.root / "sim_apdu" / scenario.name, apduInput);
    WriteClientInput(corpora, name, config, frames);
    // The state the session left, then the session again on top of it.
    if (!driver) {
        const std::string text = vorn::sim::StateFile_Serialize(sim->State());
        Bytes stateInput(text.begin(), text.end());
        stateInput.push_back(0);
        stateInput.insert(stateInput.end(), apduInput.begin(), apduInput.end());
        WriteFile(corpora.root / "state_file" / scenario.name, stateInput);
    }
}

void WritePrograms(Corpora& corpora) {
    const std::pair<std::uint8_t, std::uint8_t> programs[] = {{0x03, 0}, {0x01, 1}, {0x05, 2}};
    for (const auto& [id, setup] : programs) {
        Bytes input{setup};
        for (const Bytes& record : corpora.programRecords[id]) PutChunk(&input, record);
        char name[16];
        std::snprintf(name, sizeof name, "ab%02x", id);
        WriteFile(corpora.root / "sim_program" / name, input);
    }
}

void WriteAtrs(const Corpora& corpora) {
    struct Card {
        std::uint16_t version;
        const char* product;
    } cards[] = {{0x0230, nullptr}, {0x0200, nullptr}, {0x0205, "ABC"}, {0x0300, ""}};
    int n = 0;
    for (const Card& card : cards) {
        vorn::sim::SimConfig config;
        config.cardVersion = card.version;
        if (card.product != nullptr) config.productCode = card.product;
        std::string error;
        auto sim = vorn::sim::Simulator::Create(config, &error);
        if (!sim) continue;
        WriteFile(corpora.root / "atr_parse" / ("atr-" + std::to_string(n++)), sim->Atr());
    }
}

void WriteBlobsAndTexts(const Corpora& corpora) {
    int n = 0;
    for (const Bytes& blob : corpora.publicBlobs) {
        WriteFile(corpora.root / "key_blob" / ("public-" + std::to_string(n++)), blob);
    }
    // Base64 as the pages show binary results: the texts of real blobs.
    n = 0;
    for (const Bytes& blob : corpora.publicBlobs) {
        std::size_t needed = 0;
        vorn::Base64_Encode(blob.data(), blob.size(), nullptr, &needed);
        std::string text(needed, '\0');
        vorn::Base64_Encode(blob.data(), blob.size(), text.data(), &needed);
        text.resize(needed);
        WriteFile(corpora.root / "base64" / ("blob-" + std::to_string(n)), Bytes(text.begin(), text.end()));
        // The page field parsers see the same text, cut to a 16-byte buffer.
        Bytes field{16};
        field.insert(field.end(), text.begin(), text.end());
        WriteFile(corpora.root / "page_fields" / ("base64-" + std::to_string(n++)), field);
    }
    // The tool's text: a blob's Base64 (selector 2) and hexadecimal (1),
    // the blob for both encoders in lines of 64 (3), and a JSON value (0):
    // an object of a string, an integer and an array of both.
    if (!corpora.publicBlobs.empty()) {
        const Bytes& blob = corpora.publicBlobs.front();
        std::size_t needed = 0;
        vorn::Base64_Encode(blob.data(), blob.size(), nullptr, &needed);
        std::string text(needed, '\0');
        vorn::Base64_Encode(blob.data(), blob.size(), text.data(), &needed);
        text.resize(needed);
        Bytes base64{2};
        base64.insert(base64.end(), text.begin(), text.end());
        WriteFile(corpora.root / "tool_text" / "base64", base64);
        Bytes hex{1};
        static constexpr char kDigits[] = "0123456789abcdef";
        for (const std::uint8_t b : blob) {
            hex.push_back(static_cast<std::uint8_t>(kDigits[b >> 4]));
            hex.push_back(static_cast<std::uint8_t>(kDigits[b & 15]));
        }
        WriteFile(corpora.root / "tool_text" / "hex", hex);
        Bytes encoders{3, 64};
        encoders.insert(encoders.end(), blob.begin(), blob.end());
        WriteFile(corpora.root / "tool_text" / "encoders", encoders);
    }
    const std::string json = std::string("\x00\x05\x03") + "\x04name" + "\x03\x0b\xe3\x83\x89\xe3\x83\xb3\xff\x01\n" +
                             "\x05count" + "\x02" + std::string("\x00\x00\x00\x00\x7f\xff\xff\xff", 8) +
                             "\x04items" + "\x04\x03" + "\x01" + "\x00" + "\x03\x02\\\"";
    WriteFile(corpora.root / "tool_text" / "json", Bytes(json.begin(), json.end()));

    const std::pair<const char*, std::string> fields[] = {
        {"number", std::string("\x10") + "  -2147483648"},
        {"serial", std::string("\x10") + "305419896"},
        {"offset", std::string("\x10") + "+00010 bytes"},
        {"utf8", std::string("\x09") + "\xe3\x83\x89\xe3\x83\xb3\xe3\x82\xb0\xe3\x83\xab"},
    };
    for (const auto& [name, text] : fields) {
        WriteFile(corpora.root / "page_fields" / name, Bytes(text.begin(), text.end()));
    }
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: fuzz_record_corpus <corpus directory>\n");
        return 2;
    }
    Corpora corpora{argv[1], {}, {}, {}};
    std::uint64_t seed = 0x9E3779B97F4A7C15ull;
    for (const Scenario& scenario : Scenarios()) {
        for (const bool driver : {false, true}) RecordSession(corpora, scenario, driver, seed++);
    }
    WritePrograms(corpora);
    WriteAtrs(corpora);
    WriteBlobsAndTexts(corpora);
    std::printf("corpora written to %s\n", argv[1]);
    return 0;
}
