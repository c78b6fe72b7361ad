// The main window over the in-process simulator: a fixture that builds it
// with a scripted message presenter and drives it with real mouse clicks and
// key presses, as a user would.
#pragma once

#include <memory>
#include <string>

#include <QAbstractButton>
#include <QCheckBox>
#include <QLineEdit>
#include <QRadioButton>
#include <QTest>
#include <gtest/gtest.h>

#include "app/main_dialog.h"
#include "dongle/device_list.h"
#include "scripted_presenter.h"
#include "support/sim_platform.h"

namespace vorn::testing {

class WindowFixture : public ::testing::Test {
protected:
    // The dongles are plugged in by the test (or not) before the window opens.
    void Open() {
        dialog_ = std::make_unique<app::MainDialog>(presenter_);
        dialog_->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(dialog_.get()));
    }

    void TearDown() override {
        dialog_.reset();
        Dongle_ClearList(); // no session outlives the simulator
    }

    app::QtPageView& Basic() { return dialog_->BasicView(); }
    app::QtPageView& Extended() { return dialog_->ExtendedView(); }

    // Brings the page to the front and clicks the control; check boxes and
    // radio buttons on their indicator.
    void Click(app::QtPageView& view, int id, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
        dialog_->Tabs()->setCurrentWidget(view.Page());
        auto* button = qobject_cast<QAbstractButton*>(view.Control(id));
        ASSERT_NE(button, nullptr) << id;
        ASSERT_TRUE(button->isVisible()) << id;
        const bool indicator = qobject_cast<QCheckBox*>(button) || qobject_cast<QRadioButton*>(button);
        const QPoint where = indicator ? QPoint(6, button->height() / 2) : button->rect().center();
        QTest::mouseClick(button, Qt::LeftButton, modifiers, where);
    }

    // Replaces a field's text by typing it (ASCII), as the user would.
    void Type(app::QtPageView& view, int id, const QString& text) {
        dialog_->Tabs()->setCurrentWidget(view.Page());
        auto* edit = qobject_cast<QLineEdit*>(view.Control(id));
        ASSERT_NE(edit, nullptr) << id;
        edit->setFocus();
        edit->selectAll();
        QTest::keyClick(edit, Qt::Key_Delete);
        QTest::keyClicks(edit, text);
    }

    // Boxes shown since the last call.
    std::vector<std::string> TakeMessages() {
        std::vector<std::string> texts = presenter_.Texts();
        presenter_.Clear();
        return texts;
    }

    SimPlatform platform_;
    ScriptedPresenter presenter_;
    std::unique_ptr<app::MainDialog> dialog_;
};

using Texts = std::vector<std::string>;

} // namespace vorn::testing
