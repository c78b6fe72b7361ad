/*
 * Turns chunks of a fuzz input into the results of platform calls, so the device stack runs
 * against arbitrary answers. The hooks are plain functions without a context argument, so they
 * share the input and device kind through file-level variables. That allows one AnswerPlatform at
 * a time, and the input must outlive it.
 */
#include "fuzz/answer_platform.h"

#include <cstring>

#include "device/device_table.h"
#include "device/link.h"
#include "fuzz/answer_tape.h"
#include "fuzz/fake_os.h"

namespace vorn::fuzz {

namespace {

FuzzInput* input = nullptr;
std::int32_t deviceKind = kDeviceHid;

bool ListDevices(std::int32_t kind, PlatformDeviceEntry* entries, std::size_t capacity, std::size_t* count) {
    *count = 0;
    // No match or no room is still a successful listing, of zero devices.
    if (kind != deviceKind || capacity == 0) return true;
    PlatformDeviceEntry& entry = entries[0];
    entry.kind = kind;
    std::strcpy(entry.path, kind == kDeviceHid ? kFuzzHidPath : kFuzzDriverPath);
    std::strcpy(entry.hardwareId, kind == kDeviceHid ? "HID\\VID_0471&PID_485E&REV_0100" : "");
    *count = 1;
    return true;
}

bool SendFeature(DeviceHandle, const std::uint8_t*, std::size_t) {
    FakeOs_RequireLockHeld("a report sent without the device lock");
    return true;
}

// The chunk is the response: report ID 1, its length (at most 255) and bytes.
FeatureReadResult GetFeature(DeviceHandle, std::uint8_t* buffer, std::size_t size, std::size_t* received) {
    FakeOs_RequireLockHeld("a report read without the device lock");
    const Answer answer = Answer_Next(*input);
    if (answer.kind == AnswerKind::kNotReady) return FeatureReadResult::kNotReady;
    // Below 2 bytes the ID and length do not fit, and size - 2 below would wrap round. The chunk
    // is used up all the same.
    if (answer.kind == AnswerKind::kFailed || size < 2) return FeatureReadResult::kFailed;
    std::size_t length = answer.length < 255 ? answer.length : 255;
    // A 300-byte chunk is cut to 255, then to 63 in a 65-byte buffer, and *received becomes 65.
    if (length > size - 2) length = size - 2;
    buffer[0] = kReportResponse;
    buffer[1] = static_cast<std::uint8_t>(length);
    std::memcpy(buffer + 2, answer.bytes, length);
    *received = 2 + length;
    return FeatureReadResult::kDone;
}

// The chunk is the output. A driver may claim more bytes than it had room
// for; the stack must not believe it, so the claim is passed on.
bool IoControl(DeviceHandle, std::uint32_t, const std::uint8_t*, std::size_t, std::uint8_t* output,
               std::size_t capacity, std::size_t* returned) {
    const Answer answer = Answer_Next(*input);
    if (answer.kind != AnswerKind::kDone) return false;
    // With 300 bytes and a capacity of 258, 258 are copied while *returned says 300.
    const std::size_t copied = answer.length < capacity ? answer.length : capacity;
    if (copied > 0) std::memcpy(output, answer.bytes, copied);
    *returned = answer.length;
    return true;
}

} // namespace

AnswerPlatform::AnswerPlatform(FuzzInput& in, std::int32_t kind) {
    input = &in;
    deviceKind = kind;
    previous_ = FakeOs_Install(&ops_, {ListDevices, SendFeature, GetFeature, IoControl});
}

AnswerPlatform::~AnswerPlatform() {
    // The hooks come out first, since they dereference input.
    FakeOs_Uninstall(previous_);
    input = nullptr;
}

} // namespace vorn::fuzz
