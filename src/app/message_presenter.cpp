#include "app/message_presenter.h"

#include <QMessageBox>

namespace vorn::app {

MessageButton DialogMessagePresenter::Present(QWidget* owner, const QString& caption,
                                              const QString& text, MessageKind kind) {
    const bool question = kind == MessageKind::kWarningYesNo;
    const QMessageBox::Icon icon =
        kind == MessageKind::kInformation ? QMessageBox::Information : QMessageBox::Warning;
    const QMessageBox::StandardButtons buttons =
        question ? (QMessageBox::Yes | QMessageBox::No) : QMessageBox::Ok;
    QMessageBox box(icon, caption, text, buttons, owner);
    box.setTextFormat(Qt::PlainText);
    if (question) {
        box.setEscapeButton(QMessageBox::No);
    }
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
