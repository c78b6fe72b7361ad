// The scripted screenshot run of the Win32 window (--screenshots DIR): it
// presses "シリアルNo." and "時間取得", photographs both pages, fills every
// field with the longest value it can receive and checks that the value fits
// and that every control of a group lies inside its frame, photographs the
// pages again and an error message box, and closes the window.
#pragma once

#include <cstdio>
#include <string>

#include "app/win32_main_dialog.h"

namespace vorn::app {

struct Win32ScreenshotRun {
    std::wstring directory;
    std::FILE* out = stdout;
    int failures = 0; // checks that failed and files that could not be written
};

// A scripted run takes seconds; one still going after this long (a box that
// never showed, a window that never painted) is ended as a failure with exit
// code 3, so that nothing waits for it for good.
inline constexpr unsigned kScreenshotRunLimitSeconds = 90;
void Win32_LimitScreenshotRun(Win32ScreenshotRun& run);

// From now on every message box is answered as soon as it has painted (No
// for the write confirmation, else OK), the first one photographed as
// message.png, and its text printed.
void Win32_AnswerMessageBoxes(Win32ScreenshotRun& run);

// Runs it on the shown window; ends the message loop with the number of
// failures as the exit code.
void Win32_RunScreenshots(Win32Window& window, Win32ScreenshotRun& run);

// The window's pixels as shown on the screen, as a PNG file.
bool Win32_SaveWindowPng(HWND window, const std::wstring& path);

} // namespace vorn::app
