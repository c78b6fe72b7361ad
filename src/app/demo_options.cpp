#include "app/demo_options.h"

namespace vorn::app {

bool DemoOptions_Parse(const QStringList& arguments, DemoOptions* options, QString* error) {
    const QString screenshots = QStringLiteral("--screenshots");
    for (qsizetype i = 1; i < arguments.size(); ++i) {
        const QString& argument = arguments[i];
        if (argument == QLatin1String("--help") || argument == QLatin1String("-h")) {
            options->help = true;
        } else if (argument == screenshots) {
            if (i + 1 >= arguments.size() || arguments[i + 1].isEmpty()) {
                *error = QStringLiteral("--screenshots needs a directory");
                return false;
            }
            options->screenshotDirectory = arguments[++i];
        } else if (argument.startsWith(screenshots + QLatin1Char('='))) {
            options->screenshotDirectory = argument.mid(screenshots.size() + 1);
            if (options->screenshotDirectory.isEmpty()) {
                *error = QStringLiteral("--screenshots needs a directory");
                return false;
            }
        } else {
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
        "  -h, --help         show this text\n");
}

} // namespace vorn::app
