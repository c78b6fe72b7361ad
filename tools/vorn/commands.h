// The command groups of vorn. Each checks its arguments and reads its input
// completely before it addresses a dongle.
#pragma once

#include "cli_args.h"
#include "cli_errors.h"

namespace vorn::cli {

Status Command_List(const Invocation& invocation);
Status Command_Info(const Invocation& invocation);
Status Command_Led(const Invocation& invocation);
Status Command_Timer(const Invocation& invocation);
Status Command_Area(const Invocation& invocation);
Status Command_Tea(const Invocation& invocation);
Status Command_Hmac(const Invocation& invocation);
Status Command_Tdes(const Invocation& invocation);
Status Command_Rsa(const Invocation& invocation);
Status Command_Errors(const Invocation& invocation);
Status Command_Status(const Invocation& invocation);
Status Command_Provision(const Invocation& invocation);
Status Command_Backup(const Invocation& invocation);
Status Command_Restore(const Invocation& invocation);
Status Command_Wipe(const Invocation& invocation);


// Usage status unless words[1] is one of the group's subcommands.
Status Command_Subcommand(const Invocation& invocation, std::initializer_list<std::string_view> names);

// Runs the command line (arguments in UTF-8) and returns the exit status;
// called by the platform's entry (entry.cpp, entry_windows.cpp).
int Main(int argc, const char* const* argv);

} // namespace vorn::cli
