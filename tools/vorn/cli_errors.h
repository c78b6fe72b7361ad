// What an API code means, the internal codes behind it (as the library
// names them) and the exit status of the failure class it belongs to; and
// the status record every command returns.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "exit_codes.h"

namespace vorn::cli {

// One internal code that the library turns into an API code.
struct InternalCode {
    std::int32_t kind;        // VORN_ERROR_KIND_*
    std::int32_t code;        // as its source produces it
    std::string name;         // "status word 0x6A82", "applet status byte 0x84", ...
    std::string meaning;
};

struct ApiCodeInfo {
    std::int16_t apiCode;
    std::string meaning;                 // of the API code as a whole
    std::vector<InternalCode> internal;  // in the library's table order; empty for defaults and 0
    int exitCode;                        // kExitRefused or kExitDevice
};

ApiCodeInfo ApiCode_Describe(std::int16_t apiCode);

// Every API code the library can report.
std::vector<std::int16_t> ApiCode_All();

// The outcome of a command.
struct Status {
    int exitCode = kExitOk;
    std::string message;  // what failed; empty on success
    bool hasApiCode = false;
    std::int16_t apiCode = 0;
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
// A failed API operation: the exit status follows the code's class.
Status Status_Api(std::string message, std::int16_t apiCode);

} // namespace vorn::cli
