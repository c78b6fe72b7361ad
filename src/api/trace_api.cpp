// The trace hook of the public API.
#include <vorn/vorn1.h>

#include "api/exchange_trace.h"

extern "C" {

void vorn_set_trace(vorn_trace_callback callback, void* context) { vorn::Trace_SetReceiver(callback, context); }

} // extern "C"
