/*
 * Picks the sink for a trace step: the running thread's innermost scope wins, and the process-wide
 * default serves threads without one.
 */
#include "card/card_trace.h"

#include <atomic>

namespace vorn {

namespace {

std::atomic<const TraceSink*> defaultSink{nullptr};

// The sink of the scope that runs on this thread; nullptr outside any.
thread_local const TraceSink* scopedSink = nullptr;

const TraceSink* CurrentSink() {
    if (scopedSink != nullptr) return scopedSink;
    return defaultSink.load(std::memory_order_acquire);
}

} // namespace

void CardTrace_SetDefault(const TraceSink* sink) { defaultSink.store(sink, std::memory_order_release); }

// The scope points at its own copy of the sink, so the argument may be a temporary. previous_ is
// saved before the overwrite, so nested scopes restore each other when they end in reverse order.
CardTraceScope::CardTraceScope(const TraceSink& sink) : sink_(sink), previous_(scopedSink) { scopedSink = &sink_; }

CardTraceScope::~CardTraceScope() { scopedSink = previous_; }

bool CardTrace_On() {
    const TraceSink* sink = CurrentSink();
    return sink != nullptr && sink->receive != nullptr;
}

void CardTrace_Emit(const TraceEvent& event) {
    const TraceSink* sink = CurrentSink();
    if (sink != nullptr && sink->receive != nullptr) sink->receive(sink->context, event);
}

} // namespace vorn
