// The window over a simulated dongle that fails: the answer to one program
// request cut or replaced by garbage, or the dongle unplugged. The button
// shows its error box with the label and the code of the failure, nothing of
// the bad answer reaches a field, and the window goes on working: the same
// button succeeds afterwards.
#include <QRegularExpression>
#include <QTabWidget>

#include <string>
#include <vector>

#include "pages/page_ids.h"
#include "window_fixture.h"

namespace vorn::testing {
namespace {

constexpr char kConnect[] = "Vornを接続してください";

struct ButtonCase {
    const char* name;
    bool extended;    // on the extended page
    int button;
    int resultField;  // the field the result goes to
    const char* label;
};

const ButtonCase kButtons[] = {
    {"clock", true, kIdGetTime, kIdTime, "リアルタイムクロック時間取得エラー"},
    {"hmac", true, kIdHmacGetHash, kIdHmacHash, "HMACSHA1値取得エラー"},
    {"tea", false, kIdTeaEncrypt, kIdTeaCipher1, "TEA暗号込エラー"},
};

class FailingDongle : public WindowFixture, public ::testing::WithParamInterface<ButtonCase> {
protected:
    app::QtPageView& PageOf(const ButtonCase& c) { return c.extended ? Extended() : Basic(); }

    void Prepare(const ButtonCase& c) {
        if (c.button == kIdHmacGetHash) Extended().SetText(kIdHmacText, "text to hash");
        if (c.button == kIdTeaEncrypt) {
            Type(Basic(), kIdTeaPlain1, "12345");
            Type(Basic(), kIdTeaPlain2, "67890");
        }
    }

    // The number of the message that carries the button's program request,
    // learnt from a faultless dongle with the same history.
    std::uint64_t ProgramMessageOf(const ButtonCase& c) {
        sim::Simulator& dry = platform_.AddDongle();
        std::vector<std::string> lines;
        dry.SetTrace([&](const std::string& line) { lines.push_back(line); });
        Open();
        Prepare(c);
        lines.clear();
        Click(PageOf(c), c.button);
        EXPECT_TRUE(TakeMessages().empty()) << c.name;
        std::uint64_t message = 0;
        for (const std::string& line : lines) {
            const std::size_t hash = line.find(" #");
            if (line.find("program AB0") != std::string::npos && hash != std::string::npos) {
                message = std::stoull(line.substr(hash + 2));
            }
        }
        dialog_.reset();
        Dongle_ClearList();
        platform_.Unplug(0);
        return message;
    }
};

TEST_P(FailingDongle, ACutAnswerShowsTheLinksCodeAndTheButtonWorksAgain) {
    const ButtonCase c = GetParam();
    const std::uint64_t message = ProgramMessageOf(c);
    ASSERT_GT(message, 0u);
    sim::SimConfig config;
    config.name = "cut";
    config.faults.truncate.nth = message;
    platform_.AddDongle(config);
    Open();
    Prepare(c);
    const std::string before = PageOf(c).GetText(c.resultField);

    Click(PageOf(c), c.button);
    EXPECT_EQ(TakeMessages(), Texts{std::string(c.label) + " : -1"}) << c.name;
    EXPECT_EQ(PageOf(c).GetText(c.resultField), before) << "nothing of the cut answer is shown";

    Click(PageOf(c), c.button);
    EXPECT_TRUE(TakeMessages().empty()) << c.name;
    EXPECT_NE(PageOf(c).GetText(c.resultField), before);
}

TEST_P(FailingDongle, AGarbageAnswerShowsANegativeCodeAndTheButtonWorksAgain) {
    const ButtonCase c = GetParam();
    const std::uint64_t message = ProgramMessageOf(c);
    ASSERT_GT(message, 0u);
    sim::SimConfig config;
    config.name = "garbage";
    config.faults.garbage.nth = message;
    platform_.AddDongle(config);
    Open();
    Prepare(c);
    const std::string before = PageOf(c).GetText(c.resultField);

    Click(PageOf(c), c.button);
    const Texts shown = TakeMessages();
    ASSERT_EQ(shown.size(), 1u) << c.name;
    const QRegularExpression form(QStringLiteral("^%1 : -[0-9]+$").arg(QString::fromUtf8(c.label)));
    EXPECT_TRUE(form.match(QString::fromStdString(shown[0])).hasMatch()) << shown[0];
    EXPECT_EQ(PageOf(c).GetText(c.resultField), before);

    Click(PageOf(c), c.button);
    EXPECT_TRUE(TakeMessages().empty()) << c.name;
    EXPECT_NE(PageOf(c).GetText(c.resultField), before);
}

INSTANTIATE_TEST_SUITE_P(Buttons, FailingDongle, ::testing::ValuesIn(kButtons),
                         [](const auto& info) { return std::string(info.param.name); });

class UnpluggedDongle : public WindowFixture {};

// Unplugged while the window is open, every button asks for the dongle and
// leaves its fields alone, tab changes still work, and once the dongle is
// back the same buttons give results.
TEST_F(UnpluggedDongle, TheWindowAsksForTheDongleAndWorksOnceItIsBack) {
    platform_.AddDongle();
    Open();
    platform_.Unplug(0);
    Click(Extended(), kIdGetTime);
    EXPECT_EQ(TakeMessages(), Texts{kConnect});
    EXPECT_TRUE(Extended().GetText(kIdTime).empty());
    Click(Basic(), kIdSerialButton);
    EXPECT_EQ(TakeMessages(), Texts{kConnect});
    EXPECT_TRUE(Basic().GetText(kIdSerialNo).empty());
    dialog_->Tabs()->setCurrentWidget(Extended().Page());
    EXPECT_EQ(dialog_->Tabs()->currentWidget(), Extended().Page());

    platform_.Plug(0);
    Click(Extended(), kIdGetTime);
    EXPECT_TRUE(TakeMessages().empty());
    EXPECT_FALSE(Extended().GetText(kIdTime).empty());
    Click(Basic(), kIdSerialButton);
    EXPECT_TRUE(TakeMessages().empty());
    EXPECT_EQ(Basic().GetText(kIdSerialNo), std::to_string(static_cast<std::int32_t>(platform_.Dongle().State().serial)));
}

} // namespace
} // namespace vorn::testing
