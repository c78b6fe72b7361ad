// vorn led blink [ARG], vorn led off.
#include "cli_output.h"
#include "cli_session.h"
#include "commands.h"

namespace vorn::cli {

namespace {
// The blink parameter the demonstration program uses.
constexpr std::int64_t kBlinkDefault = 5;
} // namespace

Status Command_Led(const Invocation& invocation) {
    Status status = Command_Subcommand(invocation, {"blink", "off"});
    if (!status.ok()) return status;
    // words[1] may be read now that Command_Subcommand has accepted it.
    const bool blink = invocation.words[1] == "blink";
    status = Args_OnlyOptions(invocation, {}, 2);
    // "vorn led blink" takes no operand or one, "vorn led off" takes none.
    if (status.ok()) status = Args_OperandCount(invocation, 2, 0, blink ? 1 : 0);
    if (!status.ok()) return status;
    std::int64_t parameter = kBlinkDefault;
    // Checked before a dongle is chosen. The range also makes the later cast to int lossless.
    // "vorn led blink 9" gives 9; without the operand the default 5 stays.
    if (blink && invocation.words.size() > 2 && !Number_Parse(invocation.words[2], 0, 255, &parameter)) {
        return Status_Usage("vorn led blink: the blink parameter is a number from 0 to 255");
    }

    Chosen chosen;
    status = Session_Select(invocation, Access::kChange, &chosen);
    if (!status.ok()) return status;
    const int code = blink ? vorn_dev_led_blink(chosen.dev, static_cast<int>(parameter)) : vorn_dev_led_off(chosen.dev);
    if (code != 0) return Session_Failed(chosen, code, blink ? "blinking the LED" : "switching the LED off");
    Json record = Json::Object().Set("led", Json::String(blink ? "blink" : "off"));
    // The record of "off" has no parameter, as none was sent.
    if (blink) record.Set("parameter", Json::Integer(parameter));
    return Output_Done(invocation, blink ? "LED blinking (parameter " + std::to_string(parameter) + ")\n" : "LED off\n",
                         record);
}

} // namespace vorn::cli
