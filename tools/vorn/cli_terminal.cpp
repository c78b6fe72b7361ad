#include "cli_terminal.h"

#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace vorn::cli {

namespace {

constexpr int kCaught[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGTSTP};

// The terminal settings to restore when a signal ends or stops the program
// while echo is off, the quiet ones to take up again after a stop, and the
// handlers the program had before.
struct termios gSaved;
struct termios gQuiet;
volatile sig_atomic_t gEchoOff = 0;
struct sigaction gPrevious[sizeof kCaught / sizeof kCaught[0]];

void RestoreOnSignal(int signal);

void Catch(int signal) {
    struct sigaction action{};
    action.sa_handler = RestoreOnSignal;
    sigemptyset(&action.sa_mask);
    sigaction(signal, &action, nullptr);
}

// Only async-signal-safe calls. A stop (Ctrl-Z) gives the shell its
// terminal back with echo on, and turns echo off again when the program is
// continued, so the rest of the secret is not shown either.
void RestoreOnSignal(int signal) {
    if (gEchoOff) tcsetattr(STDIN_FILENO, TCSAFLUSH, &gSaved);
    struct sigaction action{};
    action.sa_handler = SIG_DFL;
    sigemptyset(&action.sa_mask);
    sigaction(signal, &action, nullptr);
    sigset_t unblock;
    sigemptyset(&unblock);
    sigaddset(&unblock, signal);
    sigprocmask(SIG_UNBLOCK, &unblock, nullptr);
    raise(signal);
    // Here only after a stop. The stop discarded what was typed of the line.
    Catch(signal);
    if (!gEchoOff) return;
    tcsetattr(STDIN_FILENO, TCSAFLUSH, &gQuiet);
    static const char kAgain[] = "\nvorn: continued; type it again (not shown): ";
    const ssize_t ignored = write(STDERR_FILENO, kAgain, sizeof kAgain - 1);
    (void)ignored;
}

void CatchSignals(bool on) {
    for (std::size_t i = 0; i < sizeof kCaught / sizeof kCaught[0]; ++i) {
        if (!on) {
            sigaction(kCaught[i], &gPrevious[i], nullptr);
            continue;
        }
        sigaction(kCaught[i], nullptr, &gPrevious[i]);
        // A signal the program ignores (nohup, a background job) stays ignored.
        if (gPrevious[i].sa_handler != SIG_IGN) Catch(kCaught[i]);
    }
}

} // namespace

Status Terminal_ReadSecretLine(const std::string& prompt, std::size_t limit, Bytes* out) {
    struct termios settings;
    const bool haveSettings = tcgetattr(STDIN_FILENO, &settings) == 0;
    if (haveSettings) {
        gSaved = settings;
        settings.c_lflag &= static_cast<tcflag_t>(~(ECHO | ECHONL));
        settings.c_lflag |= ICANON;
        gQuiet = settings;
        // Set before echo goes off, so that a signal in between restores too.
        gEchoOff = 1;
        CatchSignals(true);
        if (tcsetattr(STDIN_FILENO, TCSAFLUSH, &gQuiet) != 0) {
            const int error = errno;
            gEchoOff = 0;
            CatchSignals(false);
            return Status_Io(std::string("cannot switch the terminal's echo off: ") + std::strerror(error));
        }
    }
    std::fprintf(stderr, "%s (not shown): ", prompt.c_str());
    std::fflush(stderr);
    bool tooLong = false;
    Status status = Terminal_ReadLine(limit, out, &tooLong);
    if (haveSettings) {
        tcsetattr(STDIN_FILENO, TCSAFLUSH, &gSaved);
        gEchoOff = 0;
        CatchSignals(false);
    }
    std::fputc('\n', stderr);
    if (status.ok() && tooLong) status = Status_Usage("the terminal line holds more than " + std::to_string(limit) + " bytes");
    return status;
}

bool Terminal_InputIsTerminal() { return isatty(STDIN_FILENO) != 0; }

const char* Terminal_EndOfInputKeys() { return "Ctrl-D"; }

// Reads up to the line end with read(2), so that nothing past it is taken
// from the terminal; at most limit bytes are kept.
Status Terminal_ReadLine(std::size_t limit, Bytes* out, bool* tooLong) {
    Bytes line;
    *tooLong = false;
    while (true) {
        unsigned char c = 0;
        const ssize_t got = read(STDIN_FILENO, &c, 1);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) return Status_Io(std::string("cannot read the terminal: ") + std::strerror(errno));
        if (got == 0 || c == '\n') break;
        if (line.size() < limit) line.push_back(c);
        else *tooLong = true;
        c = 0;
    }
    if (!line.empty() && line.back() == '\r') line.pop_back();
    *out = std::move(line);
    return Status_Ok();
}

} // namespace vorn::cli
