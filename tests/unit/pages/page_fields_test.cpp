// How the pages read numbers and 8-bit text out of their fields.
#include <gtest/gtest.h>

#include <string>

#include "fake_page_view.h"
#include "pages/page_fields.h"

namespace vorn {
namespace {

TEST(FieldParsing, SignedAndUnsignedNumbers) {
    struct Case {
        std::u16string text;
        std::int32_t asSigned;
        std::uint32_t asUnsigned;
    };
    const Case cases[] = {
        {u"", 0, 0},
        {u"abc", 0, 0},
        {u"-", 0, 0},
        {u"42", 42, 42},
        {u"  \t+17", 17, 17},
        {u"12ab34", 12, 12},
        {u"007", 7, 7},
        {u"-5", -5, 4294967291u},
        {u"-1", -1, 4294967295u},
        {u"2147483647", 2147483647, 2147483647u},
        {u"2147483648", 2147483647, 2147483648u},
        {u"4294967295", 2147483647, 4294967295u},
        {u"4294967296", 2147483647, 4294967295u},
        {u"-2147483648", -2147483647 - 1, 2147483648u},
        {u"-2147483649", -2147483647 - 1, 2147483647u},
        {u"-4294967295", -2147483647 - 1, 1u},
        {u"-99999999999", -2147483647 - 1, 4294967295u}, // out of range saturates, sign or not
        {u"99999999999999999999999", 2147483647, 4294967295u},
        {u"１２", 0, 0}, // full-width digits are not digits here
        {u"- 5", 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.text.begin(), c.text.end()));
        EXPECT_EQ(ParseSignedField(c.text), c.asSigned);
        EXPECT_EQ(ParseUnsignedField(c.text), c.asUnsigned);
    }
}

TEST(FieldParsing, OnlyTheFirst15CharactersCount) {
    testing::FakePageView view;
    view.texts[151] = "      123456789";  // 15 characters
    view.texts[152] = "       123456789"; // 16: the last digit does not fit the buffer
    view.texts[153] = "ああああああああああああああ1"; // 15 characters, 43 bytes
    EXPECT_EQ(ReadSignedField(view, 151), 123456789);
    EXPECT_EQ(ReadSignedField(view, 152), 12345678);
    EXPECT_EQ(ReadUnsignedField(view, 152), 12345678u);
    EXPECT_EQ(ReadSignedField(view, 153), 0);
    EXPECT_EQ(ReadSignedField(view, 999), 0); // a field never written is empty
}

TEST(FieldBytes, AtMostOneByteLessThanTheBufferAndWholeCharacters) {
    struct Case {
        std::string text;
        std::size_t capacity;
        std::string expected;
    };
    const Case cases[] = {
        {"abcdefghijklmnopqrstuvwxy", 36, "abcdefghijklmnopqrstuvwxy"},
        {std::string(40, 'k'), 36, std::string(35, 'k')},
        // 13 characters of 3 bytes: 39 bytes, cut to 11 whole characters (33 bytes)
        {"あいうえおかきくけこさしす", 36, "あいうえおかきくけこさ"},
        {"ab", 1, ""},
        {"", 36, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        testing::FakePageView view;
        view.texts[1072] = c.text;
        EXPECT_EQ(FetchFieldBytes(view, 1072, c.capacity), c.expected);
    }
}

} // namespace
} // namespace vorn
