#include "app/field_fit.h"

#include <algorithm>

#include <QFontMetricsF>
#include <QLineEdit>
#include <QStyle>
#include <QStyleOptionFrame>
#include <cmath>
#include <cstdint>
#include <limits>

#include "pages/page_ids.h"
#include "pages/page_templates.h"

namespace vorn::app {

namespace {

// Space QLineEdit keeps on each side inside its contents rectangle, and the
// text cursor's width, that the style does not report.
constexpr int kLineEditInnerMargin = 2;
constexpr int kCursorWidth = 1;

// The longest timer reading: 2^32 - 1 counts of 2.7 microseconds, as "%f".
QString LongestElapsed() {
    const double count = std::numeric_limits<std::uint32_t>::max();
    return QString::asprintf("%f", count * 2.7 / 1000.0);
}

QStringList Repeated(const QString& alphabet, int length, const QString& tail = QString()) {
    QStringList texts;
    for (const QChar character : alphabet) {
        texts << QString(length, character) + tail;
    }
    return texts;
}

QString PrintableAscii() {
    QString characters;
    for (char16_t c = 0x20; c < 0x7F; ++c) {
        characters += QChar(c);
    }
    return characters;
}

// Every weekday with every month: "Wed Sep 30 23:59:59 2106 UTC", the line
// feed left out as the single-line field shows it.
QStringList ClockTexts() {
    static const char* const kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
    static const char* const kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                          "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    QStringList texts;
    for (const char* day : kDays) {
        for (const char* month : kMonths) {
            texts << QString::asprintf("%s %s 28 00:00:00 2106 UTC", day, month);
        }
    }
    return texts;
}

// A 32-bit word typed into a ten-character field: all digits, or a sign and nine.
QStringList TypedWord() {
    return {QString::number(std::numeric_limits<std::uint32_t>::max()), QStringLiteral("-999999999")};
}

// The line edit's style option, which QLineEdit keeps protected.
class ProbeEdit final : public QLineEdit {
public:
    QStyleOptionFrame Option() const {
        QStyleOptionFrame option;
        initStyleOption(&option);
        return option;
    }
};

double WidestAdvance(const QFontMetricsF& metrics, const QStringList& texts) {
    double widest = 0;
    for (const QString& text : texts) {
        widest = std::max(widest, metrics.horizontalAdvance(text));
    }
    return widest;
}

} // namespace

std::vector<FieldTexts> FieldFit_LongestTexts() {
    const QString hex = QStringLiteral("0123456789abcdef");
    const QString base64 =
        QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/");
    std::vector<FieldTexts> fields = {
        {kIdElapsed, {LongestElapsed()}},
        {kIdSerialNo, {QString::number(std::numeric_limits<std::int32_t>::min())}},
        {kIdGusn, Repeated(hex, 16)},
        {kIdMemSize1, {QString::number(std::numeric_limits<std::int16_t>::min())}},
        {kIdMemSize2, {QString::number(std::numeric_limits<std::int16_t>::min())}},
        // 20 bytes of HMAC-SHA1 are 27 Base64 characters and one '='.
        {kIdHmacHash, Repeated(base64, 27, QStringLiteral("="))},
        {kIdHmacKey, Repeated(PrintableAscii(), kHmacKeyMaxLength)},
        {kIdTdesKey, Repeated(PrintableAscii(), kTdesKeyMaxLength)},
        {kIdTime, ClockTexts()},
    };
    for (int id = kIdFirstValue; id <= kIdLastValue; ++id) {
        fields.push_back({id, {QString::number(std::numeric_limits<std::uint32_t>::max())}});
    }
    for (int id : {kIdTeaKey1, kIdTeaKey2, kIdTeaKey3, kIdTeaKey4, kIdTeaPlain1, kIdTeaPlain2, kIdTeaCipher1,
                   kIdTeaCipher2}) {
        fields.push_back({id, TypedWord()});
    }
    return fields;
}

int FieldFit_EditChrome(const QFont& font) {
    ProbeEdit edit;
    edit.setFont(font);
    edit.resize(400, 40);
    const QStyleOptionFrame option = edit.Option();
    const QRect contents = edit.style()->subElementRect(QStyle::SE_LineEditContents, &option, &edit);
    const QMargins margins = edit.textMargins();
    return edit.width() - contents.width() + margins.left() + margins.right() + 2 * kLineEditInnerMargin +
           kCursorWidth;
}

DialogUnits FieldFit_Widen(const DialogUnits& units, const QFont& font) {
    const QFontMetricsF metrics(font);
    const int chrome = FieldFit_EditChrome(font);
    DialogUnits widened = units;
    for (const FieldTexts& field : FieldFit_LongestTexts()) {
        const ControlTemplate* row = FindControl(BasicPageTemplate(), field.id);
        if (row == nullptr) {
            row = FindControl(ExtendedPageTemplate(), field.id);
        }
        if (row == nullptr || row->rect.width <= 0) {
            continue;
        }
        const double needed = std::ceil(WidestAdvance(metrics, field.texts)) + chrome;
        // Both edges are rounded to whole pixels, which can cost the field
        // up to one pixel of its width.
        widened.horizontal = std::max(widened.horizontal, (needed + 1) / row->rect.width);
    }
    return widened;
}

} // namespace vorn::app
