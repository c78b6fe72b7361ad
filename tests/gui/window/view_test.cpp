// The widgets built from the templates and the Qt PageView over them: the
// kinds, texts, geometry and tab order of every row, and how field texts,
// check states, limits, boxes, Shift and the wait cursor reach the page.
#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QFontMetricsF>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QTimer>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSignalSpy>
#include <QTabWidget>
#include <QTest>
#include <gtest/gtest.h>

#include <cmath>
#include <memory>

#include "app/control_factory.h"
#include "app/dialog_units.h"
#include "app/qt_page_view.h"
#include "pages/page_ids.h"
#include "pages/page_templates.h"
#include "pages/shell_text.h"
#include "scripted_presenter.h"

namespace vorn::app {
namespace {

using testing::ScriptedPresenter;

// Checks two layers: the widgets that Controls_Build makes from a template, and QtPageView, which
// takes the resulting ID map and gives a page its texts, states and boxes. The template test holds
// its own expectation of class, text and tab stops for each row and searches the built widgets for
// a match. The PageViewTest cases call Build first, since page and view are null until then, and
// record boxes with a scripted presenter. The real message boxes are tested separately, read and
// answered by a timer that fires while Present is waiting.
const char* ClassFor(const ControlTemplate& row) {
    switch (row.kind) {
    case ControlKind::kPushButton:
        return "QPushButton";
    case ControlKind::kEdit:
        return (row.style & kStyleMultiLine) != 0 ? "QPlainTextEdit" : "QLineEdit";
    case ControlKind::kStatic:
        return "QLabel";
    case ControlKind::kGroupBox:
        return "QGroupBox";
    case ControlKind::kRadioButton:
        return "QRadioButton";
    case ControlKind::kCheckBox:
        return "QCheckBox";
    case ControlKind::kTabControl:
        return "QTabWidget";
    }
    return "";
}

// The QAbstractButton cast covers push, radio and check buttons alike. A multi-line field gives
// its lines separated by LF alone, and a widget of another kind, such as the tab control, gives an
// empty string.
QString TextOf(const QWidget* widget) {
    if (auto* button = qobject_cast<const QAbstractButton*>(widget)) return button->text();
    if (auto* label = qobject_cast<const QLabel*>(widget)) return label->text();
    if (auto* box = qobject_cast<const QGroupBox*>(widget)) return box->title();
    if (auto* edit = qobject_cast<const QLineEdit*>(widget)) return edit->text();
    if (auto* edit = qobject_cast<const QPlainTextEdit*>(widget)) return edit->toPlainText();
    return QString();
}

// Tests one bit, because the focus policies are combinations: StrongFocus is 3 and contains
// TabFocus, 1, while ClickFocus is 2 and does not.
bool TakesTabFocus(const QWidget* widget) {
    return (widget->focusPolicy() & Qt::TabFocus) != 0;
}

class TemplateBuildTest : public ::testing::TestWithParam<const DialogTemplate*> {};

// Every row becomes a widget of its kind with its text and its rectangle in
// pixels; the focus chain runs through the rows in template order.
TEST_P(TemplateBuildTest, EveryRowIsBuiltWithItsKindTextGeometryAndTabOrder) {
    const DialogTemplate& dialog = *GetParam();
    QWidget parent;
    // Set before the units are computed from it; the children inherit the same font, so their
    // rectangles and their texts are measured alike.
    parent.setFont(DialogFont_For(dialog));
    const DialogUnits units = DialogUnits_ForFont(parent.font());
    const ControlMap controls = Controls_Build(dialog, &parent, units);

    // Direct children only: a tab widget or a multi-line edit brings inner widgets of its own,
    // which would spoil the count against the rows.
    const QList<QWidget*> built = parent.findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly);
    ASSERT_EQ(static_cast<std::size_t>(built.size()), dialog.controls.size());
    std::vector<QWidget*> tabStops;
    for (const ControlTemplate& row : dialog.controls) {
        SCOPED_TRACE(std::string("row ") + row.text + " id " + std::to_string(row.id));
        // The widget of this row: its ID, kind, text and top edge.
        const QRect expected = DialogUnits_ToPixels(units, row.rect);
        QWidget* widget = nullptr;
        for (QWidget* candidate : built) {
            // The ID alone does not identify a row, because rows without one share kNoControlId;
            // class, text and top edge tell them apart. The left edge and the width are left out
            // since a label may be wider than its row, and the tab control has no text to compare.
            if (candidate->property(kControlIdProperty).toInt() == row.id &&
                std::string(candidate->metaObject()->className()) == ClassFor(row) &&
                (row.kind == ControlKind::kTabControl || TextOf(candidate).toStdString() == row.text) &&
                candidate->geometry().top() == expected.top()) {
                EXPECT_EQ(widget, nullptr) << "two widgets for one row";
                widget = candidate;
            }
        }
        ASSERT_NE(widget, nullptr);
        if (row.kind == ControlKind::kStatic) {
            // A label may grow away from its aligned edge to show its text.
            EXPECT_EQ(widget->geometry().top(), expected.top());
            EXPECT_EQ(widget->geometry().height(), expected.height());
            EXPECT_GE(widget->geometry().width(), expected.width());
            EXPECT_GE(widget->geometry().width(), widget->sizeHint().width());
            // The aligned edge is the fixed one. A right-aligned label meant for x 20 to 59 that
            // needs 50 pixels must lie at 10 to 59, while any other label keeps its left edge and
            // grows to the right.
            if ((row.style & kStyleRightAligned) != 0) {
                EXPECT_EQ(widget->geometry().right(), expected.right());
            } else {
                EXPECT_EQ(widget->geometry().left(), expected.left());
            }
        } else {
            EXPECT_EQ(widget->geometry(), expected);
        }
        if (row.id != kNoControlId) {
            EXPECT_EQ(controls.at(row.id), widget);
        }
        // Collected from the widget's real policy and compared with the row's style just below, so
        // a wrong policy is reported there and the walk over the chain still follows the stops
        // that exist.
        if (TakesTabFocus(widget)) {
            tabStops.push_back(widget);
        }
        EXPECT_EQ(TakesTabFocus(widget),
                  (row.style & kStyleNoTabStop) == 0 && row.kind != ControlKind::kStatic &&
                      row.kind != ControlKind::kGroupBox);
    }
    for (std::size_t i = 1; i < tabStops.size(); ++i) {
        // The focus chain is a ring that also holds labels and other widgets Tab passes over, so
        // these are skipped. The walk stops at the first widget that takes Tab, at the latest at
        // the starting one, and a wrong order shows as a mismatch instead of an endless loop.
        QWidget* next = tabStops[i - 1]->nextInFocusChain();
        while (next != tabStops[i] && !TakesTabFocus(next)) {
            next = next->nextInFocusChain();
        }
        EXPECT_EQ(next, tabStops[i]) << "tab order breaks after stop " << i;
    }
}

// Each instance keeps only the address of a template, so the templates must live until the tests
// have run.
INSTANTIATE_TEST_SUITE_P(AllTemplates, TemplateBuildTest,
                         ::testing::Values(&MainDialogTemplate(), &BasicPageTemplate(),
                                           &ExtendedPageTemplate()));

TEST(DialogUnitsTest, FourUnitsAreTheAverageCharacterWidthAndEightTheLineHeight) {
    const QFont font = DialogFont_For(BasicPageTemplate());
    const QFontMetricsF metrics(font);
    // The average comes from the advance of all 52 letters set as one string. If that is 338
    // pixels, the average is 6.5, and 400 units, being 100 averages, must give 650 pixels; an
    // average rounded to 7 beforehand would give 700.
    const double average =
        metrics.horizontalAdvance(QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz")) / 52;
    const DialogUnits units = DialogUnits_ForFont(font);
    // Large multiples leave rounding no room to hide a wrong scale.
    const QSize size = DialogUnits_ToPixels(units, 400, 800);
    EXPECT_EQ(size.width(), std::lround(100 * average));
    EXPECT_EQ(size.height(), std::lround(100 * metrics.height()));
}

TEST(DialogUnitsTest, ControlsThatMeetInDialogUnitsMeetInPixels) {
    // Fractional scales, so that rounding matters. At 1.37 pixels a unit, a control at 1 with
    // width 1 has its edges at 1.37 and 2.74, rounded to 1 and 3. Rounding the width by itself
    // would give 1 and end the control at 2, a pixel short of its neighbour.
    const DialogUnits units{1.37, 1.91};
    for (int x = 0; x < 60; ++x) {
        for (int width = 1; width < 30; ++width) {
            const QRect left = DialogUnits_ToPixels(units, DialogRect{x, x, width, width});
            const QRect right = DialogUnits_ToPixels(units, DialogRect{x + width, x + width, 7, 7});
            // QRect::right() and bottom() name the last pixel inside the rectangle, hence the + 1.
            // The assertion ends the test at the first bad pair out of 60 * 29 = 1740.
            ASSERT_EQ(left.right() + 1, right.left()) << x << "+" << width;
            ASSERT_EQ(left.bottom() + 1, right.top()) << x << "+" << width;
        }
    }
}

// One page of each template with its view, shown, for the field tests.
class PageViewTest : public ::testing::Test {
protected:
    // Call it once per test: a second call would destroy the page while the earlier view still
    // refers to it. The font has to be set before the units are taken from it, and the page is
    // shown so that its fields can take focus and keys.
    void Build(const DialogTemplate& dialog) {
        page_ = std::make_unique<QWidget>();
        page_->setFont(DialogFont_For(dialog));
        ControlMap controls = Controls_Build(dialog, page_.get(), DialogUnits_ForFont(page_->font()));
        view_ = std::make_unique<QtPageView>(page_.get(), std::move(controls), presenter_,
                                             QString::fromStdString(AppCaptionUtf8()));
        page_->show();
    }
    // The view goes first because it was built on a plain pointer to the page and on the page's
    // widgets.
    void TearDown() override {
        view_.reset();
        page_.reset();
    }
    // Null for the multi-line field, which is a QPlainTextEdit.
    QLineEdit* Edit(int id) { return qobject_cast<QLineEdit*>(view_->Control(id)); }
    // Sends single key presses, so read-only state, digit filter and length limit apply as they do
    // for a user, whereas SetText stands for the program's own writing. The ID must exist on the
    // page.
    void Type(int id, const QString& keys) {
        QWidget* widget = view_->Control(id);
        widget->setFocus();
        QTest::keyClicks(widget, keys);
    }

    // Declared before the page and the view so that it is destroyed after them.
    ScriptedPresenter presenter_;
    std::unique_ptr<QWidget> page_;
    std::unique_ptr<QtPageView> view_;
};

TEST_F(PageViewTest, TextsCrossAsUtf8AndLineBreaksFitTheField) {
    Build(ExtendedPageTemplate());
    // The text "QUJD\r\nREVG\r\n" shows the difference: its 12 characters become 8 in a
    // single-line field and stay 8 when read back, while the multi-line field holds 10, with LF
    // alone, and gives 12 again.
    struct Case {
        int id;
        std::string set;
        std::string get;   // what the page reads back
        QString shown;     // what the widget holds
    } const cases[] = {
        {kIdTdesPlain, "平文テキスト", "平文テキスト", QStringLiteral("平文テキスト")},
        // A single-line field leaves line breaks out.
        {kIdTime, "Thu Jan 01 00:00:00 1970\n UTC", "Thu Jan 01 00:00:00 1970 UTC",
         QStringLiteral("Thu Jan 01 00:00:00 1970 UTC")},
        {kIdTdesCipher, "QUJD\r\nREVG\r\n", "QUJDREVG", QStringLiteral("QUJDREVG")},
        // The multi-line field shows lines and hands them back with CR LF.
        {kIdRsaCipher, "QUJD\r\nREVG\r\n", "QUJD\r\nREVG\r\n", QStringLiteral("QUJD\nREVG\n")},
        {kIdCreateKeyPair, "キーペア作成!", "キーペア作成!", QStringLiteral("キーペア作成!")},
        {4242, "nothing there", "", QString()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.id);
        view_->SetText(c.id, c.set);
        EXPECT_EQ(view_->GetText(c.id), c.get);
        // The last case has an ID that no control carries: SetText must ignore it, GetText must
        // give an empty string, and there is no widget to look at.
        if (QWidget* widget = view_->Control(c.id)) {
            EXPECT_EQ(TextOf(widget), c.shown);
        }
    }
}

TEST_F(PageViewTest, ValueFieldsTakeTypedDigitsOnlyAndEveryFieldItsLimit) {
    Build(BasicPageTemplate());
    // The filter works key by key: the letter, the minus sign and the space are dropped and the
    // digits around them stay, which leaves 1234.
    Type(kIdFirstValue, QStringLiteral("12a-3 4"));
    EXPECT_EQ(view_->GetText(kIdFirstValue), "1234");
    Type(kIdTeaKey1, QStringLiteral("-12"));
    EXPECT_EQ(view_->GetText(kIdTeaKey1), "-12"); // key fields are not digits-only
    // Twelve digits are typed and ten kept, just enough for 4294967295, the largest unsigned
    // 32-bit value.
    Type(kIdLastValue, QStringLiteral("123456789012"));
    EXPECT_EQ(view_->GetText(kIdLastValue), "1234567890");
    // A limit set later through the view holds for typing as well: the fourth and fifth digit are
    // refused, and the first three stay.
    view_->LimitText(kIdTeaPlain1, 3);
    Type(kIdTeaPlain1, QStringLiteral("98765"));
    EXPECT_EQ(view_->GetText(kIdTeaPlain1), "987");
    // The program's own texts are not subject to the digits rule.
    view_->SetText(kIdLastValue, "-5");
    EXPECT_EQ(view_->GetText(kIdLastValue), "-5");
}

TEST_F(PageViewTest, ReadOnlyFieldsRefuseTypingAndStayOutOfTheTabOrder) {
    Build(ExtendedPageTemplate());
    for (int id : {kIdHmacHash, kIdTime}) {
        SCOPED_TRACE(id);
        // Read-only stops the user and not the program, so this text must arrive while the keys
        // typed next must not.
        view_->SetText(id, "abc");
        Type(id, QStringLiteral("xyz"));
        EXPECT_EQ(view_->GetText(id), "abc");
        EXPECT_TRUE(Edit(id)->isReadOnly());
        // A click can still give the field the focus, but Tab passes it by.
        EXPECT_EQ(view_->Control(id)->focusPolicy(), Qt::ClickFocus);
    }
    // Here 31 characters are typed and 25 kept, and below 19 typed and 16 kept. The texts are
    // ASCII, so the byte count of the UTF-8 result equals the number of characters.
    Type(kIdHmacKey, QStringLiteral("0123456789012345678901234567890"));
    EXPECT_EQ(view_->GetText(kIdHmacKey).size(), 25u);
    Type(kIdTdesKey, QStringLiteral("0123456789012345678"));
    EXPECT_EQ(view_->GetText(kIdTdesKey).size(), 16u);
}

TEST_F(PageViewTest, TabMovesOnFromTheMultiLineFieldInsteadOfTypingATab) {
    Build(ExtendedPageTemplate());
    QWidget* cipher = view_->Control(kIdRsaCipher);
    page_->activateWindow();
    // Moving the focus by key needs an active window, and activation may arrive later through the
    // window system, so the test waits for it.
    ASSERT_TRUE(QTest::qWaitForWindowActive(page_.get()));
    cipher->setFocus();
    // A QPlainTextEdit types a tab character by default, so the field must have been set up to
    // pass the key on; the next stop is the time button.
    QTest::keyClick(cipher, Qt::Key_Tab);
    EXPECT_EQ(view_->GetText(kIdRsaCipher), "");
    EXPECT_EQ(page_->focusWidget(), view_->Control(kIdGetTime));
}

TEST_F(PageViewTest, CheckStatesChangeWithoutCommandsAndRadioButtonsExcludeEachOther) {
    Build(ExtendedPageTemplate());
    auto* first = qobject_cast<QAbstractButton*>(view_->Control(kIdKeyPair1));
    auto* lock = qobject_cast<QAbstractButton*>(view_->Control(kIdKeyPairLock2));
    // Both spies are in place before the first SetChecked, so a clicked signal caused by any of
    // the calls below would be counted.
    QSignalSpy firstClicks(first, &QAbstractButton::clicked);
    QSignalSpy lockClicks(lock, &QAbstractButton::clicked);

    view_->SetChecked(kIdKeyPair1, true);
    view_->SetChecked(kIdKeyPair3, true);
    EXPECT_FALSE(view_->IsChecked(kIdKeyPair1));
    EXPECT_TRUE(view_->IsChecked(kIdKeyPair3));
    // Qt itself refuses to uncheck the checked button of an exclusive group, so the view has to
    // get round that rule to reach the state with none of the three chosen.
    view_->SetChecked(kIdKeyPair3, false);
    EXPECT_FALSE(view_->IsChecked(kIdKeyPair1) || view_->IsChecked(kIdKeyPair2) ||
                 view_->IsChecked(kIdKeyPair3));
    view_->SetChecked(kIdKeyPairLock2, true);
    EXPECT_TRUE(view_->IsChecked(kIdKeyPairLock2));
    // Check boxes, unlike the radio buttons, do not affect each other.
    EXPECT_FALSE(view_->IsChecked(kIdKeyPairLock1));
    EXPECT_FALSE(view_->IsChecked(kIdRsaEncrypt)); // a push button has no check state
    EXPECT_EQ(firstClicks.count() + lockClicks.count(), 0);

    // A click is a command, and it has toggled the box before the command.
    bool checkedAtClick = false;
    QObject::connect(lock, &QAbstractButton::clicked, [&] { checkedAtClick = view_->IsChecked(kIdKeyPairLock2); });
    // Aimed at the left end, because a check box reacts only over its indicator and label, and the
    // middle of a wide one may lie beyond both.
    QTest::mouseClick(lock, Qt::LeftButton, Qt::NoModifier, QPoint(6, lock->height() / 2));
    EXPECT_EQ(lockClicks.count(), 1);
    // The box was still checked from the SetChecked call above, so the click turns it off, and a
    // handler that saw the state before the toggle would have read true.
    EXPECT_FALSE(checkedAtClick);
}

TEST_F(PageViewTest, ShiftIsSeenDuringTheClickThatCarriesIt) {
    Build(BasicPageTemplate());
    auto* button = qobject_cast<QAbstractButton*>(view_->Control(kIdReadWrite));
    std::vector<bool> shiftAtClick;
    // Asked inside the handler, while the click is being delivered; the second click, without
    // Shift, shows that the state does not stick.
    QObject::connect(button, &QAbstractButton::clicked, [&] { shiftAtClick.push_back(view_->IsShiftHeld()); });
    QTest::mouseClick(button, Qt::LeftButton, Qt::ShiftModifier);
    QTest::mouseClick(button, Qt::LeftButton, Qt::NoModifier);
    EXPECT_EQ(shiftAtClick, (std::vector<bool>{true, false}));
}

TEST_F(PageViewTest, BoxesCarryTheCaptionThePageAsOwnerAndTheirKind) {
    Build(BasicPageTemplate());
    // One answer is scripted for two boxes: the first gets kYes, and the second, with none left,
    // gets kOk.
    presenter_.answers = {MessageButton::kYes};
    EXPECT_EQ(view_->ShowMessage("フィールドデータを書込みますか？", MessageKind::kWarningYesNo), MessageButton::kYes);
    EXPECT_EQ(view_->ShowMessage("ロック成功!", MessageKind::kInformation), MessageButton::kOk);
    ASSERT_EQ(presenter_.shown.size(), 2u);
    for (const auto& message : presenter_.shown) {
        EXPECT_EQ(message.owner.data(), page_.get());
        EXPECT_EQ(message.caption, "VornDongleSample");
    }
    EXPECT_EQ(presenter_.shown[0].kind, MessageKind::kWarningYesNo);
    EXPECT_EQ(presenter_.shown[1].kind, MessageKind::kInformation);
}

// The real boxes: icon, buttons, caption and owner of each kind, and the
// button pressed as the page gets it.
TEST(DialogMessagePresenterTest, BoxesOfEachKindShowTheirIconButtonsCaptionAndOwner) {
    QWidget owner;
    owner.show();
    const struct {
        MessageKind kind;
        QMessageBox::Icon icon;
        QMessageBox::StandardButtons buttons;
        QMessageBox::StandardButton press; // NoButton: Esc
        MessageButton result;
    } cases[] = {
        {MessageKind::kWarning, QMessageBox::Warning, QMessageBox::Ok, QMessageBox::Ok, MessageButton::kOk},
        {MessageKind::kInformation, QMessageBox::Information, QMessageBox::Ok, QMessageBox::NoButton,
         MessageButton::kOk},
        {MessageKind::kWarningYesNo, QMessageBox::Warning, QMessageBox::Yes | QMessageBox::No, QMessageBox::Yes,
         MessageButton::kYes},
        {MessageKind::kWarningYesNo, QMessageBox::Warning, QMessageBox::Yes | QMessageBox::No, QMessageBox::No,
         MessageButton::kNo},
        {MessageKind::kWarningYesNo, QMessageBox::Warning, QMessageBox::Yes | QMessageBox::No, QMessageBox::NoButton,
         MessageButton::kNo},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.kind));
        QMessageBox::Icon icon = QMessageBox::NoIcon;
        QMessageBox::StandardButtons buttons;
        QString caption;
        QString text;
        QWidget* parent = nullptr;
        // Queued before Present, which blocks until the box is answered; the timer fires inside
        // the box's own event loop.
        QTimer::singleShot(0, [&] {
            QMessageBox* box = nullptr;
            for (QWidget* widget : QApplication::topLevelWidgets()) {
                if (auto* candidate = qobject_cast<QMessageBox*>(widget); candidate && candidate->isVisible()) {
                    box = candidate;
                }
            }
            ASSERT_NE(box, nullptr);
            // Copied while the box is open, since the comparisons come only after Present has
            // returned.
            icon = box->icon();
            buttons = box->standardButtons();
            caption = box->windowTitle();
            text = box->text();
            parent = box->parentWidget();
            // Esc counts as the harmless answer: kOk where OK is the only button, and kNo where
            // there are Yes and No.
            if (c.press == QMessageBox::NoButton) {
                QTest::keyClick(box, Qt::Key_Escape);
            } else {
                box->button(c.press)->click();
            }
        });
        app::DialogMessagePresenter presenter;
        const MessageButton result =
            presenter.Present(&owner, QStringLiteral("VornDongleSample"), QStringLiteral("本文"), c.kind);
        EXPECT_EQ(result, c.result);
        EXPECT_EQ(icon, c.icon);
        EXPECT_EQ(buttons, c.buttons);
        EXPECT_EQ(caption, QStringLiteral("VornDongleSample"));
        EXPECT_EQ(text, QStringLiteral("本文"));
        EXPECT_EQ(parent, &owner);
    }
}

TEST_F(PageViewTest, BusyShowsTheWaitCursorUntilTheWorkEnds) {
    Build(ExtendedPageTemplate());
    // Override cursors form one stack for the whole application, so one left behind by earlier
    // code would make the checks below meaningless.
    ASSERT_EQ(QApplication::overrideCursor(), nullptr);
    view_->SetBusy(true);
    ASSERT_NE(QApplication::overrideCursor(), nullptr);
    EXPECT_EQ(QApplication::overrideCursor()->shape(), Qt::WaitCursor);
    view_->SetBusy(false);
    EXPECT_EQ(QApplication::overrideCursor(), nullptr);
    view_->SetBusy(false); // an unmatched end leaves other cursors alone
    EXPECT_EQ(QApplication::overrideCursor(), nullptr);
}

TEST_F(PageViewTest, VisibilityFollowsThePage) {
    Build(BasicPageTemplate());
    // Build has already shown the page, so hiding comes first to make both calls a real change.
    view_->SetVisible(false);
    EXPECT_FALSE(page_->isVisible());
    view_->SetVisible(true);
    EXPECT_TRUE(page_->isVisible());
}

} // namespace
} // namespace vorn::app
