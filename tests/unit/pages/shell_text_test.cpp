// Bounded formatting and the error message box.
#include <gtest/gtest.h>

#include <string>

#include "fake_page_view.h"
#include "pages/shell_text.h"

namespace vorn {
namespace {

// The count is in UTF-16 code units, the same unit as the capacities of FormatTextW.
std::u16string Repeat(char16_t c, std::size_t n) { return std::u16string(n, c); }

TEST(FormatTextW, FitsExactlyOrIsCutAtCapacity) {
    struct Case {
        std::size_t textLength;
        std::uint32_t result;
        std::size_t kept;
    };
    const Case cases[] = {
        {254, kFormatOk, 254},
        {255, kFormatOk, 255},        // 255 characters and the terminator fill 256
        {256, kFormatTruncated, 255}, // one too many: the first 255 stay
        {400, kFormatTruncated, 255},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.textLength);
        // The closing z marks the last position. With 255 characters it must survive, with 256 it
        // is the one character that is cut, and the wide characters before it show that capacity
        // is counted in code units and not in bytes.
        const std::u16string text = Repeat(u'あ', c.textLength - 1) + u"z";
        // One element more than the capacity passed below, so a write past the end lands on a
        // marker that the last check reads.
        char16_t buffer[257];
        std::fill(std::begin(buffer), std::end(buffer), u'#');
        EXPECT_EQ(FormatTextW(buffer, 256, u"%s", text.c_str()), c.result);
        EXPECT_EQ(std::u16string(buffer), text.substr(0, c.kept));
        EXPECT_EQ(buffer[256], u'#'); // nothing beyond the capacity
    }
}

TEST(FormatTextW, BadCapacities) {
    char16_t buffer[4] = {u'a', u'b', u'c', 0};
    EXPECT_EQ(FormatTextW(buffer, 0, u"%d", 5), kFormatInvalidArgument);
    EXPECT_EQ(std::u16string(buffer), u"abc"); // capacity 0: untouched

    // The capacity claimed here is far larger than the array, so the refusal may write nothing but
    // the terminator in the first element.
    EXPECT_EQ(FormatTextW(buffer, kFormatMaxCapacity + 1, u"%d", 5), kFormatInvalidArgument);
    EXPECT_EQ(buffer[0], 0); // too large: the empty text

    char16_t one[1] = {u'x'};
    // A capacity of 1 is valid but holds only the terminator, so the result counts as truncated,
    // not as an invalid argument.
    EXPECT_EQ(FormatTextW(one, 1, u"%d", 5), kFormatTruncated);
    EXPECT_EQ(one[0], 0);
}

TEST(FormatTextW, FormatsThePagesUse) {
    char16_t buffer[64];
    EXPECT_EQ(FormatTextW(buffer, 64, u"%s : %d", u"ロックエラー", -9), kFormatOk);
    EXPECT_EQ(std::u16string(buffer), u"ロックエラー : -9");
    EXPECT_EQ(FormatTextW(buffer, 64, u"%f", 2.7), kFormatOk);
    EXPECT_EQ(std::u16string(buffer), u"2.700000");
    EXPECT_EQ(FormatTextW(buffer, 64, u"%u", 4294967295u), kFormatOk);
    EXPECT_EQ(std::u16string(buffer), u"4294967295");
    EXPECT_EQ(FormatTextW(buffer, 64, u"%5d|%-4s|%%|%c", 42, u"ab", u'字'), kFormatOk);
    EXPECT_EQ(std::u16string(buffer), u"   42|ab  |%|字");
    // An unknown conversion is refused as a whole, and the text left by the previous call is
    // cleared instead of staying in the buffer.
    EXPECT_EQ(FormatTextW(buffer, 64, u"%q"), kFormatInvalidArgument);
    EXPECT_EQ(buffer[0], 0);
}

TEST(FormatTextA, FormatsAndCuts) {
    char buffer[32];
    // The cast wraps to 32 bits before printing: 3000000000 - 4294967296 = -1294967296. The 16-bit
    // case below works the same way: 40000 - 65536 = -25536.
    EXPECT_EQ(FormatTextA(buffer, 32, "%ld", static_cast<long>(static_cast<std::int32_t>(3000000000u))), kFormatOk);
    EXPECT_EQ(std::string(buffer), "-1294967296");
    EXPECT_EQ(FormatTextA(buffer, 32, "%d", static_cast<int>(static_cast<std::int16_t>(40000))), kFormatOk);
    EXPECT_EQ(std::string(buffer), "-25536");
    EXPECT_EQ(FormatTextA(buffer, 32, "%02x%02x", 0x0A, 0xEF), kFormatOk);
    EXPECT_EQ(std::string(buffer), "0aef");
    // Capacity 5 leaves room for four characters and the terminator, so 123456 becomes 1234, while
    // the four letters of the next call fit exactly.
    EXPECT_EQ(FormatTextA(buffer, 5, "%ld", 123456L), kFormatTruncated);
    EXPECT_EQ(std::string(buffer), "1234");
    EXPECT_EQ(FormatTextA(buffer, 5, "%s", "abcd"), kFormatOk);
}

// The code is a signed 16-bit value, so 0xFFFF is shown as -1 and -32768 keeps its sign.
TEST(ShowErrorMessage, LabelBlankColonBlankCodeInAWarning) {
    struct Case {
        const char16_t* label;
        std::int16_t code;
        std::string expected;
    };
    const Case cases[] = {
        {u"GUSN取得エラー", -99, "GUSN取得エラー : -99"},
        {u"GUSN取得エラー", static_cast<std::int16_t>(0xFFFF), "GUSN取得エラー : -1"},
        {u"フィールド書込エラー", 32, "フィールド書込エラー : 32"},
        {u"ロックエラー", -32768, "ロックエラー : -32768"},
    };
    for (const Case& c : cases) {
        testing::FakePageView view;
        ShowErrorMessage(view, c.label, c.code);
        // This stops the test before the index below would read from an empty list.
        ASSERT_EQ(view.messages.size(), 1u);
        EXPECT_EQ(view.messages[0].text, c.expected);
        EXPECT_EQ(view.messages[0].kind, MessageKind::kWarning);
    }
}

// The cut applies to the finished message: 300 label characters already fill all 255 places, so
// the separator and the code drop out entirely.
TEST(ShowErrorMessage, ALongLabelIsCutAt255Characters) {
    testing::FakePageView view;
    const std::u16string label = Repeat(u'x', 300);
    ShowErrorMessage(view, label.c_str(), -1);
    EXPECT_EQ(view.messages.at(0).text, std::string(255, 'x'));
}

TEST(AppCaption, IsTheProgramName) {
    EXPECT_EQ(std::u16string(appCaption), u"VornDongleSample");
    EXPECT_EQ(AppCaptionUtf8(), "VornDongleSample");
}

TEST(TextConversion, RoundTripsAndReplacesMalformedInput) {
    const std::string text = "VornドングルAPIデモ 😀";
    EXPECT_EQ(Utf16ToUtf8(Utf8ToUtf16(text)), text);
    // The literal is split because a hex escape takes every hex digit that follows, and b is one.
    // The bad byte alone is replaced; the letter after it survives.
    EXPECT_EQ(Utf8ToUtf16("a\xFF" "b"), u"a\uFFFDb");
    EXPECT_EQ(Utf8ToUtf16("\xE3\x81"), u"\uFFFD"); // cut sequence
    // A surrogate without its partner has no UTF-8 form, so it becomes EF BF BD, the encoding of
    // U+FFFD.
    EXPECT_EQ(Utf16ToUtf8(std::u16string(1, char16_t(0xD800))), "\xEF\xBF\xBD");
}

} // namespace
} // namespace vorn
