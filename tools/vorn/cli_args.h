// The command line: global options (--dongle, --profile, --json, -q, -v, --help, --version), the command
// words, and the options of the command. Every option is known here with
// whether it takes a value; each command then says which ones apply to it.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include "cli_errors.h"

namespace vorn::cli {

struct Invocation {
    bool json = false;
    bool help = false;
    bool verbose = false;
    bool version = false;
    bool quiet = false; // -q: nothing on standard output on success
    std::string profile; // --profile FILE; empty: looked for (see Session_Configure)
    // --dongle, else VORN_DONGLE: a serial number or a device path; empty: none.
    std::string dongle;
    bool dongleFromEnvironment = false;
    std::vector<std::string> words; // command group, subcommand, operands
    std::vector<std::pair<std::string, std::string>> options; // name ("--offset") and value ("" for flags)

    // The value of an option, or nullptr when it was not given.
    const std::string* Option(std::string_view name) const;
    bool Has(std::string_view name) const { return Option(name) != nullptr; }
    // The command's name for messages: "vorn area read".
    std::string CommandName(std::size_t words = 2) const;
};

// Splits argv. A usage status for an unknown option, a missing value, an
// option given twice or an empty --dongle. VORN_DONGLE (environment) is the
// default of --dongle.
Status Args_Parse(int argc, const char* const* argv, Invocation* invocation);

// Usage status unless every given option is in allowed.
Status Args_OnlyOptions(const Invocation& invocation, std::initializer_list<std::string_view> allowed,
                        std::size_t commandWords);

// Usage status unless exactly count operands follow the command words.
Status Args_OperandCount(const Invocation& invocation, std::size_t commandWords, std::size_t minimum,
                         std::size_t maximum);

// A whole decimal number (an optional minus sign) or 0x-hexadecimal number
// within [minimum, maximum].
bool Number_Parse(std::string_view text, std::int64_t minimum, std::int64_t maximum, std::int64_t* value);

// An option's number, or defaultValue when it is absent; a usage status
// naming the option and its range when it is malformed.
// A --dongle value that is a device path rather than a serial number.
bool Args_IsDevicePath(const std::string& dongle);

Status Args_NumberOption(const Invocation& invocation, std::string_view name, std::int64_t minimum,
                         std::int64_t maximum, std::int64_t defaultValue, std::int64_t* value);

} // namespace vorn::cli
