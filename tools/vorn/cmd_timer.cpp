// vorn timer start|read|stop.
#include <cstdio>

#include "cli_output.h"
#include "cli_session.h"
#include "commands.h"

namespace vorn::cli {

namespace {

// One count of the dongle's timer is 2.7 microseconds.
Json CountRecord(std::uint32_t count) {
    // The largest count, 4294967295, gives about 11.6 million milliseconds, 12 characters with its
    // three decimals, so 32 is ample.
    char milliseconds[32];
    // The count is multiplied as a double, so a large one cannot overflow 32 bits. A count of 1000
    // is 2700 microseconds and prints as "2.700".
    std::snprintf(milliseconds, sizeof milliseconds, "%.3f", count * 2.7 / 1000);
    return Json::Object().Set("count", Json::Integer(count)).Set("milliseconds", Json::NumberText(milliseconds));
}

} // namespace

Status Command_Timer(const Invocation& invocation) {
    Status status = Command_Subcommand(invocation, {"start", "read", "stop"});
    if (status.ok()) status = Args_OnlyOptions(invocation, {}, 2);
    if (status.ok()) status = Args_OperandCount(invocation, 2, 0, 0);
    Chosen chosen;
    // Worked out before the status is looked at, so the word may be missing and the size is tested
    // first. Only "read" leaves the timer as it is; the other two need change access.
    const Access access = invocation.words.size() > 1 && invocation.words[1] == "read" ? Access::kRead : Access::kChange;
    if (status.ok()) status = Session_Select(invocation, access, &chosen);
    if (!status.ok()) return status;

    const std::string& action = invocation.words[1];
    if (action == "start") {
        // Reset to zero, then count.
        if (const int code = vorn_dev_timer_reset(chosen.dev); code != 0) {
            return Session_Failed(chosen, code, "resetting the timer");
        }
        // Reached only after the reset succeeded, so a started timer counts from zero.
        if (const int code = vorn_dev_timer_start(chosen.dev, 1); code != 0) {
            return Session_Failed(chosen, code, "starting the timer");
        }
        return Output_Done(invocation, "timer started\n", Json::Object().Set("timer", Json::String("started")));
    }
    // Read first, then stop, as the dongle's stopwatch is meant to be used.
    std::uint32_t count = 0;
    // Shared by "read" and "stop".
    if (const int code = vorn_dev_timer_read(chosen.dev, &count); code != 0) {
        return Session_Failed(chosen, code, "reading the timer");
    }
    if (action == "stop") {
        // If stopping fails, the count already read is not printed, so a printed count after
        // "stop" means the timer was stopped.
        if (const int code = vorn_dev_timer_stop(chosen.dev, 0); code != 0) return Session_Failed(chosen, code, "stopping the timer");
    }
    return Output_Record(invocation, CountRecord(count));
}

} // namespace vorn::cli
