/*
 * Drives the finished dialog as a user would: brings a page to the front, clicks one button,
 * prints the fields from the page view and saves a picture of the whole window, first for the
 * basic page and then for the extended one. Results go to out, failures to err.
 */
#include "app/screenshot_run.h"

#include <QAbstractButton>
#include <QCoreApplication>
#include <QDir>
#include <QPixmap>

#include "pages/page_ids.h"

namespace vorn::app {

namespace {

// A click on a disabled button does nothing. Pending events run afterwards even if the ID has no
// button.
void Press(QtPageView& view, int id) {
    if (auto* button = qobject_cast<QAbstractButton*>(view.Control(id))) {
        button->click(); // the same clicked signal a mouse press gives
    }
    QCoreApplication::processEvents();
}

void PrintField(std::FILE* out, const char* label, const QtPageView& view, int id) {
    std::fprintf(out, "%s: %s\n", label, view.GetText(id).c_str());
}

bool Save(MainDialog& dialog, int tab, const QDir& directory, const char* name, std::FILE* out,
          std::FILE* err) {
    // The tab must be in front and its events handled before the grab, which renders the dialog as
    // it stands.
    dialog.Tabs()->setCurrentIndex(tab);
    QCoreApplication::processEvents();
    const QString path = directory.absoluteFilePath(QString::fromLatin1(name));
    if (!dialog.grab().save(path, "PNG")) {
        std::fprintf(err, "vorn-dongle-demo: cannot write %s\n", path.toUtf8().constData());
        return false;
    }
    std::fprintf(out, "screenshot: %s\n", path.toUtf8().constData());
    return true;
}

} // namespace

bool ScreenshotRun(MainDialog& dialog, const QString& directory, std::FILE* out, std::FILE* err) {
    QDir target(directory);
    // The path "." stands for the target itself; missing parents are created too, and an existing
    // directory counts as success.
    if (!target.mkpath(QStringLiteral("."))) {
        std::fprintf(err, "vorn-dongle-demo: cannot create %s\n", directory.toUtf8().constData());
        return false;
    }
    QtPageView& basic = dialog.BasicView();
    dialog.Tabs()->setCurrentIndex(kBasicTabIndex);
    Press(basic, kIdSerialButton);
    PrintField(out, "SerNo", basic, kIdSerialNo);
    PrintField(out, "GUSN", basic, kIdGusn);
    PrintField(out, "MemSize", basic, kIdMemSize1);
    PrintField(out, "MemSize2", basic, kIdMemSize2);
    // The result is kept rather than returned at once, so a failed first picture does not stop the
    // extended page's run.
    const bool basicSaved = Save(dialog, kBasicTabIndex, target, kBasicScreenshotName, out, err);

    QtPageView& extended = dialog.ExtendedView();
    dialog.Tabs()->setCurrentIndex(kExtendedTabIndex);
    Press(extended, kIdGetTime);
    PrintField(out, "time", extended, kIdTime);
    const bool extendedSaved = Save(dialog, kExtendedTabIndex, target, kExtendedScreenshotName, out, err);
    std::fflush(out);
    return basicSaved && extendedSaved;
}

} // namespace vorn::app
