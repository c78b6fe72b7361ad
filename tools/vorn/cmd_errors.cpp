// vorn errors [CODE]: every API code (or one) with its meaning, the internal
// codes behind it and the exit status it gives. Needs no dongle.
#include <limits>

#include "cli_output.h"
#include "commands.h"

namespace vorn::cli {

namespace {

// An API code with no internal codes behind it gets an empty "internal" array, so readers of the
// JSON find the field in each record.
Json CodeRecord(const ApiCodeInfo& info) {
    Json internal = Json::Array();
    for (const InternalCode& code : info.internal) {
        internal.Push(Json::Object()
                          .Set("kind", Json::Integer(code.kind))
                          .Set("code", Json::Integer(code.code))
                          .Set("name", Json::String(code.name))
                          .Set("meaning", Json::String(code.meaning)));
    }
    return Json::Object()
        .Set("apiCode", Json::Integer(info.apiCode))
        .Set("meaning", Json::String(info.meaning))
        .Set("exitCode", Json::Integer(info.exitCode))
        .Set("internal", std::move(internal));
}

// With apiCode 7, meaning "m", exitCode 2 and one internal code n meaning k, the text is "7: m
// (exit 2)" and below it, indented, "n: k".
std::string CodeText(const ApiCodeInfo& info) {
    std::string text = std::to_string(info.apiCode) + ": " + info.meaning + " (exit " + std::to_string(info.exitCode) + ")\n";
    for (const InternalCode& code : info.internal) text += "    " + code.name + ": " + code.meaning + "\n";
    return text;
}

} // namespace

Status Command_Errors(const Invocation& invocation) {
    Status status = Args_OnlyOptions(invocation, {}, 1);
    if (status.ok()) status = Args_OperandCount(invocation, 1, 0, 1);
    if (!status.ok()) return status;
    std::vector<int> codes = ApiCode_All();
    if (invocation.words.size() > 1) {
        std::int64_t wanted = 0;
        // The limits are those of int, so the cast to int below loses nothing.
        bool known = Number_Parse(invocation.words[1], std::numeric_limits<int>::min(), std::numeric_limits<int>::max(),
                                  &wanted);
        bool listed = false;
        for (int code : codes) listed = listed || code == wanted;
        // Both tests are needed: a word that is no number is refused whatever wanted holds, and a
        // number is refused unless ApiCode_All lists it.
        if (!known || !listed) return Status_Usage("'" + invocation.words[1] + "' is not an API code (see vorn errors)");
        // From here one code and the full list take the same path through the loop below.
        codes = {static_cast<int>(wanted)};
    }
    Json list = Json::Array();
    std::string text;
    for (int code : codes) {
        const ApiCodeInfo info = ApiCode_Describe(code);
        list.Push(CodeRecord(info));
        text += CodeText(info);
    }
    return Output_TextOr(invocation, text, Json::Object().Set("codes", std::move(list)));
}

} // namespace vorn::cli
