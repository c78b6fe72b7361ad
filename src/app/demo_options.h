// The command line of vorn-dongle-demo. Without options it opens the window.
#pragma once

#include <QString>
#include <QStringList>

namespace vorn::app {

struct DemoOptions {
    bool help = false;    // -h, --help
    bool version = false; // --version
    // Not empty: the scripted screenshot run. The window presses "シリアルNo."
    // and "時間取得", saves a PNG of each page into this directory, prints
    // what it did and closes; message boxes are answered at once.
    QString screenshotDirectory;
};

// How much of the command line a parse judges.
enum class DemoParseStage {
    // Before the application object, on the raw command line: Qt's own
    // options (one dash, and the words that follow them) are not known yet
    // and are skipped; our long options are checked.
    kBeforeToolkit,
    // After QApplication has taken its options off: every argument is ours.
    kAfterToolkit,
};

// arguments as the program got them (program name first). False with *error
// on an unknown option or a missing value. Help and version stop the parse:
// what follows them is not looked at.
bool DemoOptions_Parse(const QStringList& arguments, DemoParseStage stage, DemoOptions* options,
                       QString* error);

QString DemoOptions_Usage();
// "vorn-dongle-demo <project version>" and a line feed.
QString DemoOptions_VersionText();

} // namespace vorn::app
