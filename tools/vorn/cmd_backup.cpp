// vorn backup [--out FILE]: everything a dongle lets be read, as one JSON
// document; vorn restore FILE: its data areas onto a dongle. Private keys
// and the HMAC, TDES and TEA keys never leave a dongle, so a backup cannot
// hold them; it keeps the key pairs' public keys to compare with.
#include <algorithm>

#include "cli_input.h"
#include "cli_output.h"
#include "cli_terminal.h"
#include "commands.h"
#include "dongle_state.h"
#include "out_file.h"
#include "text_codec.h"

namespace vorn::cli {

namespace {

// Written into each document and compared for equality when one is read, so raising it makes
// restore refuse the backups written before unless ParseBackup learns to take both.
constexpr int kBackupFormat = 1;
// 1048576 bytes of JSON text. The areas are held in hex, two characters for each byte, so the text
// is more than twice as long as the data it carries.
constexpr std::size_t kMaxBackupBytes = 1 << 20;
constexpr char kNotInBackup[] =
    "private keys and the HMAC, TDES and TEA keys: a dongle does not give them out";

// The member names are a contract with ParseBackup, which reads vornBackup, serial, the number and
// data of areas, and the number and fingerprint of keyPairs. The remaining members inform a reader
// of the file and have no effect on a restore.
std::string BackupDocument(const DongleState& state) {
    Json areas = Json::Array();
    for (const AreaState& area : state.areas) {
        areas.Push(Json::Object()
                       .Set("number", Json::Integer(area.number))
                       .Set("size", Json::Integer(static_cast<std::int64_t>(area.size)))
                       .Set("data", Json::String(Hex_Encode(area.data.data(), area.data.size()))));
    }
    Json pairs = Json::Array();
    for (const KeyPairState& pair : state.keyPairs) {
        Json entry = Json::Object().Set("number", Json::Integer(pair.number));
        // A pair without a key still gets its entry, with a default Json value in place of the two
        // strings. ParseBackup takes only a string as fingerprint, so such a pair comes back as an
        // empty one.
        entry.Set("publicBlob", pair.holdsKey ? Json::String(Hex_Encode(pair.publicBlob.data(), pair.publicBlob.size())) : Json());
        entry.Set("fingerprint", pair.holdsKey ? Json::String(pair.fingerprint) : Json());
        pairs.Push(std::move(entry));
    }
    return Json::Object()
               .Set("vornBackup", Json::Integer(kBackupFormat))
               .Set("serial", Json::Integer(state.serial))
               .Set("gusn", Json::String(state.gusn))
               .Set("cardVersion", Json::String(VersionWord(state.cardVersion)))
               .Set("areas", std::move(areas))
               .Set("keyPairs", std::move(pairs))
               .Set("notIncluded", Json::String(kNotInBackup))
               .Write() +
           "\n";
}

// What restore takes from a backup document, every field checked.
struct Backup {
    // Stays 0 when the document has no integer serial; it is shown to the user and reported, but
    // never compared with the dongle's, so a backup may go onto another dongle.
    std::int64_t serial = 0;
    Bytes areas[2];
    // Says whether the document named the area. An area left out is skipped by restore, which the
    // size of its bytes alone could not tell.
    bool areaGiven[2] = {false, false};
    std::string fingerprints[3]; // empty: the key pair held no key
};

// Fills *backup as it goes, so after a failure it may be half filled and must not be used. A
// missing areas array is an error; a missing serial or keyPairs is accepted.
Status ParseBackup(const std::string& name, const Bytes& text, Backup* backup) {
    Json document;
    std::string error;
    const std::string_view view(reinterpret_cast<const char*>(text.data()), text.size());
    if (!Json_Parse(view, &document, &error)) return Status_Usage(name + ": not JSON: " + error);
    auto bad = [&name](const std::string& why) { return Status_Usage(name + ": not a vorn backup: " + why); };
    const Json* format = document.Member("vornBackup");
    if (document.type() != Json::Type::kObject || format == nullptr || format->type() != Json::Type::kInteger) {
        return bad("no \"vornBackup\" member");
    }
    // An exact match: a newer format is refused as well as an older one, rather than read by rules
    // that may not fit it.
    if (format->integer() != kBackupFormat) return bad("format " + std::to_string(format->integer()) + " is not known");
    const Json* serial = document.Member("serial");
    if (serial != nullptr && serial->type() == Json::Type::kInteger) backup->serial = serial->integer();
    const Json* areas = document.Member("areas");
    if (areas == nullptr || areas->type() != Json::Type::kArray) return bad("no \"areas\" array");
    for (const Json& area : areas->items()) {
        const Json* number = area.Member("number");
        const Json* data = area.Member("data");
        // The range is checked on the 64-bit number before it becomes an index, so 0 or 3 cannot
        // reach past the two-element arrays. Number 2 becomes index 1.
        if (number == nullptr || number->type() != Json::Type::kInteger || number->integer() < 1 || number->integer() > 2 ||
            data == nullptr || data->type() != Json::Type::kString) {
            return bad("an area without its number (1 or 2) and data");
        }
        const auto index = static_cast<std::size_t>(number->integer() - 1);
        // Two entries for one area would leave it open which bytes to restore, so the second is
        // refused instead of replacing the first.
        if (backup->areaGiven[index]) return bad("data area " + std::to_string(index + 1) + " given twice");
        if (!Hex_Decode(data->text(), &backup->areas[index], &error)) {
            return bad("data area " + std::to_string(index + 1) + ": " + error);
        }
        backup->areaGiven[index] = true;
    }
    if (const Json* pairs = document.Member("keyPairs"); pairs != nullptr && pairs->type() == Json::Type::kArray) {
        for (const Json& pair : pairs->items()) {
            const Json* number = pair.Member("number");
            const Json* fingerprint = pair.Member("fingerprint");
            // The same guard for the three fingerprints: numbers 1 to 3 become indexes 0 to 2
            // below.
            if (number == nullptr || number->type() != Json::Type::kInteger || number->integer() < 1 || number->integer() > 3) {
                return bad("a key pair without its number (1 to 3)");
            }
            if (fingerprint != nullptr && fingerprint->type() == Json::Type::kString) {
                backup->fingerprints[number->integer() - 1] = fingerprint->text();
            }
        }
    }
    return Status_Ok();
}

} // namespace

// Reads the complete state first and builds the document from it, so a failed read leaves neither
// a file nor partial output. With --out a short report follows; without it the document itself is
// the output.
Status Command_Backup(const Invocation& invocation) {
    Status status = Args_OnlyOptions(invocation, {"--out"}, 1);
    if (status.ok()) status = Args_OperandCount(invocation, 1, 0, 0);
    if (status.ok() && invocation.Has("--out") && invocation.Option("--out")->empty()) status = Status_Usage("--out: a file name");
    // A backup of a dongle guessed among several would be a backup of the wrong one.
    Chosen chosen;
    if (status.ok()) status = Session_Select(invocation, Access::kChange, &chosen);
    DongleState state;
    if (status.ok()) status = DongleState_Read(chosen, true, &state);
    if (!status.ok()) return status;
    std::string document = BackupDocument(state);
    if (const std::string* path = invocation.Option("--out")) {
        // The areas' contents are secrets: the file is the user's alone.
        status = OutFile_Write(*path, reinterpret_cast<const std::uint8_t*>(document.data()), document.size(),
                               FileSecrecy::kSecret);
        // Comes before the status is looked at, so that the text with the areas' contents is
        // cleared when writing the file failed too.
        Wipe(document.data(), document.size());
        if (!status.ok()) return status;
        return Output_Done(invocation, "backup of " + Session_Name(chosen) + " written to " + *path + "\n",
                           Json::Object().Set("serial", Json::Integer(state.serial)).Set("file", Json::String(*path)));
    }
    // Nothing else is printed on this path, so standard output holds just the JSON and can be
    // redirected into a file that restore accepts.
    if (std::fwrite(document.data(), 1, document.size(), stdout) != document.size()) {
        status = Status_Io("cannot write standard output");
    }
    Wipe(document.data(), document.size());
    return status;
}

// Works in stages: read and check the document, read the dongle's state, check that both areas
// fit, ask, write, then report. Nothing is written before the question has been answered, and the
// key pairs are only compared.
Status Command_Restore(const Invocation& invocation) {
    Status status = Args_OnlyOptions(invocation, {VORN_CLI_CONFIRM_OPTIONS}, 1);
    if (status.ok()) status = Args_OperandCount(invocation, 1, 1, 1);
    if (!status.ok()) return status;
    const std::string& name = invocation.words[1];
    // The operand is handed on as if it were --in, to reuse Input_Read with its size limits. The
    // new Invocation carries none of the user's own options.
    Invocation source;
    source.options.emplace_back("--in", name);
    InputRules rules{"the backup", 1, kMaxBackupBytes};
    rules.trust = FileTrust::kOwn;
    Bytes text;
    Backup backup;
    status = Input_Read(source, rules, &text);
    if (status.ok()) status = ParseBackup(name, text, &backup);
    Chosen chosen;
    if (status.ok()) status = Session_Select(invocation, Access::kChange, &chosen);
    DongleState state;
    if (status.ok()) status = DongleState_Read(chosen, true, &state);
    if (!status.ok()) return status;

    // Checks first: every area must fit before one is written.
    bool changes = false;
    for (int i = 0; i < 2; ++i) {
        if (!backup.areaGiven[i]) continue;
        // A smaller backup is accepted: 100 bytes onto an area of 512 replace bytes 0 to 99 and
        // leave 100 to 511 as they are.
        if (backup.areas[i].size() > state.areas[i].size) {
            return Status_Usage(name + ": data area " + std::to_string(i + 1) + " holds " +
                                std::to_string(backup.areas[i].size()) + " bytes, more than the " +
                                std::to_string(state.areas[i].size) + " of " + Session_Name(chosen) + " (nothing was written)");
        }
        // This form of std::equal takes its length from the backup alone, so it relies on the size
        // check above and on the state holding all bytes of the area. The comparison covers the
        // backup's length, not the rest of the area.
        changes = changes || !std::equal(backup.areas[i].begin(), backup.areas[i].end(), state.areas[i].data.begin());
    }
    // When the dongle already holds the backup's bytes there is nothing to lose, so no question is
    // asked; the report is still made.
    if (changes) {
        status = Terminal_Confirm(invocation, "the data areas of " + Session_Name(chosen) + " will be overwritten with the backup of dongle " +
                                                  std::to_string(backup.serial));
        if (!status.ok()) return status;
    }
    // Filled side by side with report, so that the JSON and the text list the same items in the
    // same order.
    Json items = Json::Array();
    std::string report;
    for (int i = 0; i < 2; ++i) {
        if (!backup.areaGiven[i]) continue;
        const std::string area = "data area " + std::to_string(i + 1);
        std::string result = "unchanged (holds the backup's bytes)";
        if (!std::equal(backup.areas[i].begin(), backup.areas[i].end(), state.areas[i].data.begin()) &&
            !backup.areas[i].empty()) {
            // The area goes out in one call from offset 0, unlike the chunks of vorn area write,
            // so a failure cannot tell how far it got; hence the advice to compare.
            const int code = vorn_dev_area_write(chosen.dev, i + 1, 0, backup.areas[i].data(), backup.areas[i].size());
            if (code != 0) {
                return Session_ChangeFailed(chosen, code, "restoring " + area, i == 0 ? "nothing was written" : "data area 1 was restored",
                                            "compare with vorn backup");
            }
            result = "restored (" + std::to_string(backup.areas[i].size()) + " bytes)";
        }
        items.Push(Json::Object().Set("item", Json::String(area)).Set("result", Json::String(result)));
        report += "  " + area + ": " + result + "\n";
    }
    // Nothing is sent to the dongle here. A key that differs is a line in the report, not a failed
    // status, since the private half is not in the backup and cannot be put back.
    for (int i = 0; i < 3; ++i) {
        const std::string pair = "key pair " + std::to_string(i + 1);
        const std::string& wanted = backup.fingerprints[i];
        const std::string& held = state.keyPairs[i].fingerprint;
        std::string result;
        if (wanted.empty()) result = "the backup's was empty; left as it is";
        else if (wanted == held) result = "holds the backup's key";
        else result = "not restored: a backup holds only the public key (" + wanted + ")";
        items.Push(Json::Object().Set("item", Json::String(pair)).Set("result", Json::String(result)));
        report += "  " + pair + ": " + result + "\n";
    }
    // The two serials may differ: "serial" is the dongle written to, "from" the one the backup
    // names, or 0 if it names none.
    return Output_Done(invocation, "restored onto " + Session_Name(chosen) + " from " + name + ":\n" + report,
                       Json::Object()
                           .Set("serial", Json::Integer(state.serial))
                           .Set("from", Json::Integer(backup.serial))
                           .Set("items", std::move(items)));
}

} // namespace vorn::cli
