// The main window: the tab control with the basic and the extended page and
// the "閉じる" button. Every button, check-box and radio-button click on a
// page reaches that page's logic as its control ID. The Close button, the
// close box and Esc end the program; Enter and Esc never reach a page as the
// commands 1 and 2.
#pragma once

#include <functional>
#include <memory>

#include <QPushButton>
#include <QTabWidget>
#include <QWidget>

#include "app/control_factory.h"
#include "app/dialog_units.h"
#include "app/message_presenter.h"
#include "app/qt_page_view.h"
#include "pages/basic_page.h"
#include "pages/extended_page.h"

namespace vorn::app {

class MainDialog final : public QWidget {
public:
    // Builds the window and both pages and runs their initialisation, the
    // basic page first (it probes the dongle for locked areas).
    explicit MainDialog(MessagePresenter& presenter);
    ~MainDialog() override;

    // Called once when a close command arrives (the window is hidden then).
    void SetOnClose(std::function<void()> onClose) { onClose_ = std::move(onClose); }

    // A command of the main dialog itself: 1 (Close) and 2 (close box, Esc)
    // end it; every other ID does nothing.
    void OnCommand(int id);

    bool Closed() const { return closed_; }
    QTabWidget* Tabs() const { return tabs_; }
    QPushButton* CloseButton() const { return closeButton_; }
    QtPageView& BasicView() const { return *basicView_; }
    QtPageView& ExtendedView() const { return *extendedView_; }
    const DialogUnits& Units() const { return units_; }

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    QWidget* BuildPage(const DialogTemplate& page, std::unique_ptr<QtPageView>* view);
    void ConnectCommands(QtPageView& view, std::function<void(int)> dispatch);
    void PlaceCentred();

    MessagePresenter& presenter_;
    DialogUnits units_;
    QTabWidget* tabs_ = nullptr;
    QPushButton* closeButton_ = nullptr;
    std::unique_ptr<QtPageView> basicView_;
    std::unique_ptr<QtPageView> extendedView_;
    BasicPage basicPage_;
    ExtendedPage extendedPage_;
    std::function<void()> onClose_;
    bool closed_ = false;
};

} // namespace vorn::app
