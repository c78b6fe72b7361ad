// Injected failures for tests (--fault). Response faults act on what the
// device answers; frame faults act on the transport (the socket server, or the
// in-process platform of the tests) and are only carried here.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace vorn::sim {

// Which occurrences of a counted event a fault hits: the nth one (counting
// from 1), or every one.
struct Occurrence {
    bool every = false;
    std::uint64_t nth = 0; // 0: never

    bool Hits(std::uint64_t count) const { return every || (nth != 0 && count == nth); }
    bool Active() const { return every || nth != 0; }
};

struct FaultPlan {
    // Response faults, counted over the messages the device received since start.
    std::uint32_t notReadyReads = 0; // each response is "not ready" this many reads first
    // HID: before those, this many reads of each response block notReadyBlockMs
    // and then answer "not ready", as a busy device behind hidraw does when the
    // kernel's control transfer times out.
    std::uint32_t notReadyBlockMs = 0;
    std::uint32_t notReadyBlockReads = 0;
    Occurrence garbage;              // response replaced by random bytes
    Occurrence truncate;             // response cut to its first byte
    // Frame faults, counted over request frames since start (drop) or per connection.
    std::uint32_t delayMs = 0;       // every reply waits this long
    Occurrence drop;                 // no reply at all to that request
    std::uint32_t closeAfter = 0;    // a connection is closed after this many replies; 0 never
};

// Adds one fault to plan: "notready=N", "not-ready-block=MS[,COUNT]", "garbage=K|every",
// "truncate=K|every", "delay=MS", "drop=K|every", "close-after=N".
bool Fault_Parse(std::string_view spec, FaultPlan* plan, std::string* error);

// Text for --help and the README.
extern const char kFaultHelp[];

} // namespace vorn::sim
