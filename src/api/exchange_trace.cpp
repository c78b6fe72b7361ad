#include "api/exchange_trace.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "card/card_exchange.h"
#include "device/link_reason.h"
#include "dongle/applet.h"

namespace vorn {

namespace {

struct TraceState {
    TraceReceiver receiver = nullptr;
    void* context = nullptr;
};

TraceState& State() {
    static TraceState state;
    return state;
}

// VORN_DEBUG is read once, by whichever thread traces first.
bool EnvironmentAsks() {
    static const bool asks = [] {
        const char* value = std::getenv("VORN_DEBUG");
        return value != nullptr && std::strcmp(value, "1") == 0;
    }();
    return asks;
}

// The receiver of the library context whose call runs on this thread; while
// none runs, the process-wide one of the version 1 interface.
thread_local const TraceTarget* currentTarget = nullptr;

} // namespace

TraceScope::TraceScope(const TraceTarget& target) : previous_(currentTarget) { currentTarget = &target; }
TraceScope::~TraceScope() { currentTarget = previous_; }

void Trace_Connect() { Card_SetApduObserver(Trace_Apdu); }

void Trace_SetReceiver(TraceReceiver receiver, void* context) {
    Trace_Connect();
    State().receiver = receiver;
    State().context = receiver != nullptr ? context : nullptr;
}

bool Trace_On() {
    if (currentTarget != nullptr) {
        return currentTarget->receiver != nullptr || (!currentTarget->silenced && EnvironmentAsks());
    }
    return State().receiver != nullptr || EnvironmentAsks();
}

void Trace_Line(const char* line) {
    if (currentTarget != nullptr) {
        if (currentTarget->receiver != nullptr) {
            currentTarget->receiver(currentTarget->context, line);
        } else if (!currentTarget->silenced && EnvironmentAsks()) {
            std::fprintf(stderr, "vorn: %s\n", line);
        }
        return;
    }
    TraceState& state = State();
    if (state.receiver != nullptr) {
        state.receiver(state.context, line);
    } else if (EnvironmentAsks()) {
        std::fprintf(stderr, "vorn: %s\n", line);
    }
}

namespace {

constexpr char kMask[] = "********";
constexpr std::uint8_t kClaProprietary = 0x80;
constexpr std::uint8_t kInsVerify = 0x20;
constexpr std::uint8_t kInsSelect = 0xA4;
constexpr std::uint8_t kInsExecute = 0x32;
constexpr std::uint8_t kInsGetData = 0xCA;
// A program request: command, access value (4), body length, params (8), D.
constexpr std::size_t kRequestHeader = kRequestHeaderLength;
constexpr std::size_t kParamsOffset = 6;
constexpr std::size_t kParams = 8;
// A program answer: program status byte, then status, 4 bytes, length, data.
constexpr std::size_t kAnswerHeader = 1 + kResponseHeaderLength;

// One trace line in a fixed buffer; what does not fit is cut.
struct Line {
    char text[1024];
    std::size_t used = 0;

