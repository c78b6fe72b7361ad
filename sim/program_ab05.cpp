// Program AB05: the timer. One count is 2.7 microseconds; the timer is not
// kept across power cycles.
#include <algorithm>

#include "sim/applet.h"

namespace vorn::sim {

namespace {

std::uint32_t CountNow(const CardContext& context) {
    const TimerState& timer = context.session.timer;
    if (!timer.running) return timer.count;
    const std::uint64_t now = context.clock.steadyNanoseconds();
    const std::uint64_t elapsed = now > timer.startedAt ? now - timer.startedAt : 0;
    return static_cast<std::uint32_t>(timer.count + elapsed / kTimerTickNanoseconds);
}

// Five zero bytes: the timer stops at count 0.
Bytes SetTimer(CardContext& context, const AppletRequest& request, const CommandSpec& spec) {
    if (request.dataLength != 5) return Refuse(spec, kStatusBadLength);
    if (std::any_of(request.data, request.data + 5, [](std::uint8_t b) { return b != 0; })) {
        return Refuse(spec, kStatusOutOfRange);
    }
    context.session.timer = TimerState{};
    return AppletReply_Ok();
}

Bytes GetTimer(CardContext& context, const AppletRequest& request, const CommandSpec& spec) {
    if (request.dataLength != 0) return Refuse(spec, kStatusBadLength);
    std::uint8_t count[4];
    PutLe32(count, CountNow(context));
    return AppletReply_Ok(count, 4);
}

Bytes StartStop(CardContext& context, const AppletRequest& request, const CommandSpec& spec) {
    if (request.dataLength != 0) return Refuse(spec, kStatusBadLength);
    TimerState& timer = context.session.timer;
    const bool start = request.command == 22;
    if (start && !timer.running) {
        timer.running = true;
        timer.startedAt = context.clock.steadyNanoseconds();
    } else if (!start && timer.running) {
        timer.count = CountNow(context);
        timer.running = false;
    }
    return AppletReply_Ok();
}

} // namespace

const CommandSpec kProgramAb05[] = {
    {20, false, false, TraceSecret::kNone, SetTimer},
    {21, false, false, TraceSecret::kNone, GetTimer},
    {22, false, false, TraceSecret::kNone, StartStop},
    {23, false, false, TraceSecret::kNone, StartStop},
    {0, false, false, TraceSecret::kNone, nullptr},
};

} // namespace vorn::sim
