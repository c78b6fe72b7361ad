// The window as a Japanese desktop user sees it: Qt's standard buttons in
// Japanese, boxes and main window with a title bar and close box only, boxes
// wide enough for their caption, every field wide enough for the longest
// value it receives, read-only fields drawn as such, and every control of a
// group inside its frame as drawn. The pictures of both pages filled with
// their longest values and of the three box kinds stay in the build tree.
#include <QApplication>
#include <QDir>
#include <QFontMetricsF>
#include <QGroupBox>
#include <QImage>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QRegularExpression>
#include <QStyle>
#include <QStyleOptionFrame>
#include <QTimer>

#include <cmath>
#include <cstdint>
#include <limits>

#include "app/qt_translation.h"
#include "pages/page_ids.h"
#include "pages/page_templates.h"
#include "window_fixture.h"

namespace vorn::testing {
namespace {

QString SaveArtifact(const QPixmap& picture, const char* name) {
    const QDir directory(QStringLiteral(VORN_GUI_ARTIFACT_DIR));
    EXPECT_TRUE(QDir().mkpath(directory.absolutePath()));
    const QString path = directory.filePath(QString::fromLatin1(name));
    EXPECT_TRUE(picture.save(path, "PNG")) << path.toStdString();
    std::printf("screenshot: %s\n", path.toUtf8().constData());
    return path;
}

// "はい(&Y)" and "&Yes" are shown as "はい(Y)" and "Yes": compare without the
// mnemonic.
QString WithoutMnemonic(QString text) {
    text.remove(QRegularExpression(QStringLiteral("\\(&.\\)$")));
    text.remove(QLatin1Char('&'));
    return text;
}

// What a window manager's title bar needs for the caption: the caption in a
// bold title font a quarter larger than the box's, the window icon and the
// close box. Qt's own box leaves the caption fifty pixels in its own font.
int TitleBarNeeds(const QFont& font, const QString& caption) {
    QFont title = font;
    title.setBold(true);
    title.setPixelSize(font.pixelSize() * 5 / 4);
    return QFontMetrics(title).horizontalAdvance(caption) + 3 * QFontMetrics(font).height();
}

bool HasMinimiseOrMaximise(Qt::WindowFlags flags) {
    return flags.testFlag(Qt::WindowMinimizeButtonHint) || flags.testFlag(Qt::WindowMaximizeButtonHint);
}

// Only title, system menu and close box; Qt adds nothing of its own.
void ExpectDialogFrameOnly(Qt::WindowFlags flags) {
    EXPECT_TRUE(flags.testFlag(Qt::CustomizeWindowHint));
    EXPECT_TRUE(flags.testFlag(Qt::WindowTitleHint));
    EXPECT_TRUE(flags.testFlag(Qt::WindowCloseButtonHint));
    EXPECT_FALSE(HasMinimiseOrMaximise(flags));
    EXPECT_FALSE(flags.testFlag(Qt::WindowContextHelpButtonHint));
}

TEST(MessageBoxLookTest, EachKindHasJapaneseButtonsATitleBarWithCloseBoxOnlyAndRoomForItsCaption) {
    QString error;
    ASSERT_TRUE(app::QtTranslation_InstallJapanese(&error)) << error.toStdString();
    QWidget owner;
    owner.setFont(app::DialogFont_For(MainDialogTemplate()));
    owner.show();
    const QString caption = QStringLiteral("VornDongleSample");
    const struct {
        MessageKind kind;
        const char* text;
        QStringList buttons;
        const char* artifact;
    } cases[] = {
        {MessageKind::kWarning, "Vornを接続してください", {QStringLiteral("OK")}, "box-warning.png"},
        // A text narrower than the caption.
        {MessageKind::kInformation, "ロック成功!", {QStringLiteral("OK")}, "box-information.png"},
        {MessageKind::kWarningYesNo, "フィールドデータを書込みますか？",
         {QStringLiteral("はい"), QStringLiteral("いいえ")}, "box-question.png"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.artifact);
        QStringList shownButtons;
        Qt::WindowFlags flags;
        QSize size;
        QSize minimum;
        QSize maximum;
        QFont font;
        QString title;
        QTimer::singleShot(0, [&] {
            QMessageBox* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            ASSERT_NE(box, nullptr);
            for (QAbstractButton* button : box->buttons()) {
                shownButtons << WithoutMnemonic(button->text());
            }
            flags = box->windowFlags();
            size = box->size();
            minimum = box->minimumSize();
            maximum = box->maximumSize();
            font = box->font();
            title = box->windowTitle();
            SaveArtifact(box->grab(), c.artifact);
            box->buttons().first()->click();
        });
        app::DialogMessagePresenter presenter;
        presenter.Present(&owner, caption, QString::fromUtf8(c.text), c.kind);

        shownButtons.sort();
        QStringList expected = c.buttons;
        expected.sort();
        EXPECT_EQ(shownButtons, expected);
        EXPECT_EQ(title, caption);
        ExpectDialogFrameOnly(flags);
        EXPECT_EQ(minimum, maximum) << "the user cannot resize a box";
        ASSERT_GT(font.pixelSize(), 0);
        EXPECT_GE(size.width(), TitleBarNeeds(font, caption));
    }
}

// A copy's second-instance box has no owner and no window to take a font
// from; it still shows Japanese buttons and the caption.
TEST(MessageBoxLookTest, ABoxWithoutOwnerIsAsWideForItsCaption) {
    QString error;
    ASSERT_TRUE(app::QtTranslation_InstallJapanese(&error)) << error.toStdString();
    const QString caption = QStringLiteral("VornDongleSample");
    int width = 0;
    QString button;
    QFont font;
    QTimer::singleShot(0, [&] {
        QMessageBox* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        ASSERT_NE(box, nullptr);
        width = box->width();
        font = box->font();
        button = WithoutMnemonic(box->buttons().first()->text());
        box->buttons().first()->click();
    });
    app::DialogMessagePresenter presenter;
    presenter.Present(nullptr, caption, QStringLiteral("別のインスタンスが起動中です"), MessageKind::kWarning);
    ASSERT_GT(font.pixelSize(), 0);
    EXPECT_GE(width, TitleBarNeeds(font, caption));
    EXPECT_EQ(button, QStringLiteral("OK"));
}

class LookTest : public WindowFixture {
protected:
    void SetUp() override { Open(); } // no dongle needed: nothing is pressed

