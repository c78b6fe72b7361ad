// The PageView of a page built from its template: field texts, check states,
// length limits, message boxes, the Shift query, visibility and the wait
// cursor, on the page's Qt widgets.
#pragma once

#include <QString>
#include <QWidget>

#include "app/control_factory.h"
#include "app/message_presenter.h"
#include "pages/page_view.h"

namespace vorn::app {

class QtPageView final : public PageView {
public:
    // page owns the widgets of controls; caption is the caption of every box.
    QtPageView(QWidget* page, ControlMap controls, MessagePresenter& presenter, QString caption);
    ~QtPageView() override;

    std::string GetText(int id) const override;
    void SetText(int id, const std::string& text) override;
    bool IsChecked(int id) const override;
    void SetChecked(int id, bool checked) override;
    void LimitText(int id, int maxCharacters) override;
    MessageButton ShowMessage(const std::string& text, MessageKind kind) override;
    bool IsShiftHeld() const override;
    void SetVisible(bool visible) override;
    void SetBusy(bool busy) override;

    QWidget* Page() const { return page_; }
    // nullptr for an ID the page does not have.
    QWidget* Control(int id) const;
    const ControlMap& Controls() const { return controls_; }

private:
    QWidget* page_;
    ControlMap controls_;
    MessagePresenter& presenter_;
    QString caption_;
    int busyDepth_ = 0;
};

} // namespace vorn::app
