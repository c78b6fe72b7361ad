#include "api/exchange_trace.h"

#include <algorithm>
#include <cctype>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

namespace vorn {

namespace {

// Receiver and context change together under the lock, so a reader never pairs a new receiver with
// an old context.
struct ProcessTarget {
    std::mutex mutex;
    TraceReceiver receiver = nullptr; // guarded by mutex
    void* context = nullptr;          // guarded by mutex
};

ProcessTarget& Process() {
    // Built on first use, which C++ makes thread-safe, so callers do not depend on the order in
    // which static objects are initialised.
    static ProcessTarget target;
    return target;
}

// VORN_DEBUG is read once, by whichever thread asks first.
bool EnvironmentAsks() {
    // Only the exact value "1" counts, and later changes to the environment have no effect.
    static const bool asks = [] {
        const char* value = std::getenv("VORN_DEBUG");
        return value != nullptr && std::strcmp(value, "1") == 0;
    }();
    return asks;
}

bool Wants(const TraceTarget& target) {
    // A receiver wins even when silenced is set; silenced only keeps the environment from sending
    // lines to standard error.
    return target.receiver != nullptr || (!target.silenced && EnvironmentAsks());
}

constexpr char kMask[] = "********";

// One trace line in a fixed buffer; what does not fit is cut.
struct Line {
    char text[1024];
    std::size_t used = 0;

