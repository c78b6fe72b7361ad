// vorn: the dongle API on the command line. Parses the line, runs one
// command, prints its output or its failure, and exits with the status of the
// failure class.
#include <vorn/vorn.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "cli_args.h"
#include "cli_help.h"
#include "cli_output.h"
#include "cli_session.h"
#include "commands.h"

namespace vorn::cli {

namespace {

struct CommandEntry {
    const char* name;
    Status (*run)(const Invocation&);
};

// Run compares these names with the first word exactly. "help" is missing here because Run answers
// it before it searches the table.
constexpr CommandEntry kCommands[] = {
    {"list", Command_List}, {"info", Command_Info}, {"led", Command_Led},   {"timer", Command_Timer},
    {"area", Command_Area}, {"tea", Command_Tea},   {"hmac", Command_Hmac}, {"tdes", Command_Tdes},
    {"rsa", Command_Rsa},   {"errors", Command_Errors},
    {"status", Command_Status}, {"provision", Command_Provision}, {"backup", Command_Backup},
    {"restore", Command_Restore}, {"wipe", Command_Wipe},
};

Status PrintHelp(const std::string& group) {
    // An empty group asks for the overview; a null text means that the group has no help, which is
    // reported like an unknown command.
    const char* text = group.empty() ? Help_Overview() : Help_Group(group);
    if (text == nullptr) return Status_Usage("unknown command '" + group + "' (see vorn --help)");
    std::fputs(text, stdout);
    return Status_Ok();
}

Status PrintVersion(const Invocation& invocation) {
    const std::string text = std::string("vorn ") + VORN_VERSION_STRING + " (libvorn " + vorn_version() + ")\n";
    return Output_TextOr(invocation, text,
                         Json::Object()
                             .Set("vorn", Json::String(VORN_VERSION_STRING))
                             .Set("libvorn", Json::String(vorn_version())));
}

// The order decides which request wins: --version comes before everything else, and --help before
// the command, so "vorn led --help" prints help and never runs led. Commands are called with at
// least one word, which Command_Subcommand relies on.
Status Run(const Invocation& invocation) {
    if (invocation.version) return PrintVersion(invocation);
    if (invocation.words.empty()) {
        if (invocation.help) return PrintHelp("");
        return Status_Usage("no command given (see vorn --help)");
    }
    const std::string& group = invocation.words[0];
    if (group == "help") return PrintHelp(invocation.words.size() > 1 ? invocation.words[1] : "");
    if (invocation.help) return PrintHelp(group);
    for (const CommandEntry& command : kCommands) {
        if (group == command.name) return command.run(invocation);
    }
    return Status_Usage("unknown command '" + group + "' (see vorn --help)");
}

} // namespace

// Succeeds as soon as the second word matches one of names. The list built along the way is
// complete only when nothing matched, which is when the messages use it.
Status Command_Subcommand(const Invocation& invocation, std::initializer_list<std::string_view> names) {
    std::string list;
    for (std::string_view name : names) {
        if (invocation.words.size() > 1 && invocation.words[1] == name) return Status_Ok();
        list += (list.empty() ? "" : ", ") + std::string(name);
    }
    const std::string& group = invocation.words[0];
    if (invocation.words.size() < 2) return Status_Usage("vorn " + group + " needs one of: " + list);
    return Status_Usage("vorn " + group + ": unknown subcommand '" + invocation.words[1] + "' (one of: " + list + ")");
}

int Main(int argc, const char* const* argv) {
    Invocation invocation;
    Status status = Args_Parse(argc, argv, &invocation);
    // Runs even when parsing failed, as does Session_End below, and Output_Failure then works with
    // whatever Args_Parse had filled in.
    Session_Configure(invocation);
    if (status.ok()) status = Run(invocation);
    Session_End();
    // Output is buffered, so a full disk or closed pipe may show up only at the flush; ferror also
    // catches a write that failed earlier. It is checked only after success, so that a command's
    // own failure keeps its message and exit code.
    if (status.ok() && (std::fflush(stdout) != 0 || std::ferror(stdout))) {
        status = Status_Io(std::string("cannot write standard output: ") + std::strerror(errno));
    }
    if (!status.ok()) Output_Failure(invocation, status);
    return status.exitCode;
}

} // namespace vorn::cli
