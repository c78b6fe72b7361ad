// How the window shows a message box. The window asks a presenter, so that a
// scripted run (and the tests) can answer boxes without a modal loop.
#pragma once

#include <cstdio>

#include <QString>
#include <QWidget>

#include "pages/page_view.h"

namespace vorn::app {

class MessagePresenter {
public:
    virtual ~MessagePresenter() = default;

    // A modal box owned by owner (nullptr: no owner) with the given caption;
    // returns the button pressed.
    virtual MessageButton Present(QWidget* owner, const QString& caption, const QString& text,
                                  MessageKind kind) = 0;
};

// Real message boxes: warning or information icon, OK or Yes and No.
class DialogMessagePresenter final : public MessagePresenter {
public:
    MessageButton Present(QWidget* owner, const QString& caption, const QString& text,
                          MessageKind kind) override;
};

// For unattended runs: prints each message as a line "message: <text>" to the
// stream and answers it at once, OK, or No to a question (so an unattended
// run never writes to the dongle).
class AutoAnswerPresenter final : public MessagePresenter {
public:
    explicit AutoAnswerPresenter(std::FILE* out) : out_(out) {}
    MessageButton Present(QWidget* owner, const QString& caption, const QString& text,
                          MessageKind kind) override;

private:
    std::FILE* out_;
};

} // namespace vorn::app
