// vorn wipe: zeros in both data areas and every key pair erased, where the
// dongle lets it (a locked area or key pair refuses); reports what could not
// be wiped. The HMAC, TDES and TEA keys are left: the dongle has no empty
// state for them.
#include <algorithm>

#include "cli_output.h"
#include "cli_terminal.h"
#include "commands.h"
#include "dongle_state.h"

namespace vorn::cli {

// The state read at the start decides what needs wiping. Each area and key pair then gets one line
// of result, and a locked one is noted and passed over rather than ending the run.
Status Command_Wipe(const Invocation& invocation) {
    Status status = Args_OnlyOptions(invocation, {VORN_CLI_CONFIRM_OPTIONS}, 1);
    if (status.ok()) status = Args_OperandCount(invocation, 1, 0, 0);
    Chosen chosen;
    if (status.ok()) status = Session_Select(invocation, Access::kChange, &chosen);
    DongleState state;
    // Read before the question is asked, so a dongle that cannot be read fails while nothing has
    // been changed.
    if (status.ok()) status = DongleState_Read(chosen, true, &state);
    if (status.ok()) {
        status = Terminal_Confirm(invocation, "both data areas and every key pair of " + Session_Name(chosen) + " will be erased");
    }
    if (!status.ok()) return status;

    Json items = Json::Array();
    std::string report;
    bool refused = false;
    // Adds each result to the JSON and the text together, so both list the same items in the same
    // order.
    auto note = [&](const std::string& item, const std::string& result) {
        items.Push(Json::Object().Set("item", Json::String(item)).Set("result", Json::String(result)));
        report += "  " + item + ": " + result + "\n";
    };
    for (const AreaState& area : state.areas) {
        const std::string name = "data area " + std::to_string(area.number);
        // A blank area is not written at all, so it is reported as already zero even if it is
        // locked.
        if (area.blank) {
            note(name, "already zero");
            continue;
        }
        // As long as the area itself and written from offset 0, so no old byte is left beyond the
        // zeros.
        const Bytes zeros(area.size, 0);
        const int code = vorn_dev_area_write(chosen.dev, area.number, 0, zeros.data(), zeros.size());
        if (code == VORN_ERR_LOCKED) {
            note(name, "not wiped: locked");
            refused = true;
        } else if (code != 0) {
            // Any error other than a lock ends the command here. What was wiped before stays wiped
            // and the report so far is not printed, hence the advice to run status.
            return Session_ChangeFailed(chosen, code, "wiping " + name, "it is as it was", "run vorn status to see what is left");
        } else {
            note(name, "zeroed");
        }
    }
    for (const KeyPairState& pair : state.keyPairs) {
        const std::string name = "key pair " + std::to_string(pair.number);
        if (!pair.holdsKey) {
            note(name, "already empty");
            continue;
        }
        // Pairs are erased one by one, and a lock on one does not keep the next from being tried.
        const int code = vorn_dev_rsa_erase(chosen.dev, pair.number);
        if (code == VORN_ERR_LOCKED) {
            note(name, "not erased: locked");
            refused = true;
        } else if (code != 0) {
            return Session_ChangeFailed(chosen, code, "erasing " + name, "it is as it was", "run vorn status to see what is left");
        } else {
            note(name, "erased");
        }
    }
    const std::string head = Session_Name(chosen) + (refused ? ": wiped where it was not locked\n" : ": wiped\n");
    // This empties items, so note must not be called after it.
    const Json record = Json::Object().Set("serial", Json::Integer(state.serial)).Set("items", std::move(items));
    if (!refused) return Output_Done(invocation, head + report, record);
    // The report goes out before the failure is returned, because the message below points back to
    // it. If the output itself fails, that error is returned instead.
    Status report_status = Output_TextOr(invocation, head + report, record);
    if (!report_status.ok()) return report_status;
    Status failed;
    // A partly refused wipe ends with its own exit code, so a script can tell it from a complete
    // one without reading the report.
    failed.exitCode = kExitRefused;
    failed.message = "some of " + Session_Name(chosen) + " is locked and was not wiped (see above)";
    return failed;
}

} // namespace vorn::cli
