#include "sim/simulator.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <thread>

#include "sim/trace.h"

namespace vorn::sim {

namespace {

bool CheckConfig(const SimConfig& config, std::string* error) {
    if (config.productCode.size() > kMaxProductCode) {
        *error = "the product code has more than 8 characters";
        return false;
    }
    if (config.area1Size > kMaxAreaSize || config.area2Size > kMaxAreaSize) {
        *error = "an area size is above 32767 bytes";
        return false;
    }
    return true;
}

// Applies the configured sizes to a loaded state: a larger area grows with
// zero bytes; a smaller one would lose data and is refused.
bool FitAreas(const SimConfig& config, DongleState* state, bool* changed, std::string* error) {
    struct Fit {
        bool given;
        std::uint16_t size;
        DataArea* area;
        const char* name;
    } fits[] = {{config.area1SizeGiven, config.area1Size, &state->area1, "1"},
                {config.area2SizeGiven, config.area2Size, &state->area2, "2"}};
    for (const Fit& fit : fits) {
        if (!fit.given || fit.area->bytes.size() == fit.size) continue;
        if (fit.area->bytes.size() > fit.size) {
            *error = "the state file holds " + std::to_string(fit.area->bytes.size()) + " bytes of area " +
                     fit.name + "; --area" + fit.name + "-size " + std::to_string(fit.size) +
                     " would cut them off";
            return false;
        }
        fit.area->bytes.resize(fit.size, 0);
        *changed = true;
    }
    return true;
}

} // namespace

Simulator::Simulator(const SimConfig& config, SimClock clock)
    : config_(config), clock_(std::move(clock)), randomState_(0x9E3779B97F4A7C15ull ^ clock_.steadyNanoseconds()),
      persist_([this](const DongleState& state) { return Persist(state); }) {}

Simulator::~Simulator() { DongleState_Wipe(&state_); }

std::unique_ptr<Simulator> Simulator::Create(const SimConfig& config, std::string* error, SimClock clock) {
    if (!CheckConfig(config, error)) return nullptr;
    std::unique_ptr<Simulator> sim(new Simulator(config, std::move(clock)));
    if (config.stateFile.empty()) {
        if (!DongleState_New(config.area1Size, config.area2Size, &sim->state_)) {
            *error = "no random bytes for the serial number";
            return nullptr;
        }
        return sim;
    }
    if (!sim->stateLock_.Acquire(config.stateFile, error)) return nullptr;
    StateFile_RemoveLeftovers(config.stateFile);
    bool save = false;
    switch (StateFile_Load(config.stateFile, &sim->state_, error, &sim->startNotice_)) {
    case StateLoad::kFailed:
        *error += " (the file is left as it is)";
        return nullptr;
    case StateLoad::kMissing:
        if (!DongleState_New(config.area1Size, config.area2Size, &sim->state_)) {
            *error = "no random bytes for the serial number";
            return nullptr;
        }
        save = true;
        break;
    case StateLoad::kLoaded:
        if (!FitAreas(config, &sim->state_, &save, error)) return nullptr;
        break;
    }
    if (save && !StateFile_Save(config.stateFile, sim->state_, error)) return nullptr;
    return sim;
}

void Simulator::SetConsole(std::function<void(const std::string&)> sink) { console_ = std::move(sink); }
void Simulator::SetTrace(std::function<void(const std::string&)> sink) { trace_ = std::move(sink); }

Bytes Simulator::Atr() const {
    const Bytes name = Card_ProductName(config_, state_);
    return Atr_Build(config_.cardVersion, name.data(), name.size());
}

bool Simulator::Persist(const DongleState& state) {
    if (config_.stateFile.empty()) return true;
    std::string error;
    if (StateFile_Save(config_.stateFile, state, &error)) return true;
    if (console_) console_("state file not written: " + error);
    return false;
}

void Simulator::StoreResponse(Bytes response) {
    // Injected faults replace or cut what the device answers.
    if (config_.faults.garbage.Hits(messages_)) {
        randomState_ ^= randomState_ << 13;
        randomState_ ^= randomState_ >> 7;
        randomState_ ^= randomState_ << 17;
        response.resize(1 + randomState_ % kMaxResponse);
        for (std::uint8_t& b : response) {
            randomState_ = randomState_ * 6364136223846793005ull + 1442695040888963407ull;
            b = static_cast<std::uint8_t>(randomState_ >> 56);
        }
    } else if (config_.faults.truncate.Hits(messages_) && response.size() > 1) {
        response.resize(1);
    }
    responseLength_ = std::min(response.size(), kMaxResponse);
    if (responseLength_ > 0) std::memcpy(response_, response.data(), responseLength_);
    if (!response.empty()) explicit_bzero(response.data(), response.size());
    responsePending_ = true;
    notReadyLeft_ = config_.faults.notReadyReads;
    blockingNotReadyLeft_ = config_.faults.notReadyBlockReads;
}

bool Simulator::Deliver(const DeviceMessage& message, const Carrier& via) {
    ++messages_;
    // Off, no trace text is built: every part is made only for a trace.
    std::string traceText;
    std::string* trace = trace_ ? &traceText : nullptr;
    Bytes response;
    bool accepted = true;
    bool secretResponse = false;
    if (message.deviceRequest) {
        Trace_Add(trace, [&] { return Trace_Carrier(message, via.Text().c_str()); });
        const LedState before = led_;
        accepted = DeviceRequest_Handle(message, Atr(), &led_, &response);
        if (led_ != before && console_) console_("[" + config_.name + "] " + Led_Describe(led_));
    } else {
        Trace_Add(trace, [&] {
            return Trace_Carrier(message, via.Text().c_str()) + " " + Trace_ApduHeader(message.data, message.length);
        });
        CardContext context{config_, state_, session_, clock_, trace, false, std::nullopt, false};
        response = Card_Process(context, message.data, message.length, persist_);
        secretResponse = context.secretResponse;
    }
    if (accepted) {
        Trace_Add(trace, [&] { return "response " + Trace_Bytes(response.data(), response.size(), secretResponse); });
        StoreResponse(std::move(response));
    } else {
        Trace_Add(trace, "refused");
    }
    if (trace_) trace_("[" + config_.name + "] #" + std::to_string(messages_) + " " + traceText);
    return accepted;
}

std::string Simulator::Carrier::Text() const {
    if (reportId < 0) return name;
    char text[32];
    std::snprintf(text, sizeof text, "report %d (%zu bytes)", reportId, reportSize);
    return text;
}

bool Simulator::SetFeature(const std::uint8_t* report, std::size_t size) {
    if (config_.kind != DongleKind::kHid) return false;
    DeviceMessage message;
    if (!Report_Decode(report, size, &message)) {
        if (trace_) trace_("[" + config_.name + "] report refused: " + Trace_Bytes(report, std::min<std::size_t>(size, 2)));
        return false;
    }
    return Deliver(message, Carrier{report[0], size, nullptr});
}

FeatureRead Simulator::GetFeature(std::uint8_t reportId, std::uint8_t* buffer, std::size_t capacity,
                                  std::size_t* length) {
    if (config_.kind != DongleKind::kHid || reportId != kReportResponse || capacity == 0) {
        return FeatureRead::kFailed;
    }
    if (blockingNotReadyLeft_ > 0) {
        --blockingNotReadyLeft_;
        std::this_thread::sleep_for(std::chrono::milliseconds(config_.faults.notReadyBlockMs));
        return FeatureRead::kNotReady;
    }
    if (notReadyLeft_ > 0) {
        --notReadyLeft_;
        return FeatureRead::kNotReady;
    }
    *length = Report_BuildResponse(response_, responseLength_, buffer, capacity);
    return FeatureRead::kDone;
}

bool Simulator::IoControl(std::uint32_t code, const std::uint8_t* input, std::size_t inputSize,
                          std::uint8_t* output, std::size_t capacity, std::size_t* returned) {
    if (config_.kind != DongleKind::kDriver) return false;
    DeviceMessage message;
    switch (code) {
    case kIoctlTransfer:
        if (!DriverMessage_Decode(input, inputSize, &message) || !Deliver(message, Carrier{-1, 0, "ioctl transfer"})) return false;
        if (notReadyLeft_ > 0 || responseLength_ > capacity) return false; // not ready, or no room
        std::memcpy(output, response_, responseLength_);
        *returned = responseLength_;
        responsePending_ = false;
        return true;
    case kIoctlWrite:
        if (!DriverMessage_Decode(input, inputSize, &message) || !Deliver(message, Carrier{-1, 0, "ioctl write"})) return false;
        *returned = 0;
        return true;
    case kIoctlRead: {
        std::size_t wanted = 0;
        if (!DriverReadRequest_Decode(input, inputSize, &wanted) || !responsePending_) return false;
        if (notReadyLeft_ > 0) {
            --notReadyLeft_;
            return false;
        }
        const std::size_t length = std::min({responseLength_, wanted, capacity});
        std::memcpy(output, response_, length);
        *returned = length;
        responsePending_ = false;
        return true;
    }
    case kIoctlGetInfo: {
        if (inputSize != 0) return false;
        const Bytes atr = Atr();
        if (atr.size() > capacity) return false;
        std::memcpy(output, atr.data(), atr.size());
        *returned = atr.size();
        return true;
    }
    default:
        return false;
    }
}

void Simulator::PowerCycle() {
    session_ = CardSession{};
    if (led_ != LedState{} && console_) console_("[" + config_.name + "] " + Led_Describe(LedState{}));
    led_ = LedState{};
    explicit_bzero(response_, sizeof response_);
    responseLength_ = 0;
    responsePending_ = false;
    notReadyLeft_ = 0;
    blockingNotReadyLeft_ = 0;
}

} // namespace vorn::sim
