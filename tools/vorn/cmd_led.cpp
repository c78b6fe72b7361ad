// vorn led blink [ARG], vorn led off.
#include "cli_output.h"
#include "cli_session.h"
#include "commands.h"

namespace vorn::cli {

Status Command_Led(const Invocation& invocation) {
    Status status = Command_Subcommand(invocation, {"blink", "off"});
    if (!status.ok()) return status;
    const bool blink = invocation.words[1] == "blink";
    status = Args_OnlyOptions(invocation, {}, 2);
    if (status.ok()) status = Args_OperandCount(invocation, 2, 0, blink ? 1 : 0);
    if (!status.ok()) return status;
    std::int64_t parameter = VORN_LED_BLINK_DEFAULT;
    if (blink && invocation.words.size() > 2 && !Number_Parse(invocation.words[2], 0, 255, &parameter)) {
        return Status_Usage("vorn led blink: the blink parameter is a number from 0 to 255");
    }

    Chosen chosen;
    status = Session_Select(invocation, Access::kChange, &chosen);
    if (!status.ok()) return status;
    if (blink ? vorn_led_blink(chosen.dongle, static_cast<std::int32_t>(parameter)) != 1 : vorn_led_off(chosen.dongle) != 1) {
        return Session_Failed(chosen, blink ? "blinking the LED" : "switching the LED off");
    }
    Json record = Json::Object().Set("led", Json::String(blink ? "blink" : "off"));
    if (blink) record.Set("parameter", Json::Integer(parameter));
    return Output_TextOr(invocation, blink ? "LED blinking (parameter " + std::to_string(parameter) + ")\n" : "LED off\n",
                         record);
}

} // namespace vorn::cli
