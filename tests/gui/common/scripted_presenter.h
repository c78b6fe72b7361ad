// A message presenter for the tests: records every box and answers it at
// once, from a queue of answers for questions (No when the queue is empty).
#pragma once

#include <deque>
#include <string>
#include <vector>

#include <QApplication>
#include <QPointer>

#include "app/message_presenter.h"

namespace vorn::testing {

struct ShownMessage {
    QPointer<QWidget> owner;
    bool hadOwner = false;
    std::string caption;
    std::string text;
    MessageKind kind;
    bool waitCursor = false; // the wait cursor was up while the box was shown
};

class ScriptedPresenter final : public app::MessagePresenter {
public:
    MessageButton Present(QWidget* owner, const QString& caption, const QString& text,
                          MessageKind kind) override {
        const QCursor* cursor = QApplication::overrideCursor();
        shown.push_back({owner, owner != nullptr, caption.toStdString(), text.toStdString(), kind,
                         cursor != nullptr && cursor->shape() == Qt::WaitCursor});
        if (kind != MessageKind::kWarningYesNo) {
            return MessageButton::kOk;
        }
        if (answers.empty()) {
            return MessageButton::kNo;
        }
        const MessageButton answer = answers.front();
        answers.pop_front();
        return answer;
    }

    std::vector<std::string> Texts() const {
        std::vector<std::string> texts;
        for (const ShownMessage& message : shown) {
            texts.push_back(message.text);
        }
        return texts;
    }

    void Clear() { shown.clear(); }

    std::vector<ShownMessage> shown;
    std::deque<MessageButton> answers;
};

} // namespace vorn::testing