    void Add(const char* format, ...) __attribute__((format(printf, 2, 3))) {
        if (used >= sizeof text - 1) return;
        va_list args;
        va_start(args, format);
        const int n = std::vsnprintf(text + used, sizeof text - used, format, args);
        va_end(args);
        if (n > 0) used = std::min(sizeof text - 1, used + static_cast<std::size_t>(n));
    }
    void Hex(const std::uint8_t* bytes, std::size_t count) {
        for (std::size_t i = 0; i < count; ++i) Add(i == 0 ? "%02X" : " %02X", bytes[i]);
    }
    // "<n> bytes: 01 02 ..." or, for a secret, "<n> bytes: ********".
    void Bytes(const std::uint8_t* bytes, std::size_t count, bool secret) {
        Add("%zu bytes", count);
        if (count == 0) return;
        Add(": ");
        if (secret) {
            Add("%s", kMask);
        } else {
            Hex(bytes, count);
        }
    }
    void Emit() { Trace_Line(text); }
};

struct CommandTrace {
    AppletCommand command;
    const char* name;
    bool secretRequest; // a key, a lock code, a private blob piece, a plaintext or area data
    bool secretAnswer;  // a plaintext or area data
};

constexpr CommandTrace kCommands[] = {
    {AppletCommand::TeaEncrypt, "TeaEncrypt", true, false},
    {AppletCommand::TeaDecrypt, "TeaDecrypt", false, true},
    {AppletCommand::TeaWriteKey, "TeaWriteKey", true, false},
    {AppletCommand::WriteTdesKey, "WriteTdesKey", true, false},
    {AppletCommand::TdesEncrypt, "TdesEncrypt", true, false},
    {AppletCommand::TdesDecrypt, "TdesDecrypt", false, true},
    {AppletCommand::HmacSha1, "HmacSha1", true, false},
    {AppletCommand::WriteHmacKey, "WriteHmacKey", true, false},
    {AppletCommand::SetTimer, "SetTimer", false, false},
    {AppletCommand::GetTimer, "GetTimer", false, false},
    {AppletCommand::StartTimer, "StartTimer", false, false},
    {AppletCommand::StopTimer, "StopTimer", false, false},
    {AppletCommand::GetRsaPublicKey, "GetRsaPublicKey", false, false},
    {AppletCommand::RsaDecrypt, "RsaDecrypt", false, true},
    {AppletCommand::WriteArea1, "WriteArea1", true, false},
    {AppletCommand::ReadArea1, "ReadArea1", false, true},
    {AppletCommand::WriteArea2, "WriteArea2", true, false},
    {AppletCommand::ReadArea2, "ReadArea2", false, true},
    {AppletCommand::GetArea2Size, "GetArea2Size", false, false},
    {AppletCommand::LockArea2, "LockArea2", true, false},
    {AppletCommand::UnlockArea2, "UnlockArea2", true, false},
    {AppletCommand::GetArea1Size, "GetArea1Size", false, false},
    {AppletCommand::GetSerialNo, "GetSerialNo", false, false},
    {AppletCommand::GetRtcTime, "GetRtcTime", false, false},
    {AppletCommand::WriteRsaPrivateKey, "WriteRsaPrivateKey", true, false},
    {AppletCommand::WriteRsaPublicKey, "WriteRsaPublicKey", false, false},
    {AppletCommand::LockRsaKeyPair, "LockRsaKeyPair", true, false},
    {AppletCommand::UnlockRsaKeyPair, "UnlockRsaKeyPair", true, false},
    {AppletCommand::LockArea1, "LockArea1", true, false},
    {AppletCommand::UnlockArea1, "UnlockArea1", true, false},
};

// Commands the table does not know are treated as secret both ways.
const CommandTrace& CommandOf(std::uint8_t command) {
    static constexpr CommandTrace kUnknown{AppletCommand{0}, "command", true, true};
    for (const CommandTrace& c : kCommands) {
        if (static_cast<std::uint8_t>(c.command) == command) return c;
    }
    return kUnknown;
}

bool IsExecute(const std::uint8_t* apdu, std::size_t length) {
    return length >= 5 && apdu[0] == kClaProprietary && apdu[1] == kInsExecute;
}

// The APDU: its header and the number of data bytes. SELECT and GET DATA
// show their data (a file ID, an item's length); a program request is
// decoded on the next line; every other command's data (the access code of
// VERIFY, file contents) is masked.
void TraceCommand(const char* device, const std::uint8_t* apdu, std::size_t length) {
    Line line;
    line.Add("%s APDU ", device);
    line.Hex(apdu, std::min<std::size_t>(length, 5));
    if (length <= 5) {
        line.Emit();
        return;
    }
    const std::size_t data = length - 5;
    if (apdu[1] == kInsVerify) {
        line.Add(" VERIFY P2 %02X data %zu bytes: %s", apdu[3], data, kMask);
    } else if (apdu[1] == kInsSelect || apdu[1] == kInsGetData) {
        line.Add(apdu[1] == kInsSelect ? " SELECT " : " GET DATA ");
        line.Bytes(apdu + 5, data, false);
    } else if (IsExecute(apdu, length)) {
        line.Add(" EXECUTE %02X%02X + %zu bytes", apdu[2], apdu[3], data);
    } else {
        line.Add(" + ");
        line.Bytes(apdu + 5, data, true);
    }
    line.Emit();
}

void TraceRequest(const std::uint8_t* apdu, const std::uint8_t* request, std::size_t length) {
    Line line;
    if (length < kRequestHeader) {
        line.Add("program request ");
        line.Bytes(request, length, true);
        line.Emit();
        return;
    }
    const CommandTrace& command = CommandOf(request[0]);
    const std::size_t announced = request[kRequestHeader - 1];
    const std::size_t data = std::min(announced, length - kRequestHeader);
    line.Add("program %02X%02X %s(%u) access value %s params ", apdu[2], apdu[3], command.name, request[0], kMask);
    line.Hex(request + kParamsOffset, kParams);
    line.Add(" data ");
    line.Bytes(request + kRequestHeader, data, command.secretRequest);
    line.Emit();
}

void TraceAnswer(std::uint8_t command, const std::uint8_t* answer, std::size_t length) {
    Line line;
    if (length < kAnswerHeader) {
        line.Add("program answer ");
        line.Bytes(answer, length, false);
        line.Emit();
        return;
    }
    const std::size_t data = std::min<std::size_t>(answer[kAnswerHeader - 1], length - kAnswerHeader);
    line.Add("program status %02X answer %02X data ", answer[0], answer[1]);
    line.Bytes(answer + kAnswerHeader, data, CommandOf(command).secretAnswer);
    line.Emit();
}

void TraceStatus(const std::uint8_t* response, std::size_t length, bool secretData) {
    Line line;
    if (length < 2) {
        line.Add("response ");
        line.Bytes(response, length, false);
        line.Add(" without a status word");
        line.Emit();
        return;
    }
    line.Add("SW %02X %02X", response[length - 2], response[length - 1]);
    if (length > 2 && !secretData) {
        line.Add(" data ");
        line.Bytes(response, length - 2, false);
    } else if (length > 2) {
        line.Add(" data %zu bytes", length - 2);
    }
    line.Emit();
}

} // namespace

void Trace_Apdu(const char* device, const std::uint8_t* apdu, std::size_t length, const std::uint8_t* response,
                std::size_t responseLength, bool delivered) {
    if (!Trace_On() || apdu == nullptr) return;
    TraceCommand(device != nullptr ? device : "?", apdu, length);
    const bool execute = IsExecute(apdu, length);
    if (execute) TraceRequest(apdu, apdu + 5, length - 5);
    if (!delivered || response == nullptr) {
        Line line;
        line.Add("link failed: %s", LinkReason_Text(LinkReason_Last()));
        line.Emit();
        return;
    }
    if (execute && responseLength >= 2) TraceAnswer(length > 5 ? apdu[5] : 0, response, responseLength - 2);
    // The data of a program answer is on the line above; other answers (GET
    // DATA, card state) carry no secrets.
    TraceStatus(response, responseLength, execute);
}

} // namespace vorn
