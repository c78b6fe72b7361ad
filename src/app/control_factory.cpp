#include "app/control_factory.h"

#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QRegularExpression>
#include <QRegularExpressionValidator>
#include <QString>
#include <QTabWidget>

#include "app/group_frame.h"

namespace vorn::app {

namespace {

bool Has(const ControlTemplate& row, std::uint32_t flag) { return (row.style & flag) != 0; }

// A read-only field is drawn as the platform draws one: in the face colour
// of buttons and dialogs instead of the white of a field one types into, so
// that it does not look editable.
void ShowAsReadOnly(QWidget* edit) {
    QPalette palette = edit->palette();
    for (const QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled}) {
        palette.setColor(group, QPalette::Base, palette.color(group, QPalette::Button));
    }
    edit->setPalette(palette);
}

QWidget* CreateEdit(const ControlTemplate& row, QWidget* parent) {
    const QString text = QString::fromUtf8(row.text);
    if (Has(row, kStyleMultiLine)) {
        auto* edit = new QPlainTextEdit(text, parent);
        edit->setReadOnly(Has(row, kStyleReadOnly));
        edit->setTabChangesFocus(true); // Tab moves through the dialog, as in every other field
        edit->setLineWrapMode(QPlainTextEdit::WidgetWidth);
        edit->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        if (edit->isReadOnly()) {
            ShowAsReadOnly(edit);
        }
        return edit;
    }
    auto* edit = new QLineEdit(text, parent);
    edit->setReadOnly(Has(row, kStyleReadOnly));
    if (edit->isReadOnly()) {
        ShowAsReadOnly(edit);
    }
    if (row.maxLength > 0) {
        edit->setMaxLength(row.maxLength);
    }
    if (Has(row, kStyleDigitsOnly)) {
        // Typing and pasting accept digits only; texts the program sets are not checked.
        edit->setValidator(
            new QRegularExpressionValidator(QRegularExpression(QStringLiteral("[0-9]*")), edit));
    }
    return edit;
}

QWidget* CreateButton(const ControlTemplate& row, QWidget* parent) {
    const QString text = QString::fromUtf8(row.text);
    switch (row.kind) {
    case ControlKind::kPushButton: {
        auto* button = new QPushButton(text, parent);
        // Enter on a focused button presses it; no button is a dialog default,
        // so Enter in a field does nothing.
        button->setAutoDefault(true);
        return button;
    }
    case ControlKind::kRadioButton: {
        auto* radio = new QRadioButton(text, parent); // siblings form one exclusive group
        radio->setChecked(row.checked);
        return radio;
    }
    default: {
        auto* box = new QCheckBox(text, parent);
        box->setChecked(row.checked);
        return box;
    }
    }
}

QWidget* CreateLabel(const ControlTemplate& row, QWidget* parent) {
    auto* label = new QLabel(QString::fromUtf8(row.text), parent);
    label->setTextFormat(Qt::PlainText);
    const Qt::Alignment horizontal = Has(row, kStyleRightAligned) ? Qt::AlignRight : Qt::AlignLeft;
    label->setAlignment(horizontal | Qt::AlignTop);
    return label;
}

// A label whose text is wider than its rectangle grows away from its aligned
// edge instead of cutting the text: with this font some Japanese labels
// ("パスワード") are wider than their rectangles.
QRect FitLabel(const ControlTemplate& row, const QWidget& label, QRect rect) {
    const int needed = label.sizeHint().width();
    if (needed <= rect.width()) {
        return rect;
    }
    if (Has(row, kStyleRightAligned)) {
        rect.setLeft(rect.right() + 1 - needed);
    } else {
        rect.setWidth(needed);
    }
    return rect;
}

// The widget of one row, not yet placed.
QWidget* Control_Create(const ControlTemplate& row, QWidget* parent) {
    QWidget* widget = nullptr;
    switch (row.kind) {
    case ControlKind::kEdit:
        widget = CreateEdit(row, parent);
        break;
    case ControlKind::kPushButton:
    case ControlKind::kRadioButton:
    case ControlKind::kCheckBox:
        widget = CreateButton(row, parent);
        break;
    case ControlKind::kStatic:
        widget = CreateLabel(row, parent);
        break;
    case ControlKind::kGroupBox:
        widget = new GroupFrame(QString::fromUtf8(row.text), parent);
        widget->setFocusPolicy(Qt::NoFocus);
        break;
    case ControlKind::kTabControl:
        widget = new QTabWidget(parent);
        break;
    }
    if (Has(row, kStyleNoTabStop) && widget->focusPolicy() != Qt::NoFocus) {
        widget->setFocusPolicy(Qt::ClickFocus);
    }
    widget->setProperty(kControlIdProperty, row.id);
    if (row.id != kNoControlId) {
        widget->setObjectName(QStringLiteral("control%1").arg(row.id));
    }
    return widget;
}

} // namespace

ControlMap Controls_Build(const DialogTemplate& dialog, QWidget* parent, const DialogUnits& units) {
    ControlMap controls;
    for (const ControlTemplate& row : dialog.controls) {
        QWidget* widget = Control_Create(row, parent);
        QRect rect = DialogUnits_ToPixels(units, row.rect);
        if (row.kind == ControlKind::kStatic) {
            rect = FitLabel(row, *widget, rect);
        }
        widget->setGeometry(rect);
        if (row.kind == ControlKind::kGroupBox) {
            // A frame drawn behind the controls it surrounds, never over them.
            widget->lower();
        }
        if (row.id != kNoControlId) {
            controls[row.id] = widget;
        }
    }
    return controls;
}

} // namespace vorn::app
