#include "fuzz/recording_platform.h"

#include <cstring>

#include "device/device_table.h"
#include "fuzz/answer_platform.h"
#include "fuzz/answer_tape.h"
#include "fuzz/fake_os.h"
#include "platform/sim_protocol.h"

namespace vorn::fuzz {

namespace {

namespace sp = vorn::sim_protocol;

struct Recording {
    sim::Simulator* sim = nullptr;
    Bytes* tape = nullptr;
    std::vector<Bytes> frames;
    bool refused = false; // the last report was refused: its read fails
};

Recording& Rec() {
    static Recording recording;
    return recording;
}

std::int32_t Kind() {
    return Rec().sim->Config().kind == sim::DongleKind::kHid ? kDeviceHid : kDeviceDriver;
}

bool ListDevices(std::int32_t kind, PlatformDeviceEntry* entries, std::size_t capacity, std::size_t* count) {
    *count = 0;
    if (kind != Kind() || capacity == 0) return true;
    entries[0].kind = kind;
    std::strcpy(entries[0].path, kind == kDeviceHid ? kFuzzHidPath : kFuzzDriverPath);
    std::strcpy(entries[0].hardwareId, kind == kDeviceHid ? "HID\\VID_0471&PID_485E&REV_0100" : "");
    *count = 1;
    return true;
}

bool SendFeature(DeviceHandle, const std::uint8_t* report, std::size_t size) {
    Bytes frame{sp::kOpSetFeature};
    frame.insert(frame.end(), report, report + size);
    Rec().frames.push_back(frame);
    // The fuzzed dongle accepts every report; a refusal shows as a failed read
    // instead, which the stack treats alike and keeps the tape in step.
    Rec().refused = !Rec().sim->SetFeature(report, size);
    return true;
}

FeatureReadResult GetFeature(DeviceHandle, std::uint8_t* buffer, std::size_t size, std::size_t* received) {
    Rec().frames.push_back({sp::kOpGetFeature, buffer[0], static_cast<std::uint8_t>(size & 0xFF),
                            static_cast<std::uint8_t>(size >> 8)});
    std::size_t length = 0;
    if (Rec().refused) {
        Rec().refused = false;
        Answer_Append(Rec().tape, AnswerKind::kFailed, nullptr, 0);
        return FeatureReadResult::kFailed;
    }
    switch (Rec().sim->GetFeature(buffer[0], buffer, size, &length)) {
    case sim::FeatureRead::kDone:
        Answer_Append(Rec().tape, AnswerKind::kDone, buffer + 2, length >= 2 ? buffer[1] : 0);
        *received = length;
        return FeatureReadResult::kDone;
    case sim::FeatureRead::kNotReady:
        Answer_Append(Rec().tape, AnswerKind::kNotReady, nullptr, 0);
        return FeatureReadResult::kNotReady;
    default:
        Answer_Append(Rec().tape, AnswerKind::kFailed, nullptr, 0);
        return FeatureReadResult::kFailed;
    }
}

bool IoControl(DeviceHandle, std::uint32_t code, const std::uint8_t* input, std::size_t inputSize,
               std::uint8_t* output, std::size_t capacity, std::size_t* returned) {
    Bytes frame{sp::kOpIoControl};
    for (int i = 0; i < 4; ++i) frame.push_back(static_cast<std::uint8_t>(code >> (8 * i)));
    frame.push_back(static_cast<std::uint8_t>(capacity & 0xFF));
    frame.push_back(static_cast<std::uint8_t>(capacity >> 8));
    if (inputSize > 0) frame.insert(frame.end(), input, input + inputSize);
    Rec().frames.push_back(frame);
    std::uint8_t none = 0;
    const bool done = Rec().sim->IoControl(code, input, inputSize, output != nullptr ? output : &none, capacity,
                                           returned);
    if (done) {
        Answer_Append(Rec().tape, AnswerKind::kDone, output, *returned);
    } else {
        Answer_Append(Rec().tape, AnswerKind::kFailed, nullptr, 0);
    }
    return done;
}

} // namespace

RecordingPlatform::RecordingPlatform(sim::Simulator& sim, Bytes* tape) {
    Rec() = Recording{&sim, tape, {}};
    previous_ = FakeOs_Install(&ops_, {ListDevices, SendFeature, GetFeature, IoControl});
}

RecordingPlatform::~RecordingPlatform() {
    FakeOs_Uninstall(previous_);
}

const std::vector<Bytes>& RecordingPlatform::Frames() const { return Rec().frames; }

} // namespace vorn::fuzz
