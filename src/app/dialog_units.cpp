#include "app/dialog_units.h"

#include <QFontMetricsF>
#include <QStringList>
#include <cmath>

namespace vorn::app {

namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";
constexpr int kAlphabetLength = 52;

int Scale(int dialogUnits, double pixelsPerUnit) {
    return static_cast<int>(std::lround(dialogUnits * pixelsPerUnit));
}

} // namespace

DialogUnits DialogUnits_ForFont(const QFont& font) {
    const QFontMetricsF metrics(font);
    DialogUnits units;
    units.horizontal = metrics.horizontalAdvance(QString::fromLatin1(kAlphabet)) / kAlphabetLength / 4.0;
    units.vertical = metrics.height() / 8.0;
    return units;
}

QRect DialogUnits_ToPixels(const DialogUnits& units, const DialogRect& rect) {
    const int left = Scale(rect.x, units.horizontal);
    const int top = Scale(rect.y, units.vertical);
    const int right = Scale(rect.x + rect.width, units.horizontal);
    const int bottom = Scale(rect.y + rect.height, units.vertical);
    return QRect(left, top, right - left, bottom - top);
}

QSize DialogUnits_ToPixels(const DialogUnits& units, int width, int height) {
    return QSize(Scale(width, units.horizontal), Scale(height, units.vertical));
}

QFont DialogFont_For(const DialogTemplate& dialog) {
    // The template's point size at 96 pixels per inch, plus one point: at 8
    // points the Japanese glyphs of the fonts here are hard to read. Every
    // rectangle is in dialog units, so the layout grows with the font.
    constexpr double kReferenceDpi = 96.0;
    QFont font;
    font.setFamilies(QStringList{QStringLiteral("Noto Sans CJK JP"), QStringLiteral("Noto Sans JP"),
                                 QStringLiteral("Noto Sans"), QStringLiteral("DejaVu Sans")});
    font.setStyleHint(QFont::SansSerif);
    font.setPixelSize(static_cast<int>(std::lround((dialog.fontPointSize + 1) * kReferenceDpi / 72.0)));
    return font;
}

} // namespace vorn::app
