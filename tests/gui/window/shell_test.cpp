// The program around the window: how it ends (Close, close box, Esc, always
// with exit code 0), what Enter does, and the single-instance guard.
#include <QApplication>
#include <QLineEdit>
#include <QTest>
#include <QTimer>
#include <functional>

#include <gtest/gtest.h>

#include "app/demo_app.h"
#include "app/main_dialog.h"
#include "app/single_instance.h"
#include "pages/page_ids.h"
#include "scripted_presenter.h"
#include "support/sim_platform.h"

namespace vorn::testing {
namespace {

// Runs the program through Demo_Run and steers it from inside its own event loop: RunWith queues a
// timer, the timer finds the visible main dialog and hands it to the test's action, and the exit
// code comes back as the result. Whatever an action learns about the dialog is copied into locals
// of the test during the run and checked afterwards. The two constants differ from the expected 0
// and from each other, so a failed comparison tells whether the window never came up or did not
// close.
constexpr int kNoWindowExit = 99;
constexpr int kStillOpenExit = 98;

// Counts hidden dialogs too, unlike OpenWindow, so a false result means that no main dialog exists
// among the top-level widgets at all.
bool AnyMainDialog() {
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        if (dynamic_cast<app::MainDialog*>(widget) != nullptr) {
            return true;
        }
    }
    return false;
}

// Skips dialogs that are not visible, so the same lookup finds the window during a run and gives
// null once it has ended.
app::MainDialog* OpenWindow() {
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        if (auto* dialog = dynamic_cast<app::MainDialog*>(widget); dialog != nullptr && dialog->isVisible()) {
            return dialog;
        }
    }
    return nullptr;
}

// Runs the program; once its window is up, act on it. The action is meant to
// close the window: a run whose window never opens, or stays open after the
// action, ends with its own exit code instead of hanging.
int RunWith(ScriptedPresenter& presenter, std::function<void(app::MainDialog&)> act) {
    // Queued before Demo_Run, because that call returns only when the program has ended. The timer
    // fires as soon as events are processed, so the window has to be visible by then.
    QTimer::singleShot(0, [act] {
        app::MainDialog* dialog = OpenWindow();
        if (dialog == nullptr) {
            QCoreApplication::exit(kNoWindowExit);
            return;
        }
        act(*dialog);
        // Looked at directly after the action returns: the action must close the window before it
        // returns, and must not delete the dialog, which is still used here.
        if (!dialog->Closed()) {
            QCoreApplication::exit(kStillOpenExit);
        }
    });
    return app::Demo_Run(app::DemoOptions{}, presenter, stdout, stderr);
}

// Gives null for a control that is not a single-line edit; the callers use the result unchecked,
// so pass only such IDs of the basic page.
QLineEdit* Field(app::MainDialog& dialog, int id) {
    return qobject_cast<QLineEdit*>(dialog.BasicView().Control(id));
}

// GoogleTest builds a new fixture for each test, but several runs within one test share the dongle
// and the list of shown messages.
class ShellTest : public ::testing::Test {
protected:
    SimPlatform platform_; // one dongle, so no box asks for one
    ScriptedPresenter presenter_;
    void SetUp() override { platform_.AddDongle(); }
};

TEST_F(ShellTest, CloseButtonCloseBoxAndEscEndTheProgramWithZero) {
    const struct {
        const char* how;
        std::function<void(app::MainDialog&)> close;
    } ways[] = {
        {"Close button", [](app::MainDialog& d) { QTest::mouseClick(d.CloseButton(), Qt::LeftButton); }},
        {"close box", [](app::MainDialog& d) { d.close(); }},
        {"Esc in a field",
         [](app::MainDialog& d) {
             QLineEdit* field = Field(d, kIdSerialNo);
             field->setFocus();
             // The key is sent to the field and not to the dialog, so this passes only if Esc
             // pressed in a child widget ends the program.
             QTest::keyClick(field, Qt::Key_Escape);
         }},
        {"Esc in the multi-line field",
         [](app::MainDialog& d) {
             // The page has to be the current tab first, since a widget on a hidden page cannot
             // take the focus.
             d.Tabs()->setCurrentIndex(kExtendedTabIndex);
             QWidget* field = d.ExtendedView().Control(kIdRsaCipher);
             field->setFocus();
             QTest::keyClick(field, Qt::Key_Escape);
         }},
        {"Esc on a page button",
         [](app::MainDialog& d) {
             d.Tabs()->setCurrentIndex(kExtendedTabIndex);
             QWidget* button = d.ExtendedView().Control(kIdGetTime);
             button->setFocus();
             QTest::keyClick(button, Qt::Key_Escape);
         }},
    };
    for (const auto& way : ways) {
        SCOPED_TRACE(way.how);
        bool closed = false;
        EXPECT_EQ(RunWith(presenter_,
                          [&](app::MainDialog& dialog) {
                              way.close(dialog);
                              closed = dialog.Closed();
                          }),
                  0);
        EXPECT_TRUE(closed);
        // A window left visible here would be picked up by the timer of the next way's run.
        EXPECT_EQ(OpenWindow(), nullptr);
    }
    EXPECT_TRUE(presenter_.shown.empty());
}

