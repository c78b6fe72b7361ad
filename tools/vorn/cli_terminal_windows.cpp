// The terminal on Windows is the console of standard input: echo goes off
// through its mode, and a console control event (Ctrl-C, Ctrl-Break, the
// window closing) while it is off turns it on again before the program ends.
// Lines are read as UTF-16 and kept as UTF-8, the tool's 8-bit text.
#include <windows.h>

#include <cstdio>
#include <string>

#include "cli_terminal.h"

namespace vorn::cli {

namespace {

// The console mode to restore when a control event ends the program while
// echo is off.
HANDLE gInput = INVALID_HANDLE_VALUE;
DWORD gSavedMode = 0;
volatile LONG gEchoOff = 0;

BOOL WINAPI RestoreOnControl(DWORD) {
    if (InterlockedCompareExchange(&gEchoOff, 0, 0) != 0) SetConsoleMode(gInput, gSavedMode);
    return FALSE; // the default handler ends the process
}

HANDLE Input() { return GetStdHandle(STD_INPUT_HANDLE); }

bool IsConsole(HANDLE handle) {
    DWORD mode = 0;
    return handle != nullptr && handle != INVALID_HANDLE_VALUE && GetConsoleMode(handle, &mode) != 0;
}

void Keep(const std::string& piece, std::size_t limit, Bytes* line, bool* tooLong) {
    for (char c : piece) {
        if (line->size() < limit) line->push_back(static_cast<std::uint8_t>(c));
        else *tooLong = true;
    }
}

// UTF-16 from the console, one character at a time so that nothing past the
// line end is taken; a surrogate pair is converted whole.
Status ReadConsoleLine(HANDLE input, std::size_t limit, Bytes* out, bool* tooLong) {
    Bytes line;
    std::wstring pending;
    while (true) {
        wchar_t c = 0;
        DWORD got = 0;
        if (!ReadConsoleW(input, &c, 1, &got, nullptr)) {
            return Status_Io("cannot read the console (error " + std::to_string(GetLastError()) + ")");
        }
        if (got == 0 || c == L'\n' || c == 0x1A) break; // 0x1A: Ctrl-Z, the end of console input
        if (c == L'\r') continue;
        pending.push_back(c);
        if (c >= 0xD800 && c <= 0xDBFF) continue; // the pair's second half follows
        char utf8[8];
        const int n = WideCharToMultiByte(CP_UTF8, 0, pending.data(), static_cast<int>(pending.size()), utf8,
                                          sizeof utf8, nullptr, nullptr);
        Keep(std::string(utf8, n > 0 ? static_cast<std::size_t>(n) : 0), limit, &line, tooLong);
        Wipe(utf8, sizeof utf8);
        Wipe(pending.data(), pending.size() * sizeof(wchar_t));
        pending.clear();
        c = 0;
    }
    *out = std::move(line);
    return Status_Ok();
}

// Bytes from a pipe or file, one at a time for the same reason.
Status ReadByteLine(HANDLE input, std::size_t limit, Bytes* out, bool* tooLong) {
    Bytes line;
    while (true) {
        unsigned char c = 0;
        DWORD got = 0;
        if (!ReadFile(input, &c, 1, &got, nullptr)) {
            if (GetLastError() == ERROR_BROKEN_PIPE) break;
            return Status_Io("cannot read standard input (error " + std::to_string(GetLastError()) + ")");
        }
        if (got == 0 || c == '\n') break;
        if (line.size() < limit) line.push_back(c);
        else *tooLong = true;
    }
    if (!line.empty() && line.back() == '\r') line.pop_back();
    *out = std::move(line);
    return Status_Ok();
}

} // namespace

bool Terminal_InputIsTerminal() { return IsConsole(Input()); }

const char* Terminal_EndOfInputKeys() { return "Ctrl-Z and Enter"; }

Status Terminal_ReadLine(std::size_t limit, Bytes* out, bool* tooLong) {
    *tooLong = false;
    const HANDLE input = Input();
    if (IsConsole(input)) return ReadConsoleLine(input, limit, out, tooLong);
    return ReadByteLine(input, limit, out, tooLong);
}

Status Terminal_ReadSecretLine(const std::string& prompt, std::size_t limit, Bytes* out) {
    const HANDLE input = Input();
    DWORD mode = 0;
    const bool console = IsConsole(input) && GetConsoleMode(input, &mode);
    if (console) {
        gInput = input;
        gSavedMode = mode;
        // Set before echo goes off, so that an event in between restores too.
        InterlockedExchange(&gEchoOff, 1);
        SetConsoleCtrlHandler(RestoreOnControl, TRUE);
        if (!SetConsoleMode(input, (mode & ~static_cast<DWORD>(ENABLE_ECHO_INPUT)) | ENABLE_LINE_INPUT)) {
            const DWORD error = GetLastError();
            InterlockedExchange(&gEchoOff, 0);
            SetConsoleCtrlHandler(RestoreOnControl, FALSE);
            return Status_Io("cannot switch the console's echo off (error " + std::to_string(error) + ")");
        }
    }
    std::fprintf(stderr, "%s (not shown): ", prompt.c_str());
    std::fflush(stderr);
    bool tooLong = false;
    Status status = Terminal_ReadLine(limit, out, &tooLong);
    if (console) {
        SetConsoleMode(input, gSavedMode);
        InterlockedExchange(&gEchoOff, 0);
        SetConsoleCtrlHandler(RestoreOnControl, FALSE);
    }
    std::fputc('\n', stderr);
    if (status.ok() && tooLong) status = Status_Usage("the terminal line holds more than " + std::to_string(limit) + " bytes");
    return status;
}

} // namespace vorn::cli
