// The exchange trace of the client stack: one line per exchange step, handed
// to the receiver a program installed (vorn_set_trace) or, with VORN_DEBUG=1
// in the environment, written to stderr. It watches the card layer's
// exchanges once Trace_Connect() ran (the list entry points and
// Trace_SetReceiver run it); without a receiver each exchange costs one call
// and one branch.
#pragma once

#include <cstddef>
#include <cstdint>

namespace vorn {

using TraceReceiver = void (*)(void* context, const char* line);

// Where the lines of the exchanges made on one thread go while a library
// context's call runs: its receiver, or (none and not silenced) standard
// error when VORN_DEBUG=1.
struct TraceTarget {
    TraceReceiver receiver = nullptr;
    void* context = nullptr;
    bool silenced = false; // the context turned its trace off
};

// Directs this thread's trace to a target for its lifetime.
class TraceScope {
public:
    explicit TraceScope(const TraceTarget& target);
    ~TraceScope();
    TraceScope(const TraceScope&) = delete;
    TraceScope& operator=(const TraceScope&) = delete;

private:
    const TraceTarget* previous_;
};

// Makes the trace the card layer's APDU observer.
void Trace_Connect();
// nullptr turns the receiver off (VORN_DEBUG=1 then still writes to stderr).
void Trace_SetReceiver(TraceReceiver receiver, void* context);
bool Trace_On();
// Hands one line (without a line end) to the receiver or stderr.
void Trace_Line(const char* line);

// The lines of one APDU exchange with the device at `device`: the APDU, for
// a program request its command and data, the program's answer, and the
// status word (or the link's failure when delivered is false). The access
// code, the request access value, keys, lock codes, private key blobs,
// plaintexts and data-area contents are shown as ********, with their length.
void Trace_Apdu(const char* device, const std::uint8_t* apdu, std::size_t length, const std::uint8_t* response,
                std::size_t responseLength, bool delivered);

} // namespace vorn
