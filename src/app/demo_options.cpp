/*
 * Turns an argument list into a DemoOptions and supplies the usage and version texts. Demo_Main
 * parses twice, each time into a fresh DemoOptions: the first pass answers help, version and
 * mistyped long options before a display is needed, and the screenshot directory that takes effect
 * is the second pass's.
 */
#include "app/demo_options.h"

namespace vorn::app {

namespace {

const QString kScreenshots = QStringLiteral("--screenshots");

bool MissingDirectory(QString* error) {
    *error = QStringLiteral("--screenshots needs a directory");
    return false;
}

// Qt's options are written with one dash; ours with two, and -h.
bool LeftToToolkit(const QString& argument, DemoParseStage stage) {
    // Both words of "-platform offscreen" pass here, and so does a stray "foo", which is refused
    // only once the stage is kAfterToolkit.
    return stage == DemoParseStage::kBeforeToolkit && !argument.startsWith(QLatin1String("--"));
}

} // namespace

bool DemoOptions_Parse(const QStringList& arguments, DemoParseStage stage, DemoOptions* options,
                       QString* error) {
    for (qsizetype i = 1; i < arguments.size(); ++i) {
        const QString& argument = arguments[i];
        if (argument == QLatin1String("--help") || argument == QLatin1String("-h")) {
            options->help = true;
            return true;
        }
        if (argument == QLatin1String("--version")) {
            options->version = true;
            return true;
        }
        if (argument == kScreenshots) {
            // An empty value counts as missing, because an empty screenshotDirectory means that no
            // scripted run was asked for.
            if (i + 1 >= arguments.size() || arguments[i + 1].isEmpty()) {
                return MissingDirectory(error);
            }
            // The increment steps past the value, so the loop does not judge it as an argument of
            // its own.
            options->screenshotDirectory = arguments[++i];
        } else if (argument.startsWith(kScreenshots + QLatin1Char('='))) {
            // For "--screenshots=out" this drops 13 characters and the '=', leaving "out".
            options->screenshotDirectory = argument.mid(kScreenshots.size() + 1);
            if (options->screenshotDirectory.isEmpty()) {
                return MissingDirectory(error);
            }
        } else if (!LeftToToolkit(argument, stage)) {
            *error = QStringLiteral("unknown argument ") + argument;
            return false;
        }
    }
    return true;
}

QString DemoOptions_Usage() {
    return QStringLiteral(
        "Usage: vorn-dongle-demo [--screenshots DIR]\n"
        "Opens the Vorn dongle API demo window.\n\n"
        "  --screenshots DIR  scripted run: presses the serial-number and the clock\n"
        "                     buttons, saves DIR/basic.png and DIR/extended.png, prints\n"
        "                     the paths and every message (answered OK, a question No)\n"
        "                     and exits\n"
        "  -h, --help         show this text\n"
        "  --version          show the program's version\n");
}

QString DemoOptions_VersionText() {
    // The literals are joined at compile time, so VORN_DEMO_VERSION must be a quoted string.
    return QStringLiteral("vorn-dongle-demo " VORN_DEMO_VERSION "\n");
}

} // namespace vorn::app