    QWidget* Control(int id) {
        QWidget* widget = Basic().Control(id);
        return widget != nullptr ? widget : Extended().Control(id);
    }
};

TEST_F(LookTest, MainWindowHasATitleBarCloseBoxAndDialogFrameOnlyAndAFixedSize) {
    ExpectDialogFrameOnly(dialog_->windowFlags());
    EXPECT_TRUE(dialog_->isWindow());
    EXPECT_EQ(dialog_->minimumSize(), dialog_->size());
    EXPECT_EQ(dialog_->maximumSize(), dialog_->size());
}

QStringList Repeated(const QString& alphabet, int length, const QString& tail = QString()) {
    QStringList texts;
    for (const QChar character : alphabet) {
        texts << QString(length, character) + tail;
    }
    return texts;
}

// The longest texts each field receives: what the pages write into it, and
// for the fields the user types into, their length limit filled.
struct LongestValue {
    int id;
    QStringList texts;
};

std::vector<LongestValue> LongestValues() {
    const QString ascii = [] {
        QString all;
        for (char16_t c = 0x20; c < 0x7F; ++c) all += QChar(c);
        return all;
    }();
    QStringList clock;
    for (const char* day : {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"}) {
        for (const char* month : {"Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"}) {
            clock << QString::asprintf("%s %s 07 06:28:15 2106\n UTC", day, month);
        }
    }
    std::vector<LongestValue> values = {
        // A timer count of 2^32 - 1 and of a million milliseconds.
        {kIdElapsed, {QStringLiteral("11596411.696500"), QStringLiteral("1000000.000000")}},
        // "%ld" of a signed 32-bit serial number or code.
        {kIdSerialNo, {QStringLiteral("-1294967296"), QStringLiteral("-2147483648")}},
        {kIdGusn, Repeated(QStringLiteral("0123456789abcdef"), 16) << QStringLiteral("0123456789abcdef")},
        // Signed 16-bit sizes and codes.
        {kIdMemSize1, {QStringLiteral("-32768"), QStringLiteral("-25536")}},
        {kIdMemSize2, {QStringLiteral("-32768"), QStringLiteral("-25536")}},
        // HMAC-SHA1 in Base64: 27 characters and "=".
        {kIdHmacHash,
         Repeated(QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/"), 27,
                  QStringLiteral("="))},
        {kIdTime, clock},
        {kIdHmacKey, Repeated(ascii, 25)},
        {kIdTdesKey, Repeated(ascii, 16)},
    };
    for (int id = kIdFirstValue; id <= kIdLastValue; ++id) {
        values.push_back({id, {QStringLiteral("4294967295")}});
    }
    for (int id : {kIdTeaKey1, kIdTeaKey2, kIdTeaKey3, kIdTeaKey4}) {
        values.push_back({id, {QStringLiteral("2147483647"), QStringLiteral("-214748364")}});
    }
    for (int id : {kIdTeaPlain1, kIdTeaPlain2, kIdTeaCipher1, kIdTeaCipher2}) {
        values.push_back({id, {QStringLiteral("4294967295")}});
    }
    return values;
}

// The width a line edit has for its text: the style's contents rectangle
// less the text margins and the two pixels the field keeps on each side.
int TextRoom(QLineEdit& edit) {
    QStyleOptionFrame option;
    option.initFrom(&edit);
    option.lineWidth = edit.hasFrame() ? edit.style()->pixelMetric(QStyle::PM_DefaultFrameWidth, &option, &edit) : 0;
    option.features = QStyleOptionFrame::None;
    const QRect contents = edit.style()->subElementRect(QStyle::SE_LineEditContents, &option, &edit);
    const QMargins margins = edit.textMargins();
    return contents.width() - margins.left() - margins.right() - 4;
}

TEST_F(LookTest, EveryFieldShowsTheLongestValueItReceivesWithoutClipping) {
    for (const LongestValue& value : LongestValues()) {
        auto* edit = qobject_cast<QLineEdit*>(Control(value.id));
        ASSERT_NE(edit, nullptr) << value.id;
        app::QtPageView& view = Basic().Control(value.id) != nullptr ? Basic() : Extended();
        dialog_->Tabs()->setCurrentWidget(view.Page());
        for (const QString& text : value.texts) {
            SCOPED_TRACE(value.id);
            SCOPED_TRACE(text.toStdString());
            view.SetText(value.id, text.toStdString());
            const QString shown = edit->text();
            const double width = QFontMetricsF(edit->font()).horizontalAdvance(shown);
            EXPECT_LE(std::ceil(width) + 1, TextRoom(*edit)) << "text " << width << " in field " << edit->width();
            // The cursor stands after the text and the text's start is still
            // in view: the field did not have to scroll.
            edit->setCursorPosition(static_cast<int>(shown.size()));
            QTest::qWait(0);
            EXPECT_EQ(edit->cursorPositionAt(QPoint(edit->rect().left() + 3, edit->height() / 2)), 0);
        }
    }
    // The pages with the widest of those values, for a look.
    for (const LongestValue& value : LongestValues()) {
        app::QtPageView& view = Basic().Control(value.id) != nullptr ? Basic() : Extended();
        const QFontMetricsF metrics(view.Control(value.id)->font());
        QString widest;
        for (const QString& text : value.texts) {
            if (metrics.horizontalAdvance(text) > metrics.horizontalAdvance(widest)) widest = text;
        }
        view.SetText(value.id, widest.toStdString());
    }
    dialog_->Tabs()->setCurrentIndex(kBasicTabIndex);
    SaveArtifact(dialog_->grab(), "longest-basic.png");
    dialog_->Tabs()->setCurrentIndex(kExtendedTabIndex);
    SaveArtifact(dialog_->grab(), "longest-extended.png");
}

// Where a group's frame lines are drawn, in the group's coordinates: the
// first pixel from each edge that differs from the background, looked for
// along a row and a column the title does not cross.
QMargins DrawnFrame(QGroupBox& group) {
    const QImage image = group.grab().toImage();
    const int column = image.width() * 7 / 8;
    const int row = image.height() * 3 / 4;
    const QRgb background = image.pixel(column, 0);
    const QRgb inside = image.pixel(image.width() / 2, image.height() / 2);
    int top = 0;
    while (top < image.height() && image.pixel(column, top) == background) ++top;
    int bottom = image.height() - 1;
    while (bottom > 0 && image.pixel(column, bottom) == inside) --bottom;
    int left = 0;
    while (left < image.width() && image.pixel(left, row) == inside) ++left;
    int right = image.width() - 1;
    while (right > 0 && image.pixel(right, row) == inside) --right;
    return QMargins(left, top, right, bottom);
}

TEST_F(LookTest, EveryControlOfAGroupLiesInsideTheGroupsFrameAsDrawn) {
    int groups = 0;
    for (const DialogTemplate* page : {&BasicPageTemplate(), &ExtendedPageTemplate()}) {
        app::QtPageView& view = page == &BasicPageTemplate() ? Basic() : Extended();
        dialog_->Tabs()->setCurrentWidget(view.Page());
        const QList<QGroupBox*> frames = view.Page()->findChildren<QGroupBox*>();
        ASSERT_FALSE(frames.isEmpty());
        for (QGroupBox* frame : frames) {
            ++groups;
            SCOPED_TRACE(frame->title().toStdString());
            const QFontMetrics metrics(frame->font());
            ASSERT_LT(metrics.horizontalAdvance(frame->title()) + 2 * metrics.height(), frame->width() * 7 / 8);
            const QMargins lines = DrawnFrame(*frame);
            // The title sits on the top line, as the platform draws it.
            EXPECT_GT(lines.top(), 0);
            EXPECT_LT(lines.top(), metrics.height() - 1);
            // Strictly inside the four lines, in page coordinates.
            const QRect inside(frame->x() + lines.left() + 1, frame->y() + lines.top() + 1,
                               lines.right() - lines.left() - 1, lines.bottom() - lines.top() - 1);
            int members = 0;
            for (QWidget* control : view.Page()->findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
                if (control == frame || !frame->geometry().contains(control->geometry().center()) ||
                    qobject_cast<QGroupBox*>(control) != nullptr) {
                    continue;
                }
                ++members;
                EXPECT_TRUE(inside.contains(control->geometry()))
                    << control->objectName().toStdString() << " "
                    << control->property("text").toString().toStdString() << " at y " << control->y()
                    << ", frame line at y " << frame->y() + lines.top();
            }
            EXPECT_GT(members, 0);
        }
    }
    EXPECT_EQ(groups, 5); // 領域選択, TEA, HMAC-SHA1, TDES, RSA
}

// Read-only fields are filled with the face colour of buttons, as the
// platform draws them; fields one types into stay white.
TEST_F(LookTest, ReadOnlyFieldsAreDrawnInTheFaceColourAndEditableOnesAreNot) {
    dialog_->Tabs()->setCurrentIndex(kExtendedTabIndex);
    const auto fill = [this](int id) {
        QWidget* field = Extended().Control(id);
        const QImage image = field->grab().toImage();
        return image.pixelColor(image.width() / 2, image.height() / 2);
    };
    const QColor face = Extended().Page()->palette().color(QPalette::Button);
    const QColor base = Extended().Page()->palette().color(QPalette::Base);
    ASSERT_NE(face, base);
    for (int id : {kIdHmacHash, kIdTime}) {
        SCOPED_TRACE(id);
        EXPECT_EQ(fill(id), face);
        EXPECT_TRUE(qobject_cast<QLineEdit*>(Extended().Control(id))->isReadOnly());
    }
    for (int id : {kIdHmacText, kIdTdesKey, kIdRsaPlain}) {
        SCOPED_TRACE(id);
        EXPECT_EQ(fill(id), base);
    }
}

} // namespace
} // namespace vorn::testing
