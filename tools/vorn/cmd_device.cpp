// vorn list, vorn info.
#include <cstdio>
#include <ctime>

#include "cli_output.h"
#include "cli_session.h"
#include "commands.h"
#include "text_codec.h"

namespace vorn::cli {

namespace {

// Four hex digits with leading zeros, so 0x203 becomes "0x0203". Six characters and the
// terminating zero fit the buffer because the word has 16 bits.
std::string VersionText(std::uint16_t word) {
    char text[8];
    std::snprintf(text, sizeof text, "0x%04X", static_cast<unsigned>(word));
    return text;
}

const char* KindName(int kind) {
    if (kind == VORN_DEV_HID) return "hid";
    if (kind == VORN_DEV_DRIVER) return "driver";
    return "unknown";
}

// Takes the count as seconds since 1970 in UTC: 86400 gives "1970-01-02T00:00:00Z". If the time
// cannot be converted, the text is empty.
std::string UtcText(std::uint32_t seconds) {
    const std::time_t time = static_cast<std::time_t>(seconds);
    std::tm calendar{};
    if (gmtime_r(&time, &calendar) == nullptr) return {};
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &calendar);
    return text;
}

// --dongle given on the line narrows the list to the dongle it names
// (VORN_DONGLE, a default for commands on one dongle, does not).
bool Wanted(const Invocation& invocation, const Attached& attached) {
    if (invocation.dongle.empty() || invocation.dongleFromEnvironment) return true;
    // An entry with a nonzero status is kept even without a match, since it may be the dongle that
    // was asked for. A device path is exact enough to decide alone, so there only a match counts.
    return Session_Matches(invocation.dongle, attached) ||
           (!Args_IsDevicePath(invocation.dongle) && attached.status != 0);
}

} // namespace

// Scans once and builds the text and the JSON in the same loops, so both show the same entries.
// Unusable dongles are listed with their reason and do not make the command fail by themselves.
Status Command_List(const Invocation& invocation) {
    Status status = Args_OnlyOptions(invocation, {}, 1);
    if (status.ok()) status = Args_OperandCount(invocation, 1, 0, 0);
    Scan scan;
    if (status.ok()) status = Session_Scan(&scan);
    if (!status.ok()) return status;

    Json dongles = Json::Array();
    std::string text;
    for (std::size_t i = 0; i < scan.usable.size(); ++i) {
        const Attached& a = scan.usable[i];
        if (!Wanted(invocation, a)) continue;
        const std::string version = VersionText(a.cardVersion);
        Json entry = Json::Object();
        // The slot is the position among all usable dongles, counted before the narrowing: the
        // third one shows slot 2 even when --dongle leaves it alone in the list.
        entry.Set("slot", Json::Integer(static_cast<std::int64_t>(i)));
        entry.Set("kind", Json::String(KindName(a.kind)));
        entry.Set("path", Json::String(a.path));
        entry.Set("version", Json::String(version));
        entry.Set("serial", a.serialKnown ? Json::Integer(a.serial) : Json());
        dongles.Push(std::move(entry));
        char line[64];
        // The widths match the heading below and must change with it. They add up to 35
        // characters, within the buffer; the path has no fixed length and is therefore appended
        // outside it.
        std::snprintf(line, sizeof line, "%-5zu %-7s %-8s %-11s ", i, KindName(a.kind), version.c_str(),
                      a.serialKnown ? std::to_string(a.serial).c_str() : "unreadable");
        text += line + a.path + "\n";
    }
    Json unusable = Json::Array();
    std::string unusableText;
    for (const Attached& a : scan.unusable) {
        if (!Wanted(invocation, a)) continue;
        unusable.Push(Json::Object()
                          .Set("kind", Json::String(KindName(a.kind)))
                          .Set("path", Json::String(a.path))
                          .Set("reason", Json::String(a.reason))
                          .Set("code", Json::Integer(a.status)));
        unusableText += "cannot be used: " + a.path + " (" + KindName(a.kind) + "): " + a.reason + "\n";
    }
    // A place the scan could not look at (a refused runtime directory) may
    // hide dongles: it is listed with the unusable ones.
    for (const std::string& note : scan.notes) {
        // Such an entry has neither path nor code, so a reader of the JSON must allow for their
        // absence. --dongle does not filter these.
        unusable.Push(Json::Object().Set("kind", Json::String("directory")).Set("reason", Json::String(note)));
        unusableText += "not looked at: " + note + "\n";
    }
    const bool named = !invocation.dongle.empty() && !invocation.dongleFromEnvironment;
    if (named && dongles.items().empty()) {
        // The dongle asked for is not there (exit 3) or not usable (exit 5): as for any command.
        Chosen chosen;
        // Called for its status alone: a failure replaces the whole listing, including unusable
        // entries collected above. If the selection succeeds after all, the list is printed as
        // scanned.
        Status missing = Session_Select(invocation, Access::kRead, &chosen);
        if (!missing.ok()) return missing;
    }
    if (!text.empty()) text = "SLOT  KIND    VERSION  SERIAL      PATH\n" + text;
    // Goes to standard error, so that standard output stays empty for a script. With JSON the two
    // empty arrays say the same.
    if (dongles.items().empty() && unusable.items().empty() && !invocation.json) {
        std::fprintf(stderr, "vorn: no Vorn dongle is attached\n");
    }
    return Output_TextOr(invocation, text + unusableText,
                         Json::Object()
                             .Set("dongles", std::move(dongles))
                             .Set("unusable", std::move(unusable)));
}

