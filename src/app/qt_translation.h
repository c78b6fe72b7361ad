// Qt's own standard texts (the buttons of message boxes, the context menu of
// fields) in Japanese, as a Japanese desktop shows them, whatever the
// session's locale: Qt's translation catalogue qtbase_ja from the directory
// where this Qt keeps its translations.
#pragma once

#include <QString>

namespace vorn::app {

inline constexpr char kQtTranslationName[] = "qtbase_ja";

// Installs the catalogue into the running application once; later calls
// return true at once. False with *error when it cannot be loaded: Qt's
// English texts stay then.
bool QtTranslation_InstallJapanese(QString* error);

} // namespace vorn::app
