#include "app/demo_app.h"

#include <cstring>

#include <QApplication>
#include <QTimer>

#include "app/main_dialog.h"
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
        // Without a runtime directory the program still runs, unguarded.
        std::fprintf(err, "vorn-dongle-demo: no single-instance guard: %s\n", reason.c_str());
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

int Demo_Main(int argc, char** argv) {
    // Help needs no display, so it comes before the application object.
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) {
            std::fputs(DemoOptions_Usage().toUtf8().constData(), stdout);
            return 0;
        }
    }
    QApplication application(argc, argv); // takes Qt's own options off the command line
    DemoOptions options;
    QString error;
    if (!DemoOptions_Parse(QCoreApplication::arguments(), &options, &error)) {
        std::fprintf(stderr, "vorn-dongle-demo: %s\n%s", error.toUtf8().constData(),
                     DemoOptions_Usage().toUtf8().constData());
        return kUsageExit;
    }
    if (!options.screenshotDirectory.isEmpty()) {
        AutoAnswerPresenter presenter(stdout);
        return Demo_Run(options, presenter, stdout, stderr);
    }
    DialogMessagePresenter presenter;
    return Demo_Run(options, presenter, stdout, stderr);
}

} // namespace vorn::app
