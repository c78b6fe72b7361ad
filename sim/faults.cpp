#include "sim/faults.h"

#include "sim/bytes.h"

namespace vorn::sim {

const char kFaultHelp[] =
    "      notready=N        answer \"not ready\" N times before each response\n"
    "      not-ready-block=MS[,COUNT]\n"
    "                        HID: the first COUNT reads (default 1) of each response\n"
    "                        block MS milliseconds, then answer \"not ready\"\n"
    "      delay=MS          wait MS milliseconds before every reply\n"
    "      drop=K|every      send no reply to the K-th request (or to every one)\n"
    "      garbage=K|every   replace the response to the K-th message by random bytes\n"
    "      truncate=K|every  cut the response to the K-th message to its first byte\n"
    "      close-after=N     close each connection after its N-th reply\n";

namespace {

constexpr std::uint64_t kMaxCount = 1'000'000'000;

bool ParseCount(std::string_view value, std::uint64_t min, std::uint64_t* out) {
    return Number_Parse(value, kMaxCount, out) && *out >= min;
}

constexpr std::uint64_t kMaxMilliseconds = 600'000;

// "MS" or "MS,COUNT".
bool ParseBlock(std::string_view value, std::uint64_t* ms, std::uint64_t* count) {
    const std::size_t comma = value.find(',');
    *count = 1;
    if (comma != std::string_view::npos && !ParseCount(value.substr(comma + 1), 1, count)) return false;
    return ParseCount(value.substr(0, comma), 1, ms) && *ms <= kMaxMilliseconds;
}

bool ParseOccurrence(std::string_view value, Occurrence* out) {
    if (value == "every") {
        *out = Occurrence{true, 0};
        return true;
    }
    std::uint64_t nth = 0;
    if (!ParseCount(value, 1, &nth)) return false;
    *out = Occurrence{false, nth};
    return true;
}

} // namespace

bool Fault_Parse(std::string_view spec, FaultPlan* plan, std::string* error) {
    const std::size_t equals = spec.find('=');
    const std::string_view name = spec.substr(0, equals);
    const std::string_view value = equals == std::string_view::npos ? "" : spec.substr(equals + 1);
    std::uint64_t count = 0;
    bool ok = false;
    if (name == "notready") {
        ok = ParseCount(value, 1, &count);
        plan->notReadyReads = static_cast<std::uint32_t>(count);
    } else if (name == "not-ready-block") {
        std::uint64_t ms = 0;
        ok = ParseBlock(value, &ms, &count);
        plan->notReadyBlockMs = static_cast<std::uint32_t>(ms);
        plan->notReadyBlockReads = static_cast<std::uint32_t>(count);
    } else if (name == "delay") {
        ok = ParseCount(value, 1, &count) && count <= kMaxMilliseconds;
        plan->delayMs = static_cast<std::uint32_t>(count);
    } else if (name == "close-after") {
        ok = ParseCount(value, 1, &count);
        plan->closeAfter = static_cast<std::uint32_t>(count);
    } else if (name == "drop") {
        ok = ParseOccurrence(value, &plan->drop);
    } else if (name == "garbage") {
        ok = ParseOccurrence(value, &plan->garbage);
    } else if (name == "truncate") {
        ok = ParseOccurrence(value, &plan->truncate);
    }
    if (!ok && error != nullptr) {
        *error = "bad fault \"" + std::string(spec) + "\"; one of:\n" + kFaultHelp;
    }
    return ok;
}

} // namespace vorn::sim
