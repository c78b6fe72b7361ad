/*
 * Keeps the one library context of the run and finds, opens and names the dongle a command works
 * on. Session_Configure has to come first, because the context is built from the invocation it
 * stores, at the first call of Session_Context. Session_Select then scans, applies --dongle or the
 * rule for several dongles, and opens the pick into a Chosen, whose destructor closes it.
 * Session_Failed and Session_ChangeFailed turn a failed call on that dongle into a Status.
 * Session_End frees the context and the profile behind it.
 */
#include "cli_session.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>

#include "file_access.h"

namespace vorn::cli {

namespace {

// The state shared by the functions below. The invocation is borrowed, while profile and ctx are
// owned here and freed by Session_End. A null ctx means that no context has been started
// successfully yet.
struct Run {
    const Invocation* invocation = nullptr;
    vorn_profile* profile = nullptr;
    vorn_ctx* ctx = nullptr;
    std::string profilePath;
};

Run& TheRun() {
    static Run run;
    return run;
}

// Goes to standard error, so that -v does not mix with the command's output on standard output.
void TraceLine(void*, const char* line) { std::fprintf(stderr, "vorn: trace: %s\n", line); }

// The profile file to read: --profile, else the user's, else the machine's;
// empty when none exists.
std::string ProfileFile(const Invocation& invocation) {
    // Returned without checking that it exists: a mistyped --profile then fails in LoadProfile
    // instead of quietly giving way to another profile.
    if (!invocation.profile.empty()) return invocation.profile;
    for (const std::string& candidate : File_ProfilePlaces()) {
        if (File_Exists(candidate)) return candidate;
    }
    return {};
}

Status LoadProfile(const std::string& path, vorn_profile* profile) {
    const int loaded = vorn_profile_load(profile, path.c_str());
    if (loaded == 0) return Status_Ok();
    // The profile object holds the explanation, so it is read from there before anything else is
    // done with the profile. If it is empty, the path and the general text for the code take its
    // place.
    const std::string why = vorn_profile_error(profile);
    const std::string message = "the settings profile is refused: " + (why.empty() ? path + ": " + vorn_strerror(loaded) : why);
    // A refused profile counts as a usage error; other codes, such as those for a file that cannot
    // be read, are reported as I/O errors.
    if (loaded == VORN_ERR_PROFILE) return Status_Usage(message);
    return Status_Io(message);
}

// Each object is stored in run as soon as it is made, so Session_End can reach it even when a
// later step fails. The profile must be loaded before the context is created from it.
Status StartContext(Run* run) {
    run->profile = vorn_profile_new();
    if (run->profile == nullptr) return Status_Device("out of memory");
    run->profilePath = ProfileFile(*run->invocation);
    // With no file found, the profile stays as vorn_profile_new made it, which is the library's
    // default.
    if (!run->profilePath.empty()) {
        Status status = LoadProfile(run->profilePath, run->profile);
        if (!status.ok()) return status;
    }
    run->ctx = vorn_ctx_new(run->profile);
    if (run->ctx == nullptr) return Status_Device("out of memory");
    if (run->invocation->verbose) vorn_ctx_set_trace(run->ctx, TraceLine, nullptr);
    return Status_Ok();
}

std::string SerialText(const Attached& a) { return a.serialKnown ? std::to_string(a.serial) : "unreadable"; }

// For example "2013508243 (/dev/hidraw0), unreadable (/dev/hidraw1)". The path lets the user name
// a dongle whose serial number cannot be read.
std::string Listing(const std::vector<Attached>& list) {
    std::string text;
    for (const Attached& a : list) text += (text.empty() ? "" : ", ") + SerialText(a) + " (" + a.path + ")";
    return text;
}

// Why the scan found dongles it could not use, and places it could not look at.
std::string UnusableText(const Scan& scan) {
    std::string text;
    for (const Attached& a : scan.unusable) text += (text.empty() ? "" : "; ") + a.path + ": " + a.reason;
    for (const std::string& note : scan.notes) text += (text.empty() ? "" : "; ") + note;
    // Empty when the scan has neither unusable dongles nor notes; NoDongle relies on this to tell
    // "none attached" from "none usable".
    return text;
}

bool AnyUnusableForPermission(const Scan& scan) {
    for (const Attached& a : scan.unusable) {
        if (a.status == VORN_ERR_PERMISSION) return true;
    }
    return false;
}

// A dongle that is there but cannot be opened or used (busy, silent, not
// permitted), or a place dongles are looked for that is refused, is a device
// failure (exit 5), not "none attached" (exit 3).
Status NoDongle(const Scan& scan) {
    const std::string unusable = UnusableText(scan);
    if (unusable.empty()) return Status_NoDongle("no Vorn dongle is attached");
    Status status = Status_Device("no usable Vorn dongle: " + unusable);
    // The hint fits a node this user may not open; a busy or silent dongle needs none.
    if (AnyUnusableForPermission(scan)) {
        status.detail = "a hidraw node this user may not open needs the udev rule (see vorn list)";
    }
    return status;
}

// Looks among the usable dongles first. On success found points into scan.usable, so the scan must
// outlive its use. Otherwise the error depends on whether the wanted dongle may be among the
// unusable ones.
Status ByDongleOption(const Invocation& invocation, const Scan& scan, const Attached** found) {
    for (const Attached& a : scan.usable) {
        if (Session_Matches(invocation.dongle, a)) {
            *found = &a;
            return Status_Ok();
        }
    }
    const bool byPath = Args_IsDevicePath(invocation.dongle);
    const std::string source = invocation.dongleFromEnvironment ? " (from VORN_DONGLE)" : "";
    // By serial number an unusable dongle cannot be told apart: it may be the one.
    bool maybeUnusable = !byPath && (!scan.unusable.empty() || !scan.notes.empty());
    // A path can be compared even with an unusable dongle. So with one busy dongle attached, a
    // serial number that matches nothing gives a device failure, while a path gives one only if it
    // is the busy dongle's own.
    for (const Attached& a : scan.unusable) maybeUnusable = maybeUnusable || a.path == invocation.dongle;
    const std::string unusable = UnusableText(scan);
    // Session_Select returns earlier when no dongle is usable, so the attached list in this
    // message is not empty.
    std::string message = std::string(byPath ? "no attached dongle has the path " : "no attached dongle has serial number ") +
                          invocation.dongle + source + " (attached: " + Listing(scan.usable) + ")" +
                          (unusable.empty() ? "" : "; cannot be used: " + unusable);
    return maybeUnusable ? Status_Device(std::move(message)) : Status_NoDongle(std::move(message));
}

} // namespace

// Only the address is kept, so the invocation must live as long as the session is used.
void Session_Configure(const Invocation& invocation) { TheRun().invocation = &invocation; }

// The first successful call builds the context and later calls hand out the same one. It stays
// owned by the run, so callers must not free it. On failure ctx is left untouched.
Status Session_Context(vorn_ctx** ctx) {
    Run& run = TheRun();
    if (run.ctx == nullptr) {
        Status status = StartContext(&run);
        if (!status.ok()) return status;
    }
    *ctx = run.ctx;
    return Status_Ok();
}

// The context goes before the profile it was made from.
void Session_End() {
    Run& run = TheRun();
    vorn_ctx_free(&run.ctx);
    vorn_profile_free(&run.profile);
}

// Also empty before Session_Context has been called, because the path is looked up when the
// context is started.
std::string Session_ProfilePath() { return TheRun().profilePath; }

Chosen::~Chosen() {
    if (dev != nullptr) vorn_dev_close(&dev);
}

bool Session_Matches(const std::string& dongle, const Attached& attached) {
    if (Args_IsDevicePath(dongle)) return dongle == attached.path;
    std::int64_t serial = 0;
    // Both ways of writing a 32-bit serial number are accepted: -1000 and 4294966296 name the same
    // dongle, since the cast below wraps modulo 2^32. Text that is no number in this range matches
    // nothing and raises no error here.
    if (!Number_Parse(dongle, std::numeric_limits<std::int32_t>::min(), std::numeric_limits<std::uint32_t>::max(), &serial)) {
        return false;
    }
    // A negative number is the serial as a signed 32-bit value, as older tools printed it.
    return attached.serialKnown && attached.serial == static_cast<std::uint32_t>(serial);
}

// Appends to the lists in scan without clearing them, so callers pass a fresh Scan. Unusable
// dongles are kept with their reason, as the error messages need them.
Status Session_Scan(Scan* scan) {
    vorn_ctx* ctx = nullptr;
    Status status = Session_Context(&ctx);
    if (!status.ok()) return status;
    vorn_dev_list* list = nullptr;
    const int listed = vorn_dev_list_new(ctx, &list);
    if (listed != 0) return Status_Api("cannot list the attached dongles", listed);
    for (std::size_t i = 0; i < vorn_dev_list_count(list); ++i) {
        const vorn_dev_info* info = vorn_dev_list_get(list, i);
        Attached a;
        a.path = vorn_dev_info_path(info);
        a.kind = vorn_dev_info_kind(info);
        a.cardVersion = vorn_dev_info_card_version(info);
        a.status = vorn_dev_info_status(info);
        a.reason = vorn_dev_info_reason(info);
        // An unreadable serial number does not make a dongle unusable: status alone decides the
        // list, and such a dongle can still be chosen by its path.
        a.serialKnown = vorn_dev_info_serial(info, &a.serial) == 0;
        (a.status == 0 ? scan->usable : scan->unusable).push_back(std::move(a));
    }
    // The notes are read without a count; the first null pointer ends them.
    for (std::size_t i = 0; const char* note = vorn_dev_list_note(list, i); ++i) scan->notes.emplace_back(note);
    vorn_dev_list_free(&list);
    return Status_Ok();
}

Status Session_Open(const Attached& attached, Chosen* chosen) {
    vorn_ctx* ctx = nullptr;
    Status status = Session_Context(&ctx);
    if (!status.ok()) return status;
    // Copied before the open, so that chosen can still be named in messages if opening fails.
    chosen->facts = attached;
    const int opened = vorn_dev_open(ctx, attached.path.c_str(), &chosen->dev);
    if (opened != 0) {
        // Keeps the destructor of Chosen from closing a dongle that was never opened.
        chosen->dev = nullptr;
        return Status_Api("cannot open " + Session_Name(attached), opened);
    }
    return Status_Ok();
}

std::string Session_Name(const Attached& attached) {
    if (attached.serialKnown) return "dongle " + std::to_string(attached.serial);
    return "dongle " + attached.path;
}

std::string Session_Name(const Chosen& chosen) { return Session_Name(chosen.facts); }

std::string Session_Selector(const Chosen& chosen) {
    return chosen.facts.serialKnown ? std::to_string(chosen.facts.serial) : chosen.facts.path;
}

// An explicit --dongle decides whenever it is given, even with a single dongle attached, so a
// wrong serial number is an error and not ignored. Without it the first usable dongle is taken,
// unless several are attached and the command changes one.
Status Session_Select(const Invocation& invocation, Access access, Chosen* chosen) {
    Scan scan;
    Status status = Session_Scan(&scan);
    if (!status.ok()) return status;
    if (scan.usable.empty()) return NoDongle(scan);
    const Attached* pick = &scan.usable.front();
    if (!invocation.dongle.empty()) {
        status = ByDongleOption(invocation, scan, &pick);
        if (!status.ok()) return status;
    } else if (scan.usable.size() > 1 && access == Access::kChange) {
        // Returns before any dongle is opened, which is what the message promises.
        return Status_Usage(std::to_string(scan.usable.size()) + " dongles are attached: " + Listing(scan.usable) +
                            "; a command that changes a dongle needs --dongle SERIAL (nothing was sent)");
    } else if (scan.usable.size() > 1) {
        std::fprintf(stderr, "vorn: %zu dongles are attached; using the first, %s (%s); choose one with --dongle SERIAL\n",
                     scan.usable.size(), SerialText(*pick).c_str(), pick->path.c_str());
    }
    // pick points into the local scan; Session_Open copies the facts into chosen, so nothing
    // refers to the scan after the return.
    return Session_Open(*pick, chosen);
}

// The null test comes first, so this also works for a Chosen without an open dongle; it then
// reports the code without a cause.
Status Session_Failed(const Chosen& chosen, int code, const std::string& what) {
    int kind = 0;
    std::int32_t internal = 0;
    Status status = chosen.dev != nullptr && vorn_dev_last_cause(chosen.dev, &kind, &internal) == 0
                        ? Status_ApiCause(what + " failed", code, kind, internal)
                        : Status_Api(what + " failed", code);
    return status;
}

Status Session_ChangeFailed(const Chosen& chosen, int code, const std::string& what, const std::string& unchanged,
                            const std::string& check) {
    Status status = Session_Failed(chosen, code, what);
    // The exit code Session_Failed arrived at separates the cases: a device failure leaves the
    // outcome open, while for other failures the message says what stayed unchanged.
    if (status.exitCode == kExitDevice) {
        status.message += " (the outcome is unknown: the dongle may have carried it out before its answer was lost)";
        // Put on a line of its own, which Output_Failure prints with its own prefix.
        status.detail += (status.detail.empty() ? "" : "\n") + check;
    } else {
        status.message += " (" + unchanged + ")";
    }
    return status;
}

} // namespace vorn::cli
