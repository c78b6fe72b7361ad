// Dialog units: the templates' measure, tied to the dialog font. One
// horizontal unit is a quarter of the font's average character width (the
// average over A-Z a-z), one vertical unit an eighth of its line height, so a
// layout keeps its proportions whatever font size the platform gives.
#pragma once

#include <QFont>
#include <QRect>
#include <QSize>

#include "pages/page_templates.h"

namespace vorn::app {

struct DialogUnits {
    double horizontal = 0; // pixels per horizontal dialog unit
    double vertical = 0;   // pixels per vertical dialog unit
};

DialogUnits DialogUnits_ForFont(const QFont& font);

// Edges are mapped one by one, so controls that share an edge in dialog units
// share it in pixels too.
QRect DialogUnits_ToPixels(const DialogUnits& units, const DialogRect& rect);
QSize DialogUnits_ToPixels(const DialogUnits& units, int width, int height);

// The font the dialogs are drawn with. The templates name the platform's
// logical dialog font; here it stands for a sans-serif face with Japanese
// glyphs, at a pixel size fixed so that layouts do not depend on the screen's
// DPI setting.
QFont DialogFont_For(const DialogTemplate& dialog);

} // namespace vorn::app
