#include "app/message_presenter.h"

#include <QFontMetrics>
#include <QGridLayout>
#include <QMessageBox>
#include <QSpacerItem>

#include "app/dialog_units.h"
#include "pages/page_templates.h"

namespace vorn::app {

namespace {

// A title bar, a close box and a dialog frame: no minimise or maximise box,
// and a size the user cannot change.
constexpr Qt::WindowFlags kBoxFlags = Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                                      Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint |
                                      Qt::MSWindowsFixedSizeDialogHint;

// Qt sizes a box for its text and buttons only; a box whose caption would be
// cut is widened, as the platform's box makes itself wide enough for its
// caption. The title bar also holds the window icon and the close box, each
// about two text lines wide.
void WidenForCaption(QMessageBox& box, const QString& caption) {
    const QFontMetrics metrics(box.font());
    const int needed = metrics.horizontalAdvance(caption) + 4 * metrics.height();
    auto* grid = qobject_cast<QGridLayout*>(box.layout());
    if (grid == nullptr) {
        return;
    }
    grid->addItem(new QSpacerItem(needed, 0, QSizePolicy::Minimum, QSizePolicy::Fixed), grid->rowCount(), 0, 1,
                  grid->columnCount());
}

} // namespace

MessageButton DialogMessagePresenter::Present(QWidget* owner, const QString& caption,
                                              const QString& text, MessageKind kind) {
    const bool question = kind == MessageKind::kWarningYesNo;
    const QMessageBox::Icon icon =
        kind == MessageKind::kInformation ? QMessageBox::Information : QMessageBox::Warning;
    const QMessageBox::StandardButtons buttons =
        question ? (QMessageBox::Yes | QMessageBox::No) : QMessageBox::Ok;
    QMessageBox box(icon, caption, text, buttons, owner, kBoxFlags);
    box.setFont(DialogFont_For(MainDialogTemplate())); // Japanese glyphs also without an owner
    box.setTextFormat(Qt::PlainText);
    if (question) {
        box.setEscapeButton(QMessageBox::No);
    }
    WidenForCaption(box, caption);
    switch (box.exec()) {
    case QMessageBox::Yes:
        return MessageButton::kYes;
    case QMessageBox::No:
        return MessageButton::kNo;
    default:
        return question ? MessageButton::kNo : MessageButton::kOk;
    }
}

MessageButton AutoAnswerPresenter::Present(QWidget*, const QString&, const QString& text,
                                           MessageKind kind) {
    std::fprintf(out_, "message: %s\n", text.toUtf8().constData());
    std::fflush(out_);
    return kind == MessageKind::kWarningYesNo ? MessageButton::kNo : MessageButton::kOk;
}

} // namespace vorn::app
