// The three card programs in the work directory: the request record checks
// they share, then the command of the program.
#include "sim/applet.h"
#include "sim/card_internal.h"
#include "sim/trace.h"
#include "vorn_settings.h"

namespace vorn::sim {

namespace {

inline constexpr std::uint16_t kAb01 = 0xAB01;
inline constexpr std::uint16_t kAb03 = 0xAB03;
inline constexpr std::uint16_t kAb05 = 0xAB05;

const CommandSpec* CommandsOf(std::uint16_t id) {
    switch (id) {
    case kAb01: return kProgramAb01;
    case kAb03: return kProgramAb03;
    case kAb05: return kProgramAb05;
    default: return nullptr;
    }
}

const CommandSpec* FindCommand(const CommandSpec* commands, std::uint8_t command) {
    for (const CommandSpec* spec = commands; spec->command != 0; ++spec) {
        if (spec->command == command) return spec;
    }
    return nullptr;
}

// The card demands the access code in states 0, 1 and 2; in other states it
// runs its programs without it.
bool NeedsAccessCode(const SimConfig& config) {
    return Card_ReducedState(config.cardVersion, config.cardState) <= 2;
}

void TraceRequest(CardContext& context, std::uint16_t id, const AppletRequest& request,
                  const CommandSpec* spec) {
    if (context.trace == nullptr) return;
    const std::uint8_t programId[2] = {static_cast<std::uint8_t>(id >> 8), static_cast<std::uint8_t>(id)};
    std::string text = "program " + Hex_Encode(programId, 2) + " " + Trace_CommandName(request.command);
    text += spec != nullptr && (request.accessValue == (spec->zeroAccessValue ? 0u : context.config.requestAccessValue))
                ? " access value ok"
                : " access value wrong";
    text += " params " + Hex_Spaced(request.params, kParamsLength);
    // A command this program does not know is masked both ways.
    text += " data " + Trace_Bytes(request.data, request.dataLength, spec == nullptr || spec->secret == TraceSecret::kRequest);
    Trace_Add(context.trace, text);
}

void TraceReply(CardContext& context, const Bytes& reply, const CommandSpec* spec) {
    if (context.trace == nullptr || reply.size() < kRecordHeader) return;
    const bool secret = spec == nullptr || spec->secret == TraceSecret::kAnswer;
    Trace_Add(context.trace, [&] { return "status " + Hex_Encode(reply.data(), 1) + " data " +
                                 Trace_Bytes(reply.data() + kRecordHeader, reply.size() - kRecordHeader, secret); });
}

} // namespace

bool Program_IsProgramId(std::uint16_t id) { return CommandsOf(id) != nullptr; }

// The programs live in the work directory; a card in state 0 finds them from
// the master file too.
bool Program_Visible(const CardContext& context, std::uint16_t id) {
    if (!Program_IsProgramId(id)) return false;
    const std::uint16_t directory = context.session.currentDirectory;
    if (directory == kWorkDirectoryId) return true;
    return directory == kMasterFileId &&
           Card_ReducedState(context.config.cardVersion, context.config.cardState) == 0;
}

std::uint8_t Program_Run(CardContext& context, std::uint16_t id, const std::uint8_t* input,
                         std::size_t length, Bytes* output) {
    if (length < kRecordHeader) {
        Trace_Add(context.trace, "no request record");
        return kProgramStatusNoRecord;
    }
    AppletRequest request;
    if (!AppletRequest_Parse(input, length, &request)) {
        Trace_Add(context.trace, "request record lengths disagree");
        *output = AppletReply_Fail(kStatusBadRecord);
        return 0;
    }
    const CommandSpec* spec = FindCommand(CommandsOf(id), request.command);
    TraceRequest(context, id, request, spec);
    if (spec == nullptr) {
        *output = AppletReply_Fail(kStatusUnknownCommand);
    } else if (request.accessValue != (spec->zeroAccessValue ? 0u : context.config.requestAccessValue)) {
        *output = AppletReply_Fail(kStatusBadAccessValue);
    } else if (NeedsAccessCode(context.config) && !context.session.accessVerified) {
        *output = AppletReply_Fail(kStatusNotVerified);
    } else {
        *output = spec->run(context, request, *spec);
    }
    TraceReply(context, *output, spec);
    // The whole response carries the answer again: the line above decoded it.
    context.secretResponse = true;
    return 0;
}

} // namespace vorn::sim
