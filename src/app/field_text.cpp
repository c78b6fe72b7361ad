/*
 * Converts line breaks between page text and edit fields, working on copies.
 */
#include "app/field_text.h"

namespace vorn::app {

QString FieldText_ForSingleLine(const QString& text) {
    QString shown = text;
    shown.remove(QLatin1Char('\r'));
    shown.remove(QLatin1Char('\n'));
    return shown;
}

QString FieldText_ToMultiLine(const QString& text) {
    QString lines = text;
    // Pairs go first: replacing each CR first would turn one CR LF into two breaks.
    lines.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    lines.replace(QLatin1Char('\r'), QLatin1Char('\n'));
    return lines;
}

QString FieldText_FromMultiLine(const QString& text) {
    // Reducing to LF first keeps an existing CR LF from becoming CR CR LF.
    QString lines = FieldText_ToMultiLine(text);
    lines.replace(QLatin1Char('\n'), QStringLiteral("\r\n"));
    return lines;
}

} // namespace vorn::app