// Every value is read before the record is built, so a failed call ends the command with its own
// message and no partial record is printed.
Status Command_Info(const Invocation& invocation) {
    Status status = Args_OnlyOptions(invocation, {}, 1);
    if (status.ok()) status = Args_OperandCount(invocation, 1, 0, 0);
    Chosen chosen;
    if (status.ok()) status = Session_Select(invocation, Access::kRead, &chosen);
    if (!status.ok()) return status;

    std::uint32_t serial = 0;
    if (const int code = vorn_dev_serial(chosen.dev, &serial); code != 0) {
        return Session_Failed(chosen, code, "reading the serial number");
    }
    std::uint8_t gusn[VORN_GUSN_BYTES];
    // Holds the buffer's size for the call and the length of the GUSN after it; only that many
    // bytes are encoded below.
    std::size_t gusnLength = sizeof gusn;
    if (const int code = vorn_dev_gusn(chosen.dev, gusn, &gusnLength); code != 0) {
        return Session_Failed(chosen, code, "reading the GUSN");
    }
    std::size_t sizes[2] = {0, 0};
    // The area numbers serve as indexes less one, so sizes[0] belongs to area 1 and sizes[1] to
    // area 2.
    for (int area : {VORN_AREA_1, VORN_AREA_2}) {
        if (const int code = vorn_dev_area_size(chosen.dev, area, &sizes[area - 1]); code != 0) {
            return Session_Failed(chosen, code, "reading the size of data area " + std::to_string(area));
        }
    }
    std::uint32_t seconds = 0;
    if (const int code = vorn_dev_rtc_seconds(chosen.dev, &seconds); code != 0) {
        return Session_Failed(chosen, code, "reading the clock");
    }

    Json record = Json::Object();
    record.Set("serial", Json::Integer(serial));
    record.Set("gusn", Json::String(Hex_Encode(gusn, gusnLength)));
    record.Set("area1Size", Json::Integer(static_cast<std::int64_t>(sizes[0])));
    record.Set("area2Size", Json::Integer(static_cast<std::int64_t>(sizes[1])));
    record.Set("cardVersion", Json::String(VersionText(vorn_dev_card_version(chosen.dev))));
    record.Set("clock", Json::String(UtcText(seconds)));
    // The raw count stands beside the text, so the clock's value is still there when UtcText gives
    // an empty string.
    record.Set("clockSeconds", Json::Integer(seconds));
    record.Set("path", Json::String(chosen.facts.path));
    return Output_Record(invocation, record);
}

} // namespace vorn::cli
