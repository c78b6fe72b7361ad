// The scripted screenshot run: presses "シリアルNo." on the basic page and
// "時間取得" on the extended page, saves a PNG of the window with each page
// in front, and prints the fields it filled and the paths it wrote.
#pragma once

#include <cstdio>

#include <QString>

#include "app/main_dialog.h"

namespace vorn::app {

inline constexpr char kBasicScreenshotName[] = "basic.png";
inline constexpr char kExtendedScreenshotName[] = "extended.png";

// False (and a line on err) when the directory or a file cannot be written.
bool ScreenshotRun(MainDialog& dialog, const QString& directory, std::FILE* out, std::FILE* err);

} // namespace vorn::app
