// The terminal of an administrator: a confirmation before a change that
// cannot be undone, and secrets typed without echo. Without a terminal on
// standard input nothing is asked: a change then needs --force (or --yes).
// The terminal itself has one form per platform (cli_terminal.cpp: POSIX
// termios and signals; cli_terminal_windows.cpp: the console).
#pragma once

#include <cstddef>
#include <string>

#include "cli_args.h"
#include "cli_errors.h"
#include "secret_bytes.h"

namespace vorn::cli {

#define VORN_CLI_CONFIRM_OPTIONS "--force", "--yes"

// change: "key pair 1 of dongle 2013508243 will be replaced". Ok with --force
// or --yes; else on a terminal asks "...; continue? [y/N]" and is ok for y or
// yes; a declined status (exit 7) for any other answer or the end of input,
// a usage status without a terminal (nothing was sent either way).
Status Terminal_Confirm(const Invocation& invocation, const std::string& change);

// One line from the terminal on standard input, with echo off while it is
// typed; the line end is not part of it. At most limit bytes.
Status Terminal_ReadSecretLine(const std::string& prompt, std::size_t limit, Bytes* out);

// Whether standard input is a terminal (a console on Windows).
bool Terminal_InputIsTerminal();

// One line of standard input, echo as it is; the line end is not part of
// it. At most limit bytes are kept, *tooLong says whether more came.
Status Terminal_ReadLine(std::size_t limit, Bytes* out, bool* tooLong);

// What ends the input typed at the terminal ("Ctrl-D").
const char* Terminal_EndOfInputKeys();

} // namespace vorn::cli
