// The fields whose texts have a longest form (numbers, hexadecimal and Base64
// of fixed size, the clock, keys of fixed length), the texts that are widest
// in that form, and the dialog-unit scale at which each of them fits its
// field without scrolling. Free texts (the HMAC text, plaintexts and
// ciphertexts) scroll, as on the platform.
#pragma once

#include <vector>

#include <QFont>
#include <QStringList>

#include "app/dialog_units.h"

namespace vorn::app {

struct FieldTexts {
    int id;
    QStringList texts; // candidates: the widest of them depends on the font
};

// For both pages; the IDs are those of single-line edit fields.
std::vector<FieldTexts> FieldFit_LongestTexts();

// Pixels of a single-line field's width that are not text: its frame, the
// style's contents margins, the field's own margins and the cursor.
int FieldFit_EditChrome(const QFont& font);

// units, with the horizontal unit raised where a longest text of a page's
// field would not fit the field's width in the template. Proportional fonts
// have digits wider than their average letter, so a field sized for ten
// average characters does not take ten digits plus a sign.
DialogUnits FieldFit_Widen(const DialogUnits& units, const QFont& font);

} // namespace vorn::app
