// What a result code of libvorn means, the internal codes the library's
// error table puts behind it, and the exit status of the failure class it
// belongs to; and the status record every command returns.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "exit_codes.h"

namespace vorn::cli {

// One internal code (a card status word, a card program's status byte, a
// card-layer or host-cryptography result) as the library's table names it.
struct InternalCode {
    int kind = 0;             // VORN_KIND_*
    std::int32_t code = 0;    // as its source produces it
    std::string name;         // "status word 0x6A82", "applet status byte 0x84", ...
    std::string meaning;
};

struct ApiCodeInfo {
    int apiCode = 0;
    std::string meaning;                 // of the code as a whole
    std::vector<InternalCode> internal;  // every row of the table behind it, in table order
    int exitCode = kExitDevice;          // of the failure class
};

ApiCodeInfo ApiCode_Describe(int apiCode);

// Every code the library reports: the API codes of its error table, then its
// own (VORN_ERR_*).
std::vector<int> ApiCode_All();

// The one internal code that happened, named, with the exit status its
// class gives (the dongle refused: 4; the card layer failed: 5).
InternalCode Internal_Describe(int kind, std::int32_t code);
int Internal_ExitCode(const InternalCode& internal);

// The outcome of a command.
struct Status {
    int exitCode = kExitOk;
    std::string message;  // what failed; empty on success
    bool hasApiCode = false;
    int apiCode = 0;
    bool hasCause = false; // the internal code behind apiCode, when the library knows it
    InternalCode cause;
    std::string detail;   // a further line (why the link failed, how to check an unknown outcome)

    bool ok() const { return exitCode == kExitOk; }
};

Status Status_Ok();
Status Status_Usage(std::string message);
Status Status_NoDongle(std::string message);
Status Status_Io(std::string message);
// Not confirmed at the prompt.
Status Status_Declined(std::string message);
// The device answered something unusable that the API itself let through.
Status Status_Device(std::string message);
// A failed library call: the exit status follows the code's class.
Status Status_Api(std::string message, int apiCode);
// The same with the internal code the call's failure had.
Status Status_ApiCause(std::string message, int apiCode, int kind, std::int32_t code);

} // namespace vorn::cli
