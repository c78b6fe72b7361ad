// The exchange trace as the layers give it: a record per exchange step, made
// where the step's structure is known (the card layer for APDUs and status
// words, the dongle layer for program requests and answers) and handed to a
// sink, a plain function pointer with its context record, that whoever wants
// the trace installs from above. The layers never format or print a step:
// that is the sink's business. What a command table marks as secret never
// reaches the sink: such data arrives as its length only.
#pragma once

#include <cstddef>
#include <cstdint>

namespace vorn {

// The parts of an exchange that a command table marks as secret.
inline constexpr std::uint8_t kSecretNone = 0;
inline constexpr std::uint8_t kSecretSent = 1;     // the data the host sends
inline constexpr std::uint8_t kSecretReceived = 2; // the data that comes back
inline constexpr std::uint8_t kSecretBoth = kSecretSent | kSecretReceived;

// Bytes of a step: `bytes` is nullptr when they are secret (only the length shows).
struct TraceData {
    const std::uint8_t* bytes = nullptr;
    std::size_t length = 0;
};

enum class TraceStep : std::uint8_t {
    kApdu,           // a command APDU as it is sent
    kStatus,         // the card's response: its data and status word
    kLinkFailed,     // the link delivered no response
    kProgramRequest, // a request to a card program
    kProgramAnswer,  // the program's answer
    kProgramFailed,  // the card layer gave no answer of the program
};

struct TraceEvent {
    TraceStep step = TraceStep::kApdu;
    const char* name = "";   // the command, as its table names it
    TraceData data;          // what the step carries, masked as its table says

    // kApdu, kStatus, kLinkFailed.
    const char* device = ""; // the device path
    std::uint8_t header[5] = {}; // kApdu: CLA INS P1 P2 P3
    bool p3IsLe = false;         // kApdu: P3 is the expected response length, not Lc
    bool hasStatusWord = false;  // kStatus: false for a response of fewer than 2 bytes
    std::uint8_t sw1 = 0;
    std::uint8_t sw2 = 0;
    const char* failure = "";    // kLinkFailed: why

    // kProgramRequest, kProgramAnswer, kProgramFailed.
    const char* program = "";    // the program's file ID as text ("ab03")
    std::uint8_t command = 0;    // the command's code
    const std::uint8_t* params = nullptr; // kProgramRequest: the 8 parameter bytes
    bool hasHeader = false;      // kProgramAnswer: the answer holds its 6-byte header
    std::uint8_t status = 0;     // kProgramAnswer: the answer's status byte (when it has one)
    std::size_t announced = 0;   // kProgramAnswer: the data length the header announces
    std::int32_t cardResult = 0; // kProgramFailed: the card layer's result
};

struct TraceSink {
    void (*receive)(void* context, const TraceEvent& event) = nullptr; // nullptr: not traced
    void* context = nullptr;
};

// The sink for threads without a scope; it must live as long as the process
// may trace. nullptr: none.
void CardTrace_SetDefault(const TraceSink* sink);

// Directs the steps of this thread to a sink for the scope's lifetime, in
// place of the default one; a sink without a receive function silences them.
class CardTraceScope {
public:
    explicit CardTraceScope(const TraceSink& sink);
    ~CardTraceScope();
    CardTraceScope(const CardTraceScope&) = delete;
    CardTraceScope& operator=(const CardTraceScope&) = delete;

private:
    TraceSink sink_;
    const TraceSink* previous_;
};

// True when the steps of this thread go somewhere: a step is only built then.
bool CardTrace_On();
// Hands a step to the sink of this thread.
void CardTrace_Emit(const TraceEvent& event);

// The bytes of a step, or only their length when `secret`.
inline TraceData TraceData_Of(const std::uint8_t* bytes, std::size_t length, bool secret) {
    return {secret ? nullptr : bytes, length};
}

} // namespace vorn
