// The process entry of vorn on POSIX systems (entry_windows.cpp on Windows).
#include <signal.h>
#include <sys/prctl.h>

#include "commands.h"

int main(int argc, char** argv) {
    // Keys, access codes and plaintexts pass through this process: no core
    // file gets them, and no other process of the user may attach to read
    // them (as ssh-agent does). Failing to say so changes nothing else.
    prctl(PR_SET_DUMPABLE, 0, 0, 0, 0);
    // A closed pipe on standard output is a write error (exit 6), not a signal death.
    signal(SIGPIPE, SIG_IGN);
    return vorn::cli::Main(argc, argv);
}
