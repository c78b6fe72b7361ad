// vorn-dongle-demo.exe: the demonstration program as a native Win32 dialog.
//   vorn-dongle-demo [--screenshots DIR] [--help] [--version]
#include <windows.h>
#include <shellapi.h>

#include <cstdio>
#include <string>

#include "app/win32_main_dialog.h"
#include "app/win32_page_view.h"
#include "app/win32_screenshot.h"
#include "pages/shell_text.h"

namespace {

using namespace vorn;
using namespace vorn::app;

constexpr UINT kCaptionString = 103;
constexpr wchar_t kUsage[] =
    L"Usage: vorn-dongle-demo [--screenshots DIR]\n"
    L"Opens the Vorn dongle API demonstration window.\n\n"
    L"  --screenshots DIR  press \"シリアルNo.\" and \"時間取得\", save PNG pictures of\n"
    L"                     both pages and of a message box into DIR, check that\n"
    L"                     the longest values fit their fields, and close\n"
    L"  -h, --help         show this text\n"
    L"  --version          show the version\n";

// wchar_t holds UTF-16 units on Windows, so the text is copied unit by unit and then written as
// UTF-8. Error texts take this way to standard output too.
void Print(const std::wstring& text) {
    const std::u16string u(text.begin(), text.end());
    std::fputs(Utf16ToUtf8(u).c_str(), stdout);
    std::fflush(stdout);
}

// An empty screenshots directory means the interactive program; a non-empty error ends the program
// before any other option counts.
struct Options {
    bool help = false;
    bool version = false;
    std::wstring screenshots;
    std::wstring error;
};

// Reads the command line of the process itself, where entry 0 is the program, so the options start
// at 1. The first bad option ends the loop.
Options ParseOptions() {
    Options options;
    int argc = 0;
    wchar_t** argv = CommandLineToArgvW(GetCommandLineW(), &argc);
    for (int i = 1; argv != nullptr && i < argc; ++i) {
        const std::wstring option = argv[i];
        if (option == L"-h" || option == L"--help") {
            options.help = true;
        } else if (option == L"--version") {
            options.version = true;
        } else if (option == L"--screenshots" && i + 1 < argc) {
            // Takes the next argument as the directory and skips it. When nothing follows, the
            // condition above fails and the option ends in the error branch.
            options.screenshots = argv[++i];
        } else if (option.rfind(L"--screenshots=", 0) == 0 && option.size() > 14) {
            // "--screenshots=" has 14 characters; the size test above turns an empty directory
            // into an error.
            options.screenshots = option.substr(14);
        } else {
            options.error = L"vorn-dongle-demo: unknown option or missing value: " + option + L" (try --help)\n";
            break;
        }
    }
    // The array and its strings are one block; the options hold copies by now.
    LocalFree(argv);
    return options;
}

// Has static storage because the watchdog thread and the message box timer keep pointers to it for
// as long as the process runs.
Win32ScreenshotRun screenshotRun;

void StartScreenshots(Win32Window& window) { Win32_RunScreenshots(window, screenshotRun); }

} // namespace

int WINAPI wWinMain(HINSTANCE instance, HINSTANCE, PWSTR, int) {
    const Options options = ParseOptions();
    if (!options.error.empty()) {
        Print(options.error);
        return 2;
    }
    if (options.help || options.version) {
        Print(options.help ? std::wstring(kUsage) : std::wstring(L"vorn-dongle-demo " VORN_PROJECT_VERSION_W L"\n"));
        return 0;
    }
    // The caption of every box: string 103 of the program's resources.
    wchar_t caption[kAppCaptionCapacity] = {};
    LoadStringW(instance, kCaptionString, caption, static_cast<int>(kAppCaptionCapacity));
    Win32_SetCaption(caption);

    // Set up before the check for another copy, because that check can open a message box, which
    // an unattended run must answer as well.
    if (!options.screenshots.empty()) {
        screenshotRun.directory = options.screenshots;
        CreateDirectoryW(options.screenshots.c_str(), nullptr);
        Win32_LimitScreenshotRun(screenshotRun);
        Win32_AnswerMessageBoxes(screenshotRun);
    }
    // One copy per session: the mutex is kept, owned, until the process ends.
    HANDLE guard = CreateMutexW(nullptr, TRUE, L"VornDongleSample");
    // The call returns a handle whether or not the mutex existed; only the last error tells the
    // two apart, so it has to be read before any other call.
    if (guard != nullptr && GetLastError() == ERROR_ALREADY_EXISTS) {
        CloseHandle(guard);
        Win32_ShowMessage(nullptr, reinterpret_cast<const wchar_t*>(Utf8ToUtf16(kAnotherInstanceText).c_str()),
                          MessageKind::kWarning);
        return 0;
    }

    Win32Window window;
    if (!options.screenshots.empty()) {
        // A registered message cannot clash with the dialog's own numbers. Zero means that
        // registration failed, and then nothing is posted below.
        window.startMessage = RegisterWindowMessageW(L"VornDemoScreenshots");
        window.onStart = StartScreenshots;
    }
    // Without a window nothing could ever end the message loop: this is an
    // error (under Wine, typically a desktop started without a display).
    if (!Win32_CreateMainDialog(instance, &window)) {
        Print(L"vorn-dongle-demo: the window could not be created (error " + std::to_wstring(GetLastError()) +
              L"); is there a display?\n");
        return 1;
    }
    // Posted, not sent, so that the run starts from the message loop.
    if (window.startMessage != 0) PostMessageW(window.main, window.startMessage, 0, 0);
    MSG message;
    while (GetMessageW(&message, nullptr, 0, 0) > 0) {
        // IsDialogMessageW provides the keyboard navigation. The window test is needed because
        // messages can still arrive after the dialog is destroyed.
        if (IsWindow(window.main) && IsDialogMessageW(window.main, &message)) continue;
        TranslateMessage(&message);
        DispatchMessageW(&message);
    }
    // The code given to PostQuitMessage: 0 after closing the dialog, 0 or 1 after a screenshot
    // run.
    return static_cast<int>(message.wParam);
}
