#include "api/exchange_trace.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace vorn {

namespace {

struct TraceState {
    TraceReceiver receiver = nullptr;
    void* context = nullptr;
    int environment = -1; // VORN_DEBUG: -1 not read yet, else 0 or 1
};

TraceState& State() {
    static TraceState state;
    return state;
}

bool EnvironmentAsks() {
    TraceState& state = State();
    if (state.environment < 0) {
        const char* value = std::getenv("VORN_DEBUG");
        state.environment = value != nullptr && std::strcmp(value, "1") == 0 ? 1 : 0;
    }
    return state.environment == 1;
}

} // namespace

void Trace_SetReceiver(TraceReceiver receiver, void* context) {
    State().receiver = receiver;
    State().context = receiver != nullptr ? context : nullptr;
}

bool Trace_On() { return State().receiver != nullptr || EnvironmentAsks(); }

void Trace_Line(const char* line) {
    TraceState& state = State();
    if (state.receiver != nullptr) {
        state.receiver(state.context, line);
    } else if (EnvironmentAsks()) {
        std::fprintf(stderr, "vorn: %s\n", line);
    }
}

} // namespace vorn