    void Add(const char* format, ...) __attribute__((format(printf, 2, 3))) {
        // The last byte is kept for the terminating NUL.
        if (used >= sizeof text - 1) return;
        va_list args;
        va_start(args, format);
        const int n = std::vsnprintf(text + used, sizeof text - used, format, args);
        va_end(args);
        // vsnprintf returns the length the whole text would have had, so used is capped: at 1000
        // used, a piece of 50 characters is cut to 23 and used becomes 1023. A negative result
        // adds nothing.
        if (n > 0) used = std::min(sizeof text - 1, used + static_cast<std::size_t>(n));
    }
    void Hex(const std::uint8_t* bytes, std::size_t count) {
        for (std::size_t i = 0; i < count; ++i) Add(i == 0 ? "%02X" : " %02X", bytes[i]);
    }
    // "<n> bytes: 01 02 ..." or, for secret bytes, "<n> bytes: ********".
    void Bytes(const TraceData& data) {
        Add("%zu bytes", data.length);
        if (data.length == 0) return;
        Add(": ");
        // A length without a pointer marks bytes that were withheld, so the size is still shown.
        if (data.bytes == nullptr) {
            Add("%s", kMask);
        } else {
            Hex(data.bytes, data.length);
        }
    }
    // "program AB03 GetSerialNo(71)".
    void Program(const TraceEvent& event) {
        Add("program ");
        for (const char* c = event.program; *c != '\0'; ++c) {
            // toupper is undefined for negative values, hence the cast through unsigned char.
            Add("%c", static_cast<char>(std::toupper(static_cast<unsigned char>(*c))));
        }
        Add(" %s(%u)", event.name, event.command);
    }
};

void FormatApdu(const TraceEvent& event, Line& line) {
    line.Add("%s APDU ", event.device);
    line.Hex(event.header, sizeof event.header);
    line.Add(" %s", event.name);
    // The fifth header byte is repeated in decimal when it is an expected length: 10 in the hex
    // dump becomes "Le 16".
    if (event.p3IsLe) line.Add(" Le %u", event.header[4]);
    if (event.data.length == 0) return;
    line.Add(" data ");
    line.Bytes(event.data);
}

void FormatStatus(const TraceEvent& event, Line& line) {
    if (!event.hasStatusWord) {
        line.Add("response ");
        line.Bytes(event.data);
        line.Add(" without a status word");
        return;
    }
    line.Add("SW %02X %02X", event.sw1, event.sw2);
    if (event.data.length == 0) return;
    line.Add(" data ");
    line.Bytes(event.data);
}

void FormatRequest(const TraceEvent& event, Line& line) {
    line.Program(event);
    // The access value is masked unconditionally; no field of the event is read for it.
    line.Add(" access value %s params ", kMask);
    line.Hex(event.params, 8);
    line.Add(" data ");
    line.Bytes(event.data);
}

void FormatAnswer(const TraceEvent& event, Line& line) {
    line.Program(event);
    if (!event.hasHeader) {
        // A refusal may come as its status byte alone.
        if (event.data.length == 0) {
            line.Add(" answer empty");
        } else {
            line.Add(" answer %02X in %zu bytes, shorter than its header", event.status, event.data.length);
        }
        return;
    }
    line.Add(" answer %02X data ", event.status);
    line.Bytes(event.data);
    if (event.announced != event.data.length) line.Add(" (%zu announced)", event.announced);
}

void Format(const TraceEvent& event, Line& line) {
    // A new TraceStep needs its own case: the text of a Line starts uninitialised, and only Add
    // gives it a terminating NUL.
    switch (event.step) {
    case TraceStep::kApdu: FormatApdu(event, line); break;
    case TraceStep::kStatus: FormatStatus(event, line); break;
    case TraceStep::kLinkFailed: line.Add("link failed: %s", event.failure); break;
    case TraceStep::kProgramRequest: FormatRequest(event, line); break;
    case TraceStep::kProgramAnswer: FormatAnswer(event, line); break;
    case TraceStep::kProgramFailed:
        line.Program(event);
        line.Add(" failed: card result 0x%X", static_cast<unsigned>(event.cardResult));
        break;
    }
}

void WriteToStderr(const char* line) { std::fprintf(stderr, "vorn: %s\n", line); }

// The sink of a context's call: its context record is the call's target.
void ReceiveForTarget(void* context, const TraceEvent& event) {
    const auto& target = *static_cast<const TraceTarget*>(context);
    Line line;
    Format(event, line);
    if (target.receiver != nullptr) {
        // The line lives on this stack frame, so a receiver that wants to keep it must copy it.
        target.receiver(target.context, line.text);
    } else {
        WriteToStderr(line.text);
    }
}

// The sink outside any context's call.
void ReceiveProcessWide(void*, const TraceEvent& event) {
    TraceTarget target;
    {
        ProcessTarget& process = Process();
        // The lock covers only the copy. A receiver may therefore call Trace_SetReceiver without
        // deadlock, but one just replaced can still get a line already under way.
        std::lock_guard guard(process.mutex);
        target.receiver = process.receiver;
        target.context = process.context;
    }
    if (!Wants(target)) return;
    ReceiveForTarget(&target, event);
}

constexpr TraceSink kProcessSink{ReceiveProcessWide, nullptr};

TraceSink SinkFor(const TraceTarget& target) {
    if (!Wants(target)) return {}; // silences the call's exchanges
    // The sink holds the address of the target, not a copy, so the target must outlive the
    // TraceScope. The cast only fits the void pointer; ReceiveForTarget reads it as const again.
    return {ReceiveForTarget, const_cast<TraceTarget*>(&target)};
}

} // namespace

TraceScope::TraceScope(const TraceTarget& target) : scope_(SinkFor(target)) {}

void Trace_Connect() {
    ProcessTarget& process = Process();
    // Held until the default is installed, so two threads cannot leave a choice based on an
    // outdated receiver.
    std::lock_guard guard(process.mutex);
    // Without anyone to read them the layers build no steps at all.
    CardTrace_SetDefault(process.receiver != nullptr || EnvironmentAsks() ? &kProcessSink : nullptr);
}

void Trace_SetReceiver(TraceReceiver receiver, void* context) {
    {
        ProcessTarget& process = Process();
        std::lock_guard guard(process.mutex);
        process.receiver = receiver;
        process.context = receiver != nullptr ? context : nullptr;
    }
    // Called after the block above has released the mutex, since Trace_Connect locks it again and
    // std::mutex is not recursive.
    Trace_Connect();
}

} // namespace vorn
