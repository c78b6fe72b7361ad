// The library context of a run and the dongle a command works on. With one
// dongle attached it is that one; with several, --dongle (or VORN_DONGLE)
// names it by serial number or device path: a command that changes a dongle
// refuses to guess, a command that only reads takes the first and says so on
// standard error.
#pragma once

#include <vorn/vorn.h>

#include <cstdint>
#include <string>
#include <vector>

#include "cli_args.h"
#include "cli_errors.h"

namespace vorn::cli {

// The context of this run, made when first asked for: the settings profile
// (--profile FILE, else the first of $XDG_CONFIG_HOME/vorn/profile
// (~/.config/vorn/profile) and /etc/vorn/profile that exists, else the
// library's default) and, with -v, the trace on standard error. A profile
// file that is refused (another user may write or read it, a line not
// understood) stops the run: it is never passed over for the default.
void Session_Configure(const Invocation& invocation);
Status Session_Context(vorn_ctx** ctx);
void Session_End();
// The profile file in use; empty for the library's default.
std::string Session_ProfilePath();

enum class Access { kRead, kChange };

// A dongle of one scan: usable (status 0) or not, with the reason.
struct Attached {
    std::string path;
    int kind = VORN_DEV_HID;
    std::uint16_t cardVersion = 0;
    bool serialKnown = false;
    std::uint32_t serial = 0;
    int status = 0;
    std::string reason;
};

// One scan: the attached dongles and the places the scan could not look at.
struct Scan {
    std::vector<Attached> usable;
    std::vector<Attached> unusable;
    std::vector<std::string> notes;
};
Status Session_Scan(Scan* scan);

// The open dongle a command works on; closed when it goes.
struct Chosen {
    vorn_dev* dev = nullptr;
    Attached facts;

    Chosen() = default;
    Chosen(const Chosen&) = delete;
    Chosen& operator=(const Chosen&) = delete;
    ~Chosen();
};

// Scans, picks the dongle and opens it.
Status Session_Select(const Invocation& invocation, Access access, Chosen* chosen);
// Opens one dongle of a scan (provision, wipe: every dongle in turn).
Status Session_Open(const Attached& attached, Chosen* chosen);
// Whether a dongle matches --dongle's serial number or path.
bool Session_Matches(const std::string& dongle, const Attached& attached);

// "dongle 2013508243" (or its path when the serial number is unreadable).
std::string Session_Name(const Chosen& chosen);
std::string Session_Name(const Attached& attached);

// What --dongle takes for it: the serial number, or the path.
std::string Session_Selector(const Chosen& chosen);

// A failed call on the dongle with its code: the internal code behind it
// when the library knows it, and why the link failed.
Status Session_Failed(const Chosen& chosen, int code, const std::string& what);

// A failed call that changes the dongle. When the dongle refused, it changed
// nothing (unchanged is said); when the link failed after the request went
// out, the dongle may have carried it out: the outcome is unknown, and check
// says how to find out.
Status Session_ChangeFailed(const Chosen& chosen, int code, const std::string& what, const std::string& unchanged,
                            const std::string& check);

} // namespace vorn::cli
