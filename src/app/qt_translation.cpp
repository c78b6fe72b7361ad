/*
 * Loads Qt's Japanese catalogue and installs it into the application object, which must exist
 * first. A static guarded pointer remembers success, so a failed call can be repeated.
 */
#include "app/qt_translation.h"

#include <QCoreApplication>
#include <QDir>
#include <QLibraryInfo>
#include <QPointer>
#include <QTranslator>

namespace vorn::app {

bool QtTranslation_InstallJapanese(QString* error) {
    // Owned by the application; cleared when the application goes.
    static QPointer<QTranslator> installed;
    if (!installed.isNull()) {
        return true;
    }
    QCoreApplication* application = QCoreApplication::instance();
    if (application == nullptr) {
        *error = QStringLiteral("no application object");
        return false;
    }
    const QString directory = QLibraryInfo::path(QLibraryInfo::TranslationsPath);
    auto* translator = new QTranslator(application);
    if (!translator->load(QString::fromLatin1(kQtTranslationName), directory)) {
        // The translator already has the application as parent; without the delete, each failed
        // attempt would leave one behind until exit.
        delete translator;
        *error = QDir(directory).filePath(QString::fromLatin1(kQtTranslationName)) +
                 QStringLiteral(".qm cannot be loaded");
        return false;
    }
    if (!QCoreApplication::installTranslator(translator)) {
        delete translator;
        *error = QStringLiteral("the translation cannot be installed");
        return false;
    }
    // Set only after both steps succeeded, as a non-null pointer makes later calls return true.
    installed = translator;
    return true;
}

} // namespace vorn::app
