// vorn status: per dongle, what can be known without changing it, and what
// cannot be known said as such.
#include "cli_output.h"
#include "commands.h"
#include "dongle_state.h"

namespace vorn::cli {

namespace {

// The dongle has no query for these: only a write would tell.
constexpr char kLockUnknown[] = "unknown (the dongle has no query for locks; a refused write shows one)";
// One wording serves the HMAC, TDES and TEA keys in both the JSON and the text, so the two forms
// cannot drift apart.
constexpr char kKeyUnknown[] = "unknown (the dongle cannot show whether it holds one)";

// The JSON form of one dongle. Lock state is given twice: "locked" holds an empty Json value
// rather than false, so a program cannot take "not known" for "not locked", and "lockedText"
// carries the reason for a person.
Json StatusRecord(const Attached& attached, const DongleState& state) {
    Json areas = Json::Array();
    for (const AreaState& area : state.areas) {
        areas.Push(Json::Object()
                       .Set("number", Json::Integer(area.number))
                       .Set("size", Json::Integer(static_cast<std::int64_t>(area.size)))
                       .Set("blank", Json::Bool(area.blank))
                       .Set("locked", Json())
                       .Set("lockedText", Json::String(kLockUnknown)));
    }
    Json pairs = Json::Array();
    for (const KeyPairState& pair : state.keyPairs) {
        // The fingerprint is text only when the pair holds a key. Otherwise an empty Json value
        // stands there, so an empty pair never shows a blank fingerprint.
        Json entry = Json::Object()
                         .Set("number", Json::Integer(pair.number))
                         .Set("holdsKey", Json::Bool(pair.holdsKey))
                         .Set("fingerprint", pair.holdsKey ? Json::String(pair.fingerprint) : Json())
                         .Set("locked", Json())
                         .Set("lockedText", Json::String(kLockUnknown));
        pairs.Push(std::move(entry));
    }
    return Json::Object()
        .Set("serial", Json::Integer(state.serial))
        .Set("path", Json::String(attached.path))
        .Set("gusn", Json::String(state.gusn))
        .Set("cardVersion", Json::String(VersionWord(state.cardVersion)))
        .Set("areas", std::move(areas))
        .Set("keyPairs", std::move(pairs))
        .Set("hmacKey", Json::String(kKeyUnknown))
        .Set("tdesKey", Json::String(kKeyUnknown))
        .Set("teaKey", Json::String(kKeyUnknown));
}

// The same facts as StatusRecord, for reading. Area 1 with 512 zero bytes becomes "  data area 1:
// 512 bytes, all zero; locked: unknown ...". A field added to one of the two functions needs
// adding to the other.
std::string StatusText(const Attached& attached, const DongleState& state) {
    std::string text = "dongle " + std::to_string(state.serial) + " (" + attached.path + ")\n";
    text += "  GUSN " + state.gusn + ", card version " + VersionWord(state.cardVersion) + "\n";
    for (const AreaState& area : state.areas) {
        text += "  data area " + std::to_string(area.number) + ": " + std::to_string(area.size) + " bytes, " +
                (area.blank ? "all zero" : "holds data") + "; locked: " + kLockUnknown + "\n";
    }
    for (const KeyPairState& pair : state.keyPairs) {
        // The brackets around the choice are needed: + binds tighter than ?:, so without them the
        // joined text would become the condition.
        text += "  key pair " + std::to_string(pair.number) + ": " + (pair.holdsKey ? "key " + pair.fingerprint : "empty") +
                "; locked: " + kLockUnknown + "\n";
    }
    // Two character arrays cannot be added, so the first is made a std::string.
    text += std::string("  HMAC key, TDES key, TEA key: ") + kKeyUnknown + "\n";
    return text;
}

} // namespace

// Both forms are gathered for every target and printed once at the end. A dongle that fails to
// open or read ends the command with its status, and nothing about the earlier ones is printed.
Status Command_Status(const Invocation& invocation) {
    Status status = Args_OnlyOptions(invocation, {}, 1);
    if (status.ok()) status = Args_OperandCount(invocation, 1, 0, 0);
    std::vector<Attached> targets;
    if (status.ok()) status = Dongles_Targets(invocation, &targets);
    if (!status.ok()) return status;
    Json dongles = Json::Array();
    std::string text;
    for (const Attached& attached : targets) {
        Chosen chosen;
        // Declared inside the loop, so no areas or key pairs carry over from the dongle before.
        DongleState state;
        status = Session_Open(attached, &chosen);
        if (status.ok()) status = DongleState_Read(chosen, true, &state);
        if (!status.ok()) return status;
        // Area contents are secrets: status says only whether they are blank.
        for (AreaState& area : state.areas) area.data.clear();
        // Both forms are built after the contents are cleared, so they may use only the number,
        // size and blank fields of an area, never its data.
        dongles.Push(StatusRecord(attached, state));
        text += StatusText(attached, state);
    }
    const std::string profile = Session_ProfilePath();
    // An empty path means no profile file is named: the text says the default applies, and the
    // JSON below gives an empty value instead of an empty string.
    text += "settings profile: " + (profile.empty() ? std::string("the library's default") : profile) + "\n";
    return Output_TextOr(invocation, text,
                         Json::Object()
                             .Set("dongles", std::move(dongles))
                             .Set("profile", profile.empty() ? Json() : Json::String(profile)));
}

} // namespace vorn::cli
