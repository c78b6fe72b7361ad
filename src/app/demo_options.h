// The command line of vorn-dongle-demo. Without options it opens the window.
#pragma once

#include <QString>
#include <QStringList>

namespace vorn::app {

struct DemoOptions {
    bool help = false; // -h, --help
    // Not empty: the scripted screenshot run. The window presses "シリアルNo."
    // and "時間取得", saves a PNG of each page into this directory, prints
    // what it did and closes; message boxes are answered at once.
    QString screenshotDirectory;
};

// arguments as QCoreApplication::arguments() gives them (program name first).
// False with *error on an unknown option or a missing value.
bool DemoOptions_Parse(const QStringList& arguments, DemoOptions* options, QString* error);

QString DemoOptions_Usage();

} // namespace vorn::app
