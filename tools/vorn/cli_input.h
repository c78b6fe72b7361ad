// Bytes a command takes in: from --hex, --base64, --text or --values on the
// command line, or from --in FILE / standard input (the default) as raw bytes,
// hexadecimal or Base64 text (--in-format). Everything is read and checked
// before the dongle is addressed.
#pragma once

#include <cstddef>
#include <string>

#include "cli_args.h"
#include "cli_errors.h"
#include "file_access.h"
#include "secret_bytes.h"

namespace vorn::cli {

struct InputRules {
    const char* what;         // "the HMAC key", for messages
    std::size_t minimum;      // bytes
    std::size_t maximum;      // bytes
    bool allowText = true;    // --text
    bool allowValues = true;  // --values (32-bit words)
    bool secret = false;      // a key: typed at a terminal without echo
    const char* limitReason = nullptr; // why maximum is the limit, for the message
    FileTrust trust = FileTrust::kAny; // what a named file (--in FILE) must be
};

// The input options, for Args_OnlyOptions of the commands that take input.
#define VORN_CLI_INPUT_OPTIONS "--hex", "--base64", "--text", "--values", "--in", "--in-format"

Status Input_Read(const Invocation& invocation, const InputRules& rules, Bytes* out);

// "1,2,0xFFFFFFFF,-1" (commas or white space between): each a 32-bit value
// (-2147483648 to 4294967295), stored least significant byte first.
bool Values_Parse(const std::string& text, Bytes* out, std::string* error);

} // namespace vorn::cli