TEST_F(ShellTest, EnterInAFieldNeitherClosesNorCommandsButPressesAFocusedButton) {
    bool openAfterEnter = false;
    // Starts with a text the field never holds, so the comparison with the empty string fails if
    // the action did not run.
    std::string serialAfterFieldEnter = "unset";
    std::string serialAfterButtonEnter;
    EXPECT_EQ(RunWith(presenter_,
                      [&](app::MainDialog& dialog) {
                          QLineEdit* field = Field(dialog, kIdSerialNo);
                          field->setFocus();
                          // Return is the main key and Enter the one on the keypad; Qt gives them
                          // different codes, so both are tried.
                          QTest::keyClick(field, Qt::Key_Return);
                          QTest::keyClick(field, Qt::Key_Enter);
                          openAfterEnter = !dialog.Closed() && dialog.isVisible();
                          // Still empty if neither key pressed the serial number button on the
                          // field's behalf.
                          serialAfterFieldEnter = dialog.BasicView().GetText(kIdSerialNo);
                          QWidget* button = dialog.BasicView().Control(kIdSerialButton);
                          button->setFocus();
                          QTest::keyClick(button, Qt::Key_Return);
                          serialAfterButtonEnter = dialog.BasicView().GetText(kIdSerialNo);
                          dialog.OnCommand(kIdClose);
                      }),
              0);
    EXPECT_TRUE(openAfterEnter);
    EXPECT_EQ(serialAfterFieldEnter, "");
    // The field shows the serial as a signed 32-bit number: a serial of 3000000000 appears as
    // 3000000000 - 4294967296 = -1294967296.
    EXPECT_EQ(serialAfterButtonEnter, std::to_string(static_cast<std::int32_t>(platform_.Dongle().State().serial)));
    EXPECT_TRUE(presenter_.shown.empty());
}

TEST_F(ShellTest, ASecondCopyShowsTheMessageWithoutOwnerOrWindowAndEndsWithZero) {
    app::SingleInstanceGuard first;
    ASSERT_EQ(first.Acquire(), app::InstanceGuardResult::kAcquired);
    app::SingleInstanceGuard again;
    // The guard refuses a second holder even within one process, which is what lets the test play
    // the first copy for the Demo_Run below.
    EXPECT_EQ(again.Acquire(), app::InstanceGuardResult::kAlreadyRunning);

    // Starts as true so that the last check fails if no message is ever presented.
    bool windowDuringMessage = true;
    // Looks for a main dialog at the moment the message is presented, because after the run a
    // dialog could already be gone again, then passes the call on to be recorded.
    struct Observer final : app::MessagePresenter {
        ScriptedPresenter& inner;
        bool& window;
        Observer(ScriptedPresenter& p, bool& w) : inner(p), window(w) {}
        MessageButton Present(QWidget* owner, const QString& caption, const QString& text, MessageKind kind) override {
            window = AnyMainDialog();
            return inner.Present(owner, caption, text, kind);
        }
    } observer(presenter_, windowDuringMessage);
    // Called directly and not through RunWith, whose timer would have no window to act on.
    EXPECT_EQ(app::Demo_Run(app::DemoOptions{}, observer, stdout, stderr), 0);
    ASSERT_EQ(presenter_.shown.size(), 1u);
    EXPECT_EQ(presenter_.shown[0].text, "別のインスタンスが起動中です");
    EXPECT_EQ(presenter_.shown[0].caption, "VornDongleSample");
    EXPECT_EQ(presenter_.shown[0].kind, MessageKind::kWarning);
    EXPECT_FALSE(presenter_.shown[0].hadOwner);
    EXPECT_FALSE(windowDuringMessage);
}

TEST_F(ShellTest, OnceTheFirstCopyHasEndedANewStartSucceeds) {
    {
        // The enclosing block ends this guard's life, so the run below depends on its destructor
        // giving the instance free.
        app::SingleInstanceGuard first;
        ASSERT_EQ(first.Acquire(), app::InstanceGuardResult::kAcquired);
    }
    bool opened = false;
    EXPECT_EQ(RunWith(presenter_,
                      [&](app::MainDialog& dialog) {
                          opened = true;
                          // Cancel has to close the window just as kIdClose does; otherwise the
                          // run ends with kStillOpenExit.
                          dialog.OnCommand(kIdCancel);
                      }),
              0);
    EXPECT_TRUE(opened);
    // The guard is the program's for its whole run and free again after it.
    app::SingleInstanceGuard after;
    EXPECT_EQ(after.Acquire(), app::InstanceGuardResult::kAcquired);
}

TEST_F(ShellTest, OtherCommandsOfTheMainDialogDoNothing) {
    bool openAfter = false;
    EXPECT_EQ(RunWith(presenter_,
                      [&](app::MainDialog& dialog) {
                          // The serial number button belongs to the basic page, so its ID must
                          // mean nothing to the dialog's own command handler.
                          for (int id : {kIdTab, kIdSerialButton, 0, 3}) {
                              dialog.OnCommand(id);
                          }
                          // Read before the close command, which the action needs to end the run
                          // with 0.
                          openAfter = dialog.isVisible() && !dialog.Closed();
                          dialog.OnCommand(kIdClose);
                      }),
              0);
    EXPECT_TRUE(openAfter);
}

} // namespace
} // namespace vorn::testing
