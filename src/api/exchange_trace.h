// The exchange trace of the client stack as lines of text: the steps the
// layers give (card/card_trace.h), one line each, handed to the receiver of
// the library context whose call runs or, with VORN_DEBUG=1 in the
// environment, written to standard error. The layers decide what is secret
// where they know the structure; this file only formats what reaches it and
// delivers the line. Without a receiver a step is not even built.
#pragma once

#include "card/card_trace.h"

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
    TraceScope(const TraceScope&) = delete;
    TraceScope& operator=(const TraceScope&) = delete;

private:
    CardTraceScope scope_;
};

// Traces the exchanges made outside any context's call (the demonstration
// program and the fuzz targets use the layers directly) to the process-wide
// receiver, or to standard error when VORN_DEBUG=1.
void Trace_Connect();
// The process-wide receiver; nullptr turns it off (VORN_DEBUG=1 then still
// writes to stderr). Connects the trace.
void Trace_SetReceiver(TraceReceiver receiver, void* context);

} // namespace vorn
