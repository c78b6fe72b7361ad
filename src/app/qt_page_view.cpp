/*
 * Carries a page's reads and writes to its Qt widgets by numeric control ID: each call looks the
 * ID up in the control map, tries the widget against the classes it handles and converts between
 * UTF-8 strings and QString. An unknown ID or an unsuitable widget makes a write do nothing and a
 * read give an empty string or false. Message boxes go to the presenter with the page as owner.
 * The wait cursor is counted, because it belongs to the whole application.
 */
#include "app/qt_page_view.h"

#include <QAbstractButton>
#include <QApplication>
#include <QGroupBox>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>

#include "app/field_text.h"

namespace vorn::app {

namespace {

// A line edit's own limit when none is set.
constexpr int kLineEditDefaultLimit = 32767;

// The size is passed explicitly, so text with an embedded zero byte is not cut there.
QString FromUtf8(const std::string& text) {
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

std::string ToUtf8(const QString& text) {
    const QByteArray bytes = text.toUtf8();
    return std::string(bytes.constData(), static_cast<std::size_t>(bytes.size()));
}

} // namespace

QtPageView::QtPageView(QWidget* page, ControlMap controls, MessagePresenter& presenter,
                       QString caption)
    : page_(page), controls_(std::move(controls)), presenter_(presenter), caption_(std::move(caption)) {}

// The override cursor is application-wide and would outlast the view, so each level still open is
// undone here.
QtPageView::~QtPageView() {
    while (busyDepth_ > 0) {
        SetBusy(false);
    }
}

QWidget* QtPageView::Control(int id) const {
    const auto found = controls_.find(id);
    return found == controls_.end() ? nullptr : found->second;
}

std::string QtPageView::GetText(int id) const {
    QWidget* widget = Control(id);
    if (auto* edit = qobject_cast<QLineEdit*>(widget)) {
        return ToUtf8(edit->text());
    }
    if (auto* edit = qobject_cast<QPlainTextEdit*>(widget)) {
        // Multi-line text passes through this conversion here and through FieldText_ToMultiLine in
        // SetText; a change to one direction needs the other.
        return ToUtf8(FieldText_FromMultiLine(edit->toPlainText()));
    }
    if (auto* button = qobject_cast<QAbstractButton*>(widget)) {
        return ToUtf8(button->text());
    }
    if (auto* label = qobject_cast<QLabel*>(widget)) {
        return ToUtf8(label->text());
    }
    if (auto* box = qobject_cast<QGroupBox*>(widget)) {
        return ToUtf8(box->title());
    }
    return std::string();
}

void QtPageView::SetText(int id, const std::string& text) {
    QWidget* widget = Control(id);
    const QString value = FromUtf8(text);
    if (auto* edit = qobject_cast<QLineEdit*>(widget)) {
        edit->setText(FieldText_ForSingleLine(value));
    } else if (auto* edit = qobject_cast<QPlainTextEdit*>(widget)) {
        edit->setPlainText(FieldText_ToMultiLine(value));
    } else if (auto* button = qobject_cast<QAbstractButton*>(widget)) {
        button->setText(value);
    } else if (auto* label = qobject_cast<QLabel*>(widget)) {
        label->setText(value);
    } else if (auto* box = qobject_cast<QGroupBox*>(widget)) {
        box->setTitle(value);
    }
}

bool QtPageView::IsChecked(int id) const {
    auto* button = qobject_cast<QAbstractButton*>(Control(id));
    return button != nullptr && button->isCheckable() && button->isChecked();
}

void QtPageView::SetChecked(int id, bool checked) {
    auto* button = qobject_cast<QAbstractButton*>(Control(id));
    if (button == nullptr || !button->isCheckable()) {
        return;
    }
    // An exclusive radio button refuses to be cleared directly; clearing one
    // leaves its group with none set, as the platform's radio buttons allow.
    const bool exclusive = button->autoExclusive();
    // Setting a button keeps the flag on, so that Qt clears the others of its group.
    if (!checked && exclusive) {
        button->setAutoExclusive(false);
    }
    button->setChecked(checked); // emits toggled, not clicked: no command
    button->setAutoExclusive(exclusive);
}

void QtPageView::LimitText(int id, int maxCharacters) {
    if (auto* edit = qobject_cast<QLineEdit*>(Control(id))) {
        // Zero or less brings back the default limit. A limit shorter than the present text also
        // cuts that text.
        edit->setMaxLength(maxCharacters > 0 ? maxCharacters : kLineEditDefaultLimit);
    }
}

MessageButton QtPageView::ShowMessage(const std::string& text, MessageKind kind) {
    return presenter_.Present(page_, caption_, FromUtf8(text), kind);
}

bool QtPageView::IsShiftHeld() const {
    // Down now, or reported down with the input event being handled.
    const Qt::KeyboardModifiers modifiers =
        QGuiApplication::queryKeyboardModifiers() | QGuiApplication::keyboardModifiers();
    return modifiers.testFlag(Qt::ShiftModifier);
}

void QtPageView::SetVisible(bool visible) { page_->setVisible(visible); }

void QtPageView::SetBusy(bool busy) {
    if (busy) {
        ++busyDepth_;
        QApplication::setOverrideCursor(Qt::WaitCursor);
        // The work that follows blocks this thread: hand the cursor to the
        // window system now rather than at the next turn of the event loop.
        QGuiApplication::sync();
    } else if (busyDepth_ > 0) {
        // Calls nest: after true, true, false the depth is 1 and the wait cursor stays. A false
        // without a matching true is ignored, since it could take off a cursor set elsewhere.
        --busyDepth_;
        QApplication::restoreOverrideCursor();
    }
}

} // namespace vorn::app
