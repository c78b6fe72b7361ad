#include "app/demo_app.h"

#include <QApplication>
#include <QTimer>

#include <cstdlib>
#include <cstring>

#include "api/exchange_trace.h"
#include "app/main_dialog.h"
#include "app/qt_translation.h"
#include "app/screenshot_run.h"
#include "app/single_instance.h"
#include "pages/shell_text.h"

namespace vorn::app {

int Demo_Run(const DemoOptions& options, MessagePresenter& presenter, std::FILE* out, std::FILE* err) {
    const QString caption = QString::fromStdString(AppCaptionUtf8());
    SingleInstanceGuard guard; // held until the program ends
    std::string reason;
    switch (guard.Acquire(kInstanceGuardName, &reason)) {
    case InstanceGuardResult::kAcquired:
        break;
    case InstanceGuardResult::kAlreadyRunning:
        presenter.Present(nullptr, caption, QString::fromUtf8(kAnotherInstanceText), MessageKind::kWarning);
        return 0;
    case InstanceGuardResult::kUnavailable:
        // Without a usable runtime directory the program still runs, but it
        // says that a second copy is not kept out (another user may have
        // taken the directory's name first).
        std::fprintf(err,
                     "vorn-dongle-demo: the single-instance guard could not be taken (%s); running without it, "
                     "so a second copy is not kept out\n",
                     reason.c_str());
        break;
    }

    int exitCode = 0;
    MainDialog dialog(presenter);
    dialog.SetOnClose([] { QCoreApplication::exit(0); });
    dialog.show();
    if (!options.screenshotDirectory.isEmpty()) {
        QTimer::singleShot(0, &dialog, [&] {
            if (!ScreenshotRun(dialog, options.screenshotDirectory, out, err)) {
                exitCode = kScreenshotFailedExit;
            }
            dialog.OnCommand(kIdClose);
        });
    }
    QApplication::exec();
    return exitCode;
}

namespace {

QStringList RawArguments(int argc, char** argv) {
    QStringList arguments;
    for (int i = 0; i < argc; ++i) {
        arguments << QString::fromLocal8Bit(argv[i]);
    }
    return arguments;
}

// Help, version and a usage error need no display: they are answered here,
// before the application object, which needs one. -1: go on.
int AnswerWithoutDisplay(const DemoOptions& options, bool parsed, const QString& error) {
    if (!parsed) {
        std::fprintf(stderr, "vorn-dongle-demo: %s\n%s", error.toUtf8().constData(),
                     DemoOptions_Usage().toUtf8().constData());
        return kUsageExit;
    }
    if (options.help) {
        std::fputs(DemoOptions_Usage().toUtf8().constData(), stdout);
        return 0;
    }
    if (options.version) {
        std::fputs(DemoOptions_VersionText().toUtf8().constData(), stdout);
        return 0;
    }
    return -1;
}

// Qt aborts a program whose application object finds no display. Without an
// X or Wayland display and without a platform named (QT_QPA_PLATFORM,
// -platform), say so and end instead; a platform that is named is Qt's to judge.
bool HasNoDisplay(int argc, char** argv) {
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"}) {
        const char* value = std::getenv(name);
        if (value != nullptr && value[0] != '\0') return false;
    }
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "-platform") == 0 || std::strcmp(argv[i], "--platform") == 0) return false;
    }
    return true;
}

} // namespace

int Demo_Main(int argc, char** argv) {
    DemoOptions early;
    QString error;
    const bool parsed =
        DemoOptions_Parse(RawArguments(argc, argv), DemoParseStage::kBeforeToolkit, &early, &error);
    if (const int answered = AnswerWithoutDisplay(early, parsed, error); answered >= 0) {
        return answered;
    }
    if (HasNoDisplay(argc, argv)) {
        std::fputs("vorn-dongle-demo: no display to open the window on (neither DISPLAY nor WAYLAND_DISPLAY "
                   "is set); start it in a desktop session, or without one with QT_QPA_PLATFORM=offscreen "
                   "and --screenshots DIR\n",
                   stderr);
        return kNoDisplayExit;
    }

    // The window reaches the dongle through the layers, outside any library
    // context's call: connect the process-wide trace, so that VORN_DEBUG=1
    // traces the demo's exchanges too.
    Trace_Connect();
    QApplication application(argc, argv); // takes Qt's own options off the command line
    DemoOptions options;
    const bool parsedRest = DemoOptions_Parse(QCoreApplication::arguments(), DemoParseStage::kAfterToolkit,
                                              &options, &error);
    if (const int answered = AnswerWithoutDisplay(options, parsedRest, error); answered >= 0) {
        return answered;
    }
    if (!QtTranslation_InstallJapanese(&error)) {
        std::fprintf(stderr, "vorn-dongle-demo: Qt's Japanese texts are missing: %s\n",
                     error.toUtf8().constData());
    }
    if (!options.screenshotDirectory.isEmpty()) {
        AutoAnswerPresenter presenter(stdout);
        return Demo_Run(options, presenter, stdout, stderr);
    }
    DialogMessagePresenter presenter;
    return Demo_Run(options, presenter, stdout, stderr);
}

} // namespace vorn::app
