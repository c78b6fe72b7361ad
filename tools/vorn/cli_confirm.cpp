// The confirmation before a change that cannot be undone, over the
// platform's terminal (cli_terminal.h).
#include <cstdio>

#include "cli_terminal.h"

namespace vorn::cli {

namespace {

constexpr std::size_t kAnswerLimit = 64;

} // namespace

Status Terminal_Confirm(const Invocation& invocation, const std::string& change) {
    // Checked before the terminal, so a script that gives either option gets no question and needs
    // no terminal.
    if (invocation.Has("--force") || invocation.Has("--yes")) return Status_Ok();
    if (!Terminal_InputIsTerminal()) {
        return Status_Usage(change + " without a question: vorn asks on a terminal only; give --force (or --yes) "
                                     "to go ahead (nothing was sent)");
    }
    std::fprintf(stderr, "%s; continue? [y/N] ", change.c_str());
    std::fflush(stderr);
    Bytes answer;
    bool tooLong = false;
    Status status = Terminal_ReadLine(kAnswerLimit, &answer, &tooLong);
    if (!status.ok()) return status;
    const std::string text(answer.begin(), answer.end());
    // Only these exact spellings agree; an empty line, "yEs" or an overlong line counts as no.
    if (!tooLong && (text == "y" || text == "Y" || text == "yes" || text == "YES" || text == "Yes")) {
        return Status_Ok();
    }
    // Keeps the subject of the sentence: "area 1 will be locked" becomes "area 1". Without " will
    // " find returns npos and substr keeps the whole text.
    return Status_Declined("not confirmed: " + change.substr(0, change.find(" will ")) + " left as it is (nothing was sent)");
}

} // namespace vorn::cli
