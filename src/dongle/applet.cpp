#include "dongle/applet.h"

#include <algorithm>
#include <cstring>

#include "card/card_execute.h"
#include "card/card_trace.h"
#include "card/card_verify.h"
#include "dongle/applet_commands.h"
#include "dongle/error_map.h"

namespace vorn {

namespace {

// The two size queries are answered without the access value.
std::uint32_t AccessValueFor(AppletCommand command, std::uint32_t accessValue) {
    return command == AppletCommand::GetArea1Size || command == AppletCommand::GetArea2Size ? 0u : accessValue;
}

int Fail(DongleDevice& device, std::int32_t kind, std::int32_t code) {
    Dongle_Fail(device, kind, code);
    return 0;
}

// A plain refusal: its status byte is the code, whatever else came with it.
bool IsPlainRefusal(const AppletResponse& response) {
    return response.returned >= 1 && response.returned <= kResponseCapacity && response.status() != 0 &&
           response.status() != kStatusExtended;
}

// A well-formed response is its 6-byte header and exactly the data bytes it
// announces: some operations read the announced length, others the count
// received, and both must describe the same bytes.
bool IsWellFormed(const AppletResponse& response) {
    if (response.returned < kResponseHeaderLength || response.returned > kResponseCapacity) return false;
    if (response.dataLength() != response.returned - kResponseHeaderLength) return false;
    // An extended status carries its code in the first data byte.
    return response.status() != kStatusExtended || response.returned > kResponseHeaderLength;
}

// The request as the caller gave it, masked as the command's row says; the
// request access value never shows.
void TraceRequest(const char* appletId, const AppletRequest& request) {
    const AppletCommandEntry& row = AppletCommand_Entry(request.command);
    TraceEvent event;
    event.step = TraceStep::kProgramRequest;
    event.name = row.name;
    event.program = appletId;
    event.command = static_cast<std::uint8_t>(request.command);
    event.params = request.params;
    event.data = TraceData_Of(request.data, request.dataLength, (row.secret & kSecretSent) != 0);
    CardTrace_Emit(event);
}

void TraceAnswer(const char* appletId, AppletCommand command, CardResult result, const AppletResponse& response) {
    const AppletCommandEntry& row = AppletCommand_Entry(command);
    TraceEvent event;
    event.name = row.name;
    event.program = appletId;
    event.command = static_cast<std::uint8_t>(command);
    if (result != kCardOk) {
        event.step = TraceStep::kProgramFailed;
        event.cardResult = result;
        CardTrace_Emit(event);
        return;
    }
    event.step = TraceStep::kProgramAnswer;
    const std::size_t returned = std::min<std::size_t>(response.returned, kResponseCapacity);
    event.hasHeader = returned >= kResponseHeaderLength;
    if (returned >= 1) event.status = response.status();
    if (event.hasHeader) {
        event.announced = response.dataLength();
        event.data = TraceData_Of(response.data(), returned - kResponseHeaderLength,
                                  (row.secret & kSecretReceived) != 0);
    } else {
        event.data = TraceData_Of(nullptr, returned, true);
    }
    CardTrace_Emit(event);
}

} // namespace

void PutLe16(std::uint8_t* out, std::uint16_t value) {
    out[0] = static_cast<std::uint8_t>(value & 0xFF);
    out[1] = static_cast<std::uint8_t>(value >> 8);
}

void PutLe32(std::uint8_t* out, std::uint32_t value) {
    for (int i = 0; i < 4; ++i) out[i] = static_cast<std::uint8_t>(value >> (8 * i));
}

std::uint16_t GetLe16(const std::uint8_t* in) { return static_cast<std::uint16_t>(in[0] | in[1] << 8); }

std::uint32_t GetLe32(const std::uint8_t* in) {
    return static_cast<std::uint32_t>(in[0]) | static_cast<std::uint32_t>(in[1]) << 8 |
           static_cast<std::uint32_t>(in[2]) << 16 | static_cast<std::uint32_t>(in[3]) << 24;
}

std::size_t AppletRequest_Encode(const AppletRequest& request, std::uint8_t (&out)[kMaxRequestLength]) {
    return AppletRequest_Encode(request, DongleSettings_Default().requestAccessValue, out);
}

std::size_t AppletRequest_Encode(const AppletRequest& request, std::uint32_t accessValue,
                                 std::uint8_t (&out)[kMaxRequestLength]) {
    if (request.dataLength > kMaxRequestData) return 0;
    const std::size_t d = request.dataLength;
    out[0] = static_cast<std::uint8_t>(request.command);
    PutLe32(out + 1, AccessValueFor(request.command, accessValue));
    out[5] = static_cast<std::uint8_t>(9 + d);
    std::memcpy(out + 6, request.params, sizeof request.params);
    out[14] = static_cast<std::uint8_t>(d);
    if (d > 0) std::memcpy(out + kRequestHeaderLength, request.data, d);
    return kRequestHeaderLength + d;
}

int CallApplet(DongleDevice& device, const char* appletId, const AppletRequest& request,
               AppletResponse* response, const std::uint8_t* verifiedState) {
    std::uint8_t encoded[kMaxRequestLength];
    const std::size_t length = AppletRequest_Encode(request, Dongle_Settings(device).requestAccessValue, encoded);
    if (length == 0) return Fail(device, kErrorKindCard, kCardErrBadArgument);

    if (Dongle_Open(device) == 0) return 0;
    // The card state a verification read serves the execution right after:
    // the one the caller's verification of this same call read, or ours.
    std::uint8_t state = verifiedState != nullptr ? *verifiedState : 0;
    const bool stateKnown = verifiedState != nullptr || device.verifyAccessCode != 0;
    if (verifiedState == nullptr && device.verifyAccessCode != 0) {
        const CardResult verified = Card_VerifyInState(&device.card, device.accessCode, kAccessCodeBytes,
                                                       kKeyRefAccessCode, &state);
        if (verified != kCardOk) {
            explicit_bzero(encoded, sizeof encoded);
            return Fail(device, kErrorKindCard, verified);
        }
    }

    const bool traced = CardTrace_On();
    if (traced) TraceRequest(appletId, request);
    std::uint32_t returned = 0;
    const std::uint32_t inputLength = static_cast<std::uint32_t>(length);
    const CardResult result =
        stateKnown ? Card_ExecuteInState(&device.card, state, appletId, encoded, inputLength, response->bytes,
                                         kResponseCapacity, &returned)
                   : Card_Execute(&device.card, appletId, encoded, inputLength, response->bytes, kResponseCapacity,
                                  &returned);
    // Requests may carry key material; leave none of it on the stack.
    explicit_bzero(encoded, sizeof encoded);
    response->returned = result == kCardOk ? returned : 0;
    if (traced) TraceAnswer(appletId, request.command, result, *response);
    if (result != kCardOk) return Fail(device, kErrorKindCard, result);
    // The pages act on a refusal's code (-9 for a locked area), so it counts
    // as soon as its byte arrived; success and the extended form need the rest.
    if (IsPlainRefusal(*response)) return Fail(device, kErrorKindApplet, response->status());
    if (!IsWellFormed(*response)) return Fail(device, kErrorKindCard, kCardErrMalformedResponse);

    if (response->status() == 0) return 1;
    const std::uint8_t code = response->status() == kStatusExtended ? response->data()[0] : response->status();
    return Fail(device, kErrorKindApplet, code);
}

} // namespace vorn
