// vorn provision MANIFEST [--dry-run]: brings every attached dongle (or the
// one --dongle names) to what the manifest says. Per dongle: everything is
// read and checked first, and nothing is written when a check fails; then
// key pairs, keys and areas are written; locks come last, so that a dongle a
// step failed on is never locked half done. What a dongle already holds is
// left alone, so a second run changes nothing.
#include <algorithm>
#include <cstring>

#include "cli_output.h"
#include "cli_terminal.h"
#include "commands.h"
#include "digest.h"
#include "dongle_state.h"
#include "manifest.h"
#include "out_file.h"
#include "tdes_check.h"

namespace vorn::cli {

namespace {

// The text whose HMAC shows whether the dongle holds the manifest's key.
constexpr char kHmacProbe[] = "vorn provision: does this dongle hold the key?";
// The room offered to vorn_dev_rsa_public_blob, both when PlanKeyPair compares a key and when
// WritePublicPem exports one.
constexpr std::size_t kPublicBlobCapacity = 244;
// The block whose TDES encryption (initial value zero) shows whether the
// dongle holds the manifest's TDES key.
constexpr std::uint8_t kTdesProbe[VORN_TDES_BLOCK_BYTES] = {'v', 'o', 'r', 'n', 'p', 'r', 'o', 'b'};

// What Plan decides about a step before anything is applied; Outcome below tells what came of it.
// A single kConflict keeps Command_Provision from applying any step on that dongle, including
// those marked kWrite.
enum class Action {
    kNone,     // holds it already
    kWrite,    // will be written
    kConflict, // cannot be written as the manifest says (nothing is written on the dongle)
};

// kResent: a key pair lock sent again over a key pair that was left as it
// was; the dongle cannot show whether it was locked already.
enum class Outcome { kPlanned, kUnchanged, kDone, kResent, kFailed, kNotDone, kConflict };

// These words go into both the text report and the "result" field of the JSON record. The switch
// has no default, so a compiler that checks enum switches can point out a new outcome left without
// a name.
const char* OutcomeName(Outcome outcome) {
    switch (outcome) {
    case Outcome::kPlanned: return "planned";
    case Outcome::kUnchanged: return "unchanged";
    case Outcome::kDone: return "done";
    case Outcome::kResent: return "sent again";
    case Outcome::kFailed: return "failed";
    case Outcome::kNotDone: return "not done";
    case Outcome::kConflict: return "conflict";
    }
    return "?";
}

// One step on one dongle.
struct Step {
    // The two keys have no number of their own and carry 0. The lock kinds are separate steps, so
    // that they can stand behind all writes in the list.
    enum class Kind { kKeyPair, kHmacKey, kTdesKey, kArea, kAreaLock, kKeyPairLock } kind = Kind::kArea;
    int number = 0;       // area or key pair
    Action action = Action::kNone;
    std::string what;     // "key pair 1: generate"
    // More than display text: Plan recognises a locked area by comparing this with "locked", so
    // that wording in PlanArea and the comparisons in Plan must change together.
    std::string note;     // why (unchanged, conflict) or what happened
    Outcome outcome = Outcome::kPlanned;
    // This and keyPair point into the Manifest, which must outlive the steps and keep its lists
    // unchanged. Each is set for its own kind of step alone; lock steps leave both null and work
    // from number.
    const AreaItem* area = nullptr;
    const KeyPairItem* keyPair = nullptr;
    // Filled by PlanArea and written by Apply, so the bytes sent are the very ones that were
    // compared with the dongle.
    Bytes areaBytes;
    // Set by ApplyAll when the step fails. StepRecord takes the API code from it and
    // Command_Provision the exit status.
    Status failure;
};

struct DonglePlan {
    Attached attached;
    std::vector<Step> steps;
    Status failure; // a check that could not be made
};

// The action is left at kNone, which ApplyAll skips, so a planner has to set it for the step to
// have an effect.
Step MakeStep(Step::Kind kind, int number) {
    Step step;
    step.kind = kind;
    step.number = number;
    return step;
}

std::string AreaName(int number) { return "data area " + std::to_string(number); }
std::string KeyPairName(int number) { return "key pair " + std::to_string(number); }

// Compares the keys by their effect: the probe is hashed here with the manifest's key and in the
// dongle with the key it holds, and equal digests count as the same key. The key itself is not
// read back.
Status PlanHmac(const Chosen& chosen, const Manifest& manifest, Step* step) {
    std::uint8_t expected[kSha1Bytes];
    // The length leaves out the string's terminating zero. The dongle is given the same length
    // below; if the two differed, the digests would differ even for the same key.
    HmacSha1(manifest.hmacKey.key.data(), manifest.hmacKey.key.size(), reinterpret_cast<const std::uint8_t*>(kHmacProbe),
             sizeof kHmacProbe - 1, expected);
    std::uint8_t digest[VORN_HMAC_DIGEST_BYTES];
    std::size_t length = sizeof digest;
    const int code = vorn_dev_hmac_sha1(chosen.dev, reinterpret_cast<const std::uint8_t*>(kHmacProbe),
                                        sizeof kHmacProbe - 1, digest, &length);
    // Any error code ends the check of this dongle; it is not taken to mean that the key is
    // missing.
    if (code != 0) return Session_Failed(chosen, code, "checking the HMAC key");
    // The length is compared first, so a short answer counts as another key and the unfilled end
    // of digest is not looked at.
    const bool same = length == sizeof expected && std::memcmp(digest, expected, sizeof expected) == 0;
    step->action = same ? Action::kNone : Action::kWrite;
    step->note = same ? "the dongle holds this key" : "";
    return Status_Ok();
}

// Works as PlanHmac does, with one encrypted block in place of the digest: computed here with the
// manifest's key, and by the dongle with its own.
Status PlanTdes(const Chosen& chosen, const Manifest& manifest, Step* step) {
    std::uint8_t expected[VORN_TDES_BLOCK_BYTES];
    Tdes2_EncryptBlock(manifest.tdesKey.key.data(), kTdesProbe, expected);
    const std::uint8_t zeroIv[VORN_TDES_IV_BYTES] = {};
    // Leaves room for an answer longer than the one-block probe. The comparison below accepts such
    // a length and looks at the first block alone.
    std::uint8_t cipher[2 * VORN_TDES_BLOCK_BYTES];
    std::size_t length = sizeof cipher;
    const int code = vorn_dev_tdes_encrypt(chosen.dev, zeroIv, kTdesProbe, sizeof kTdesProbe, cipher, &length);
    if (code != 0) return Session_Failed(chosen, code, "checking the TDES key");
    // CBC with a zero initial value: the first block is the key's encryption of the probe.
    const bool same = length >= sizeof expected && std::memcmp(cipher, expected, sizeof expected) == 0;
    step->action = same ? Action::kNone : Action::kWrite;
    step->note = same ? "the dongle holds this key" : "";
    return Status_Ok();
}

// The order of the tests decides the result: does the item fit, are the bytes there already, does
// the mode allow other data to be replaced, is the area locked. A conflict is returned as an ok
// status with the action set, so Plan goes on and the report can show each conflict; a failed
// status means that the check itself could not be made.
Status PlanArea(const Chosen& chosen, const AreaItem& item, bool dryRun, Step* step) {
    // The bytes are worked out with the serial number of this dongle, so they are made anew for
    // each one.
    Status status = Manifest_AreaBytes(item, chosen.facts.serial, &step->areaBytes);
    if (!status.ok()) return status;
    std::size_t size = 0;
    if (const int code = vorn_dev_area_size(chosen.dev, item.number, &size); code != 0) {
        return Session_Failed(chosen, code, "reading the size of " + AreaName(item.number));
    }
    const std::size_t length = step->areaBytes.size();
    // The offset is tested first because the subtraction would wrap around for an offset beyond
    // the size. In an area of 100 bytes, 10 bytes at offset 90 fit (10 > 10 is false) and 11 do
    // not; offset 100 is refused even for no bytes.
    if (item.offset >= size || length > size - item.offset) {
        step->action = Action::kConflict;
        step->note = std::to_string(length) + " bytes at offset " + std::to_string(item.offset) + " do not fit its " +
                     std::to_string(size) + " bytes";
        return Status_Ok();
    }
    Bytes current(length);
    std::size_t got = length;
    if (const int code = vorn_dev_area_read(chosen.dev, item.number, item.offset, current.data(), &got); code != 0) {
        return Session_Failed(chosen, code, "reading " + AreaName(item.number));
    }
    // After a short read the end of current would not come from the dongle, yet would be compared
    // and judged blank or not as if it did.
    if (got != length) return Status_Device(AreaName(item.number) + " ended early");
    // Comes before the mode and lock tests, so an area with the right contents is no conflict even
    // when it is locked or not blank. An empty item ends here too, which leaves at least one byte
    // for the write-back below.
    if (current == step->areaBytes) {
        step->action = Action::kNone;
        step->note = "holds these bytes";
        return Status_Ok();
    }
    // Blank means that all bytes are zero, and just in the range this item covers; data elsewhere
    // in the area does not count.
    const bool blank = std::all_of(current.begin(), current.end(), [](std::uint8_t b) { return b == 0; });
    if (item.mode == ItemMode::kIfEmpty && !blank) {
        step->action = Action::kConflict;
        step->note = "holds other data (mode if-empty)";
        return Status_Ok();
    }
    step->action = Action::kWrite;
    // The lock shows itself by a refused write, and a dry run sends none, so here the step is
    // planned as a write with the lock untested.
    if (dryRun) return Status_Ok();
    // A locked area is found now, by writing back one byte it holds, so that
    // nothing else is written on a dongle this step would fail on.
    const int code = vorn_dev_area_write(chosen.dev, item.number, item.offset, current.data(), 1);
    // Refused for the lock, which is a finding about the dongle and not a failed check. Plan looks
    // for this exact note.
    if (code == VORN_ERR_LOCKED) {
        step->action = Action::kConflict;
        step->note = "locked";
        return Status_Ok();
    }
    if (code != 0) return Session_Failed(chosen, code, "checking whether " + AreaName(item.number) + " is locked");
    return Status_Ok();
}

// Decides from the public half alone, the part of the key pair that is read from the dongle.
Status PlanKeyPair(const Chosen& chosen, const KeyPairItem& item, Step* step) {
    std::uint8_t blob[kPublicBlobCapacity];
    std::size_t length = sizeof blob;
    const int code = vorn_dev_rsa_public_blob(chosen.dev, item.number, blob, &length);
    // VORN_ERR_EMPTY is an answer, not a failure: the slot has no key. Other codes leave it
    // unknown whether a key would be lost, so the check ends.
    if (code != 0 && code != VORN_ERR_EMPTY) return Session_Failed(chosen, code, "reading " + KeyPairName(item.number));
    const bool holds = code == 0;
    // There is no expected key to compare with when one is to be generated. What counts is whether
    // the slot holds any key: if-empty then leaves it, and in the other cases a key is generated.
    if (item.generate) {
        step->action = holds && item.mode == ItemMode::kIfEmpty ? Action::kNone : Action::kWrite;
        step->note = step->action == Action::kNone ? "holds a key (mode if-empty)" : holds ? "its key is replaced" : "";
        return Status_Ok();
    }
    // The lengths must agree before memcmp, which would otherwise read past the end of the shorter
    // blob.
    if (holds && length == item.publicBlob.size() && std::memcmp(blob, item.publicBlob.data(), length) == 0) {
        step->action = Action::kNone;
        step->note = "holds this key";
    } else if (holds && item.mode == ItemMode::kIfEmpty) {
        step->action = Action::kConflict;
        step->note = "holds another key (mode if-empty)";
    } else {
        // Reached by an empty slot and by another key that the mode allows to be replaced; the
        // note tells the two apart.
        step->action = Action::kWrite;
        step->note = holds ? "its key is replaced" : "";
    }
    return Status_Ok();
}

// Checks one dongle: every step with its action, nothing written (but the
// lock check of an area that is to be written).
Status Plan(const Chosen& chosen, const Manifest& manifest, bool dryRun, std::vector<Step>* steps) {
    // ApplyAll runs the steps in the order they are pushed here. The loop variable must stay a
    // reference, as the step keeps its address.
    for (const KeyPairItem& item : manifest.keyPairs) {
        Step step = MakeStep(Step::Kind::kKeyPair, item.number);
        step.keyPair = &item;
        step.what = KeyPairName(item.number) + (item.generate ? ": generate" : ": import " + item.importFile);
        Status status = PlanKeyPair(chosen, item, &step);
        // The step whose check failed is not pushed. Those before it stay in the list, and
        // Command_Provision reports them as not done.
        if (!status.ok()) return status;
        steps->push_back(std::move(step));
    }
    if (manifest.hmacKey.present) {
        Step step = MakeStep(Step::Kind::kHmacKey, 0);
        step.what = "HMAC key";
        Status status = PlanHmac(chosen, manifest, &step);
        if (!status.ok()) return status;
        steps->push_back(std::move(step));
    }
    if (manifest.tdesKey.present) {
        Step step = MakeStep(Step::Kind::kTdesKey, 0);
        step.what = "TDES key";
        Status status = PlanTdes(chosen, manifest, &step);
        if (!status.ok()) return status;
        steps->push_back(std::move(step));
    }
    for (const AreaItem& item : manifest.areas) {
        Step step = MakeStep(Step::Kind::kArea, item.number);
        step.area = &item;
        step.what = AreaName(item.number) + " at offset " + std::to_string(item.offset);
        Status status = PlanArea(chosen, item, dryRun, &step);
        if (!status.ok()) return status;
        steps->push_back(std::move(step));
    }
    // Locks last.
    for (const KeyPairItem& item : manifest.keyPairs) {
        if (!item.lock) continue;
        Step step = MakeStep(Step::Kind::kKeyPairLock, item.number);
        step.what = KeyPairName(item.number) + ": lock";
        // Planned as a write in each run, so a dry run of a manifest with a key pair lock says
        // "would be provisioned" even when all else is in place, unless a check fails.
        step.action = Action::kWrite;
        step.note = "the dongle cannot show whether it is locked; locking a locked one changes nothing";
        steps->push_back(std::move(step));
    }
    for (const AreaItem& item : manifest.areas) {
        if (!item.lock) continue;
        Step step = MakeStep(Step::Kind::kAreaLock, item.number);
        step.what = AreaName(item.number) + ": lock";
        step.action = Action::kWrite;
        // The area's own step found it locked when its write-back was refused.
        for (const Step& other : *steps) {
            // Relies on the note still being the plain "locked" of PlanArea, so this must run
            // before the rewording at the end of the function.
            if (other.kind == Step::Kind::kArea && other.number == item.number && other.note == "locked") {
                step.action = Action::kNone;
                step.note = "locked";
            }
        }
        // Still needed after PlanArea, which returns before its write-back when the area already
        // holds its bytes. The byte at offset 0 is read and written back unchanged; a refusal
        // shows that the lock is there and has not to be sent.
        if (!dryRun && step.action == Action::kWrite) {
            Bytes first(1);
            std::size_t got = 1;
            int code = vorn_dev_area_read(chosen.dev, item.number, 0, first.data(), &got);
            // Written back only after a good read; otherwise the byte sent would not be the one
            // the dongle holds.
            if (code == 0) code = vorn_dev_area_write(chosen.dev, item.number, 0, first.data(), 1);
            if (code == VORN_ERR_LOCKED) {
                step.action = Action::kNone;
                step.note = "locked";
            } else if (code != 0) {
                return Session_Failed(chosen, code, "checking whether " + AreaName(item.number) + " is locked");
            }
        }
        steps->push_back(std::move(step));
    }
    // An area that is locked and already holds its bytes is no conflict.
    for (Step& step : *steps) {
        if (step.kind == Step::Kind::kArea && step.note == "locked" && step.action == Action::kConflict) {
            // Replaces the bare word for the reader of the report. The lock steps above have
            // already used it.
            step.note = "locked, and holds other data";
        }
    }
    return Status_Ok();
}

// Hands back the plain API code and leaves the message to ApplyAll. Called for kWrite steps, whose
// area or keyPair pointer Plan has set where the case uses it.
int Apply(const Chosen& chosen, const Manifest& manifest, const Step& step) {
    switch (step.kind) {
    case Step::Kind::kKeyPair:
        if (step.keyPair->generate) return vorn_dev_rsa_generate(chosen.dev, step.number);
        return vorn_dev_rsa_write_blobs(chosen.dev, step.number, step.keyPair->privateBlob.data(),
                                        step.keyPair->privateBlob.size(), step.keyPair->publicBlob.data(),
                                        step.keyPair->publicBlob.size());
    case Step::Kind::kHmacKey:
        return vorn_dev_hmac_write_key(chosen.dev, manifest.hmacKey.key.data(), manifest.hmacKey.key.size());
    case Step::Kind::kTdesKey: return vorn_dev_tdes_write_key(chosen.dev, manifest.tdesKey.key.data());
    case Step::Kind::kArea:
        return vorn_dev_area_write(chosen.dev, step.number, step.area->offset, step.areaBytes.data(), step.areaBytes.size());
    // The last argument 1 sets the lock, here and for the key pair below. The call names the whole
    // area, not the item's range.
    case Step::Kind::kAreaLock: return vorn_dev_area_lock(chosen.dev, step.number, 1);
    case Step::Kind::kKeyPairLock: return vorn_dev_rsa_lock(chosen.dev, step.number, 1);
    }
    return VORN_ERR_ARGUMENT;
}

// Writes the public key PEM a key-pair item asks for.
Status WritePublicPem(const Chosen& chosen, const KeyPairItem& item, std::string* written) {
    // With no file asked for, written stays empty, and the caller takes that to mean there is
    // nothing to report.
    if (item.publicKeyPem.empty()) return Status_Ok();
    std::uint8_t blob[kPublicBlobCapacity];
    std::size_t length = sizeof blob;
    if (const int code = vorn_dev_rsa_public_blob(chosen.dev, item.number, blob, &length); code != 0) {
        return Session_Failed(chosen, code, "reading the public key of " + KeyPairName(item.number));
    }
    std::string pem;
    std::string fingerprint;
    // Unlike the failures of the calls above, a blob that was read but cannot be understood has no
    // API code, so it is reported as a fault of the device.
    if (!PublicKey_Describe(blob, length, &pem, &fingerprint)) return Status_Device("an unusable public key blob");
    *written = Manifest_ForSerial(item.publicKeyPem, chosen.facts.serial);
    return OutFile_Write(*written, reinterpret_cast<const std::uint8_t*>(pem.data()), pem.size(), FileSecrecy::kPublic);
}

// Runs the steps in order; the first failure stops the rest (locks included).
void ApplyAll(const Chosen& chosen, const Manifest& manifest, std::vector<Step>* steps) {
    bool stopped = false;
    for (Step& step : *steps) {
        // Tested before stopped, so a step that had nothing to do says "unchanged" even behind a
        // failure, not "not done".
        if (step.action == Action::kNone) {
            step.outcome = Outcome::kUnchanged;
            continue;
        }
        if (stopped) {
            step.outcome = Outcome::kNotDone;
            continue;
        }
        const int code = Apply(chosen, manifest, step);
        if (code != 0) {
            step.outcome = Outcome::kFailed;
            step.failure = Session_Failed(chosen, code, step.what);
            // The planning note, such as "its key is replaced", gives way to what went wrong, as
            // the replacement may not have happened.
            step.note = step.failure.message + ": " + vorn_strerror(code);
            stopped = true;
            continue;
        }
        step.outcome = Outcome::kDone;
        // If key pair 2 was left as it was, its lock becomes "sent again"; if the pair was written
        // in this run, the lock is "done". Command_Provision counts just kDone as a change, so
        // repeating a finished run is not reported as provisioning the dongle anew.
        if (step.kind == Step::Kind::kKeyPairLock) {
            for (const Step& pair : *steps) {
                if (pair.kind == Step::Kind::kKeyPair && pair.number == step.number && pair.outcome == Outcome::kUnchanged) {
                    step.outcome = Outcome::kResent;
                }
            }
        }
    }
}

// "action" is what the check decided and "result" what became of it: a step planned as "write" can
// end as "done", "failed" or "not done".
Json StepRecord(const Step& step) {
    Json record = Json::Object()
                      .Set("item", Json::String(step.what))
                      .Set("action", Json::String(step.action == Action::kNone     ? "none"
                                                  : step.action == Action::kWrite ? "write"
                                                                                   : "conflict"))
                      .Set("result", Json::String(OutcomeName(step.outcome)));
    if (!step.note.empty()) record.Set("note", Json::String(step.note));
    // Steps that did not fail keep the Status they were made with, so the field depends on its
    // flag and not on the code's value.
    if (step.failure.hasApiCode) record.Set("apiCode", Json::Integer(step.failure.apiCode));
    return record;
}

std::string StepText(const Step& step) {
    std::string text = "  " + step.what + ": " + OutcomeName(step.outcome);
    // kPlanned is left over in a dry run without conflicts alone, since the other paths give each
    // step an outcome of its own. That is why two wordings are enough here.
    if (step.outcome == Outcome::kPlanned) text = "  " + step.what + ": " + (step.action == Action::kWrite ? "would write" : "nothing to do");
    if (!step.note.empty()) text += " (" + step.note + ")";
    return text + "\n";
}

} // namespace

// Dongles are handled one after the other, each with its own check, verdict and steps; a failure
// on one does not keep the next from being provisioned. The manifest is read before any dongle is
// looked for, so a bad one ends the command early.
Status Command_Provision(const Invocation& invocation) {
    Status status = Args_OnlyOptions(invocation, {"--dry-run", VORN_CLI_CONFIRM_OPTIONS}, 1);
    if (status.ok()) status = Args_OperandCount(invocation, 1, 1, 1);
    if (!status.ok()) return status;
    const bool dryRun = invocation.Has("--dry-run");
    Manifest manifest;
    status = Manifest_Read(invocation.words[1], &manifest);
    std::vector<Attached> targets;
    if (status.ok()) status = Dongles_Targets(invocation, &targets);
    if (!status.ok()) return status;
    // Asked once for all dongles together, before the first is opened. A dry run changes nothing
    // and does not ask.
    if (!dryRun) {
        std::string serials;
        // Serials 11 and 12 give "2 dongles (11, 12) will be provisioned from" and the manifest's
        // path.
        for (const Attached& a : targets) serials += (serials.empty() ? "" : ", ") + std::to_string(a.serial);
        status = Terminal_Confirm(invocation, std::to_string(targets.size()) + (targets.size() == 1 ? " dongle (" : " dongles (") +
                                                  serials + ") will be provisioned from " + manifest.path);
        if (!status.ok()) return status;
    }

    Json dongles = Json::Array();
    std::string text;
    int exitCode = kExitOk;
    for (const Attached& attached : targets) {
        Chosen chosen;
        std::vector<Step> steps;
        Status checked = Session_Open(attached, &chosen);
        // When the dongle could not be opened there is no plan, and its entry in the report has no
        // steps.
        if (checked.ok()) checked = Plan(chosen, manifest, dryRun, &steps);
        const bool conflict = std::any_of(steps.begin(), steps.end(), [](const Step& s) { return s.action == Action::kConflict; });
        std::string verdict;
        std::vector<std::string> pemFiles;
        // Looked at before conflict: after an unfinished check the list may hold a conflict too,
        // but it is not the whole picture.
        if (!checked.ok()) {
            verdict = "not provisioned: " + checked.message + " (nothing was written)";
            // The highest status of all dongles is kept, so their order does not matter: 0, 4 and
            // 2 give 4, and a later success cannot hide an earlier failure.
            exitCode = std::max(exitCode, checked.exitCode);
            for (Step& step : steps) step.outcome = Outcome::kNotDone;
        } else if (conflict) {
            verdict = "not provisioned: a check failed (nothing was written)";
            exitCode = std::max(exitCode, kExitRefused);
            // Steps without a conflict are shown as not done, also those that had nothing to do,
            // because no step was run.
            for (Step& step : steps) step.outcome = step.action == Action::kConflict ? Outcome::kConflict : Outcome::kNotDone;
        } else if (dryRun) {
            const bool any = std::any_of(steps.begin(), steps.end(), [](const Step& s) { return s.action == Action::kWrite; });
            verdict = any ? "would be provisioned (dry run: nothing was sent)" : "already provisioned: nothing to change";
        } else {
            ApplyAll(chosen, manifest, &steps);
            // There is at most one, as ApplyAll stops sending after the first failure.
            const auto failed = std::find_if(steps.begin(), steps.end(), [](const Step& s) { return s.outcome == Outcome::kFailed; });
            const bool changed = std::any_of(steps.begin(), steps.end(), [](const Step& s) { return s.outcome == Outcome::kDone; });
            const bool resent = std::any_of(steps.begin(), steps.end(), [](const Step& s) { return s.outcome == Outcome::kResent; });
            if (failed != steps.end()) {
                verdict = "provisioning failed at " + failed->what + "; the steps before it were done, none after it";
                exitCode = std::max(exitCode, failed->failure.exitCode);
            } else {
                verdict = changed  ? "provisioned"
                          : resent ? "already provisioned: nothing changed but key pair locks sent again"
                                   : "already provisioned: nothing changed";
                // Done after the steps, so that the file of a key generated just now holds the new
                // key. Pairs that were left unchanged are exported as well, which lets a second
                // run write a file again that has been lost.
                for (const KeyPairItem& item : manifest.keyPairs) {
                    std::string file;
                    Status pem = WritePublicPem(chosen, item, &file);
                    if (!pem.ok()) {
                        // The dongle itself is finished at this point. Its steps stay "done"; the
                        // missing file is added to the verdict and the exit status.
                        verdict += "; " + pem.message;
                        exitCode = std::max(exitCode, pem.exitCode);
                    } else if (!file.empty()) {
                        pemFiles.push_back(file);
                    }
                }
            }
        }
        Json items = Json::Array();
        text += Session_Name(attached) + " (" + attached.path + "): " + verdict + "\n";
        for (const Step& step : steps) {
            items.Push(StepRecord(step));
            text += StepText(step);
        }
        Json files = Json::Array();
        for (const std::string& file : pemFiles) {
            files.Push(Json::String(file));
            text += "  public key written to " + file + "\n";
        }
        dongles.Push(Json::Object()
                         .Set("serial", Json::Integer(attached.serial))
                         .Set("path", Json::String(attached.path))
                         .Set("result", Json::String(verdict))
                         .Set("items", std::move(items))
                         .Set("publicKeyFiles", std::move(files)));
    }
    const Json record = Json::Object()
                            .Set("manifest", Json::String(manifest.path))
                            .Set("dryRun", Json::Bool(dryRun))
                            .Set("dongles", std::move(dongles));
    if (exitCode == kExitOk) return dryRun ? Output_TextOr(invocation, text, record) : Output_Done(invocation, text, record);
    // The report goes out also when a dongle failed; the exit status says so.
    Status report = Output_TextOr(invocation, text, record);
    // A report that could not be written takes precedence, as the message below would refer to one
    // the user does not have.
    if (!report.ok()) return report;
    Status failed;
    failed.exitCode = exitCode;
    failed.message = "provisioning did not complete on every dongle (see the report above)";
    return failed;
}

} // namespace vorn::cli
