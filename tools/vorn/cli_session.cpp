#include "cli_session.h"

#include <cstdio>
#include <vector>

namespace vorn::cli {

namespace {

struct Candidate {
    vorn_dongle* dongle;
    vorn_dongle_facts facts;
    bool serialKnown;
    std::int32_t serial;
};

std::string SerialText(const Candidate& c) { return c.serialKnown ? std::to_string(c.serial) : "unreadable"; }

std::string Listing(const std::vector<Candidate>& candidates) {
    std::string text;
    for (const Candidate& c : candidates) {
        text += (text.empty() ? "" : ", ") + SerialText(c) + " (" + c.facts.path + ")";
    }
    return text;
}

// Why the last refresh found dongles it could not use, for "no dongle".
std::string UnusableText() {
    std::string text;
    const int count = vorn_list_unusable_count();
    for (int i = 0; i < count; ++i) {
        vorn_unusable_device device{};
        if (vorn_list_unusable(i, &device) != 1) continue;
        text += (text.empty() ? "" : "; ") + std::string(device.path) + ": " + device.text;
    }
    return text;
}

bool AnyUnusableForPermission() {
    const int count = vorn_list_unusable_count();
    for (int i = 0; i < count; ++i) {
        vorn_unusable_device device{};
        if (vorn_list_unusable(i, &device) == 1 && device.reason == VORN_LINK_PERMISSION) return true;
    }
    return false;
}

bool IsUnusablePath(const std::string& path) {
    const int count = vorn_list_unusable_count();
    for (int i = 0; i < count; ++i) {
        vorn_unusable_device device{};
        if (vorn_list_unusable(i, &device) == 1 && path == device.path) return true;
    }
    return false;
}

// A dongle that is there but cannot be opened or used (busy, silent, not
// permitted) is a device failure (exit 5), not "none attached" (exit 3).
Status NoDongle() {
    const std::string unusable = UnusableText();
    if (unusable.empty()) return Status_NoDongle("no Vorn dongle is attached");
    Status status = Status_Device("no usable Vorn dongle: " + unusable);
    // The hint fits a node this user may not open; a busy or silent dongle needs none.
    if (AnyUnusableForPermission()) {
        status.detail = "a hidraw node this user may not open needs the udev rule (see vorn list)";
    }
    return status;
}

void Take(const Candidate& c, Chosen* chosen) {
    chosen->dongle = c.dongle;
    chosen->facts = c.facts;
    chosen->serialKnown = c.serialKnown;
    chosen->serial = c.serial;
}

Status ByDongleOption(const Invocation& invocation, const std::vector<Candidate>& candidates, Chosen* chosen) {
    const bool byPath = Args_IsDevicePath(invocation.dongle);
    std::int64_t serial = 0;
    if (!byPath) Number_Parse(invocation.dongle, INT32_MIN, INT32_MAX, &serial);
    for (const Candidate& c : candidates) {
        const bool match = byPath ? invocation.dongle == c.facts.path : c.serialKnown && c.serial == serial;
        if (match) {
            Take(c, chosen);
            return Status_Ok();
        }
    }
    const std::string source = invocation.dongleFromEnvironment ? " (from VORN_DONGLE)" : "";
    // The one asked for may be there but unusable (busy, not answering): say why.
    // By serial number an unusable dongle cannot be told apart: it may be the one.
    const std::string unusable = UnusableText();
    const bool maybeUnusable = byPath ? IsUnusablePath(invocation.dongle) : !unusable.empty();
    std::string message = std::string(byPath ? "no attached dongle has the path " : "no attached dongle has serial number ") +
                          invocation.dongle + source + " (attached: " + Listing(candidates) + ")" +
                          (unusable.empty() ? "" : "; cannot be used: " + unusable);
    return maybeUnusable ? Status_Device(std::move(message)) : Status_NoDongle(std::move(message));
}

void TraceLine(void*, const char* line) { std::fprintf(stderr, "vorn: trace: %s\n", line); }

} // namespace

std::string Session_Name(const Chosen& chosen) {
    if (chosen.serialKnown) return "dongle " + std::to_string(chosen.serial);
    return std::string("dongle ") + chosen.facts.path;
}

std::string Session_Selector(const Chosen& chosen) {
    return chosen.serialKnown ? std::to_string(chosen.serial) : std::string(chosen.facts.path);
}

Status Session_Select(const Invocation& invocation, Access access, Chosen* chosen) {
    if (vorn_refresh_list() != 1) return Status_Api("cannot list the attached dongles", vorn_list_last_error());
    std::vector<Candidate> candidates;
    for (int i = 0; i < vorn_list_count(); ++i) {
        Candidate c{vorn_list_dongle(i), {}, false, 0};
        if (c.dongle == nullptr || vorn_dongle_describe(c.dongle, &c.facts) != 1) continue;
        c.serialKnown = vorn_get_serial_no(c.dongle, &c.serial) == 1;
        candidates.push_back(c);
    }
    if (candidates.empty()) return NoDongle();
    if (!invocation.dongle.empty()) return ByDongleOption(invocation, candidates, chosen);
    if (candidates.size() == 1) {
        Take(candidates.front(), chosen);
        return Status_Ok();
    }
    if (access == Access::kChange) {
        return Status_Usage(std::to_string(candidates.size()) + " dongles are attached: " + Listing(candidates) +
                            "; a command that changes a dongle needs --dongle SERIAL (nothing was sent)");
    }
    Take(candidates.front(), chosen);
    std::fprintf(stderr, "vorn: %zu dongles are attached; using the first, %s (%s); choose one with --dongle SERIAL\n",
                 candidates.size(), SerialText(candidates.front()).c_str(), candidates.front().facts.path);
    return Status_Ok();
}

Status Session_Failed(const Chosen& chosen, const std::string& what) {
    Status status = Status_Api(what + " failed", vorn_dongle_last_error(chosen.dongle));
    const int reason = vorn_last_link_reason();
    if (reason != VORN_LINK_OK && status.exitCode == kExitDevice) {
        status.detail = std::string("the link: ") + vorn_link_reason_text(reason);
    }
    return status;
}

Status Session_ChangeFailed(const Chosen& chosen, const std::string& what, const std::string& unchanged,
                            const std::string& check) {
    Status status = Session_Failed(chosen, what);
    if (status.exitCode == kExitDevice) {
        status.message += " (the outcome is unknown: the dongle may have carried it out before its answer was lost)";
        status.detail += (status.detail.empty() ? "" : "\n") + check;
    } else {
        status.message += " (" + unchanged + ")";
    }
    return status;
}

void Session_Trace(bool on) {
    if (on) vorn_set_trace(TraceLine, nullptr);
    else vorn_set_trace(nullptr, nullptr);
}

} // namespace vorn::cli
