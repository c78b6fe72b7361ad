// The dongle a command works on. With one dongle attached it is that one;
// with several, --dongle (or VORN_DONGLE) names it by serial number or
// device path: a command that changes a dongle refuses to guess, a command
// that only reads takes the first and says so on standard error.
#pragma once

#include <vorn/vorn1.h>

#include <cstdint>
#include <string>

#include "cli_args.h"
#include "cli_errors.h"

namespace vorn::cli {

enum class Access { kRead, kChange };

struct Chosen {
    vorn_dongle* dongle = nullptr;
    vorn_dongle_facts facts{};
    bool serialKnown = false;
    std::int32_t serial = 0;
};

// Rebuilds the device list and picks the dongle. It belongs to the list and
// stays valid until the next refresh or clear.
Status Session_Select(const Invocation& invocation, Access access, Chosen* chosen);

// "dongle 2013508243" (or its path when the serial number is unreadable).
std::string Session_Name(const Chosen& chosen);

// What --dongle takes for it: the serial number, or the path.
std::string Session_Selector(const Chosen& chosen);

// A failed API operation on the dongle: its last error with a message, and
// why the link failed when it did.
Status Session_Failed(const Chosen& chosen, const std::string& what);

// A failed operation that changes the dongle. When the dongle refused, it
// changed nothing (unchanged is said); when the link failed after the
// request went out, the dongle may have carried it out: the outcome is
// unknown, and check says how to find out.
Status Session_ChangeFailed(const Chosen& chosen, const std::string& what, const std::string& unchanged,
                            const std::string& check);

// Tracing of the exchanges to standard error (-v).
void Session_Trace(bool on);

} // namespace vorn::cli
