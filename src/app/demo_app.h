// The program: the single-instance guard, the main window and its event loop.
#pragma once

#include <cstdio>

#include "app/demo_options.h"
#include "app/message_presenter.h"

namespace vorn::app {

// Exit code of a scripted screenshot run that could not write its files; the
// program itself always ends with 0.
inline constexpr int kScreenshotFailedExit = 1;
inline constexpr int kUsageExit = 2;
// Exit code when there is no display to open the window on.
inline constexpr int kNoDisplayExit = 1;

// Runs the program in the QApplication that exists and returns its exit code:
// 0 when the window was closed and when another copy is running (after the
// message, without a window).
int Demo_Run(const DemoOptions& options, MessagePresenter& presenter, std::FILE* out, std::FILE* err);

// main(): the application object, the command line, then Demo_Run.
int Demo_Main(int argc, char** argv);

} // namespace vorn::app
