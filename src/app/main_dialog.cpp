#include "app/main_dialog.h"

#include <QAbstractButton>
#include <QCloseEvent>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QScreen>

#include "app/field_fit.h"
#include "pages/shell_text.h"

namespace vorn::app {

namespace {

// A title bar, a close box and a dialog frame: no minimise or maximise box;
// the size is fixed.
constexpr Qt::WindowFlags kWindowFlags = Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                                         Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint |
                                         Qt::MSWindowsFixedSizeDialogHint;

} // namespace

MainDialog::MainDialog(MessagePresenter& presenter)
    : QWidget(nullptr, kWindowFlags), presenter_(presenter) {
    const DialogTemplate& main = MainDialogTemplate();
    setWindowTitle(QString::fromUtf8(main.title));
    setFont(DialogFont_For(main));
    // The font's dialog units, horizontally as wide as the longest value of
    // a field needs (the elapsed time's fifteen characters decide).
    units_ = FieldFit_Widen(DialogUnits_ForFont(font()), font());
    setFixedSize(DialogUnits_ToPixels(units_, main.width, main.height));

    const ControlMap controls = Controls_Build(main, this, units_);
    tabs_ = static_cast<QTabWidget*>(controls.at(kIdTab));
    closeButton_ = static_cast<QPushButton*>(controls.at(kIdClose));
    connect(closeButton_, &QAbstractButton::clicked, this, [this] { OnCommand(kIdClose); });

    // The pages are created and initialised in this order, each in its own tab.
    QWidget* basic = BuildPage(BasicPageTemplate(), &basicView_);
    BasicPage_Init(basicPage_, *basicView_);
    QWidget* extended = BuildPage(ExtendedPageTemplate(), &extendedView_);
    ExtendedPage_Init(extendedPage_, *extendedView_);
    tabs_->addTab(basic, QString::fromUtf8(kTabTexts[kBasicTabIndex]));
    tabs_->addTab(extended, QString::fromUtf8(kTabTexts[kExtendedTabIndex]));
    tabs_->setCurrentIndex(kBasicTabIndex);

    ConnectCommands(*basicView_, [this](int id) { BasicPage_OnCommand(basicPage_, *basicView_, id); });
    ConnectCommands(*extendedView_,
                    [this](int id) { ExtendedPage_OnCommand(extendedPage_, *extendedView_, id); });
    PlaceCentred();
}

MainDialog::~MainDialog() = default;

QWidget* MainDialog::BuildPage(const DialogTemplate& page, std::unique_ptr<QtPageView>* view) {
    auto* widget = new QWidget(this);
    widget->resize(DialogUnits_ToPixels(units_, page.width, page.height));
    ControlMap controls = Controls_Build(page, widget, units_);
    *view = std::make_unique<QtPageView>(widget, std::move(controls), presenter_,
                                         QString::fromStdString(AppCaptionUtf8()));
    return widget;
}

void MainDialog::ConnectCommands(QtPageView& view, std::function<void(int)> dispatch) {
    for (const auto& [id, widget] : view.Controls()) {
        // Buttons, check boxes and radio buttons report clicks by the user;
        // a state the program sets emits no click. Fields send no commands.
        if (auto* button = qobject_cast<QAbstractButton*>(widget)) {
            const int controlId = id;
            connect(button, &QAbstractButton::clicked, this,
                    [dispatch, controlId] { dispatch(controlId); });
        }
    }
}

void MainDialog::PlaceCentred() {
    if (QScreen* screen = QGuiApplication::primaryScreen()) {
        QRect frame(QPoint(0, 0), size());
        frame.moveCenter(screen->availableGeometry().center());
        move(frame.topLeft());
    }
}

void MainDialog::OnCommand(int id) {
    if (closed_ || (id != kIdClose && id != kIdCancel)) {
        return;
    }
    closed_ = true;
    hide();
    if (onClose_) {
        onClose_();
    }
}

void MainDialog::keyPressEvent(QKeyEvent* event) {
    // Esc not taken by the focused control is the dialog's cancel command.
    if (event->key() == Qt::Key_Escape) {
        OnCommand(kIdCancel);
        return;
    }
    QWidget::keyPressEvent(event);
}

void MainDialog::closeEvent(QCloseEvent* event) {
    OnCommand(kIdCancel);
    event->accept();
}

} // namespace vorn::app
