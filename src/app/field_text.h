// How texts with line breaks meet the fields. A single-line field cannot show
// a line break, so one set into it (the clock's line feed, the CR LF that ends
// each Base64 line) is left out: "... 1970\n UTC" shows as "... 1970 UTC" and
// Base64 lines join into one text that still decodes. A multi-line field
// shows each CR LF as a line break and hands its text back with CR LF.
#pragma once

#include <QString>

namespace vorn::app {

QString FieldText_ForSingleLine(const QString& text);

// Page text (CR LF, or a lone CR or LF) to the widget's form (LF) and back.
QString FieldText_ToMultiLine(const QString& text);
QString FieldText_FromMultiLine(const QString& text);

} // namespace vorn::app
