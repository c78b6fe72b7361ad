// The texts of the clock and the stopwatch.
#include <gtest/gtest.h>

#include <ctime>
#include <string>

#include "pages/basic_page.h"
#include "pages/clock_text.h"
#include "pages/shell_text.h"

namespace vorn {
namespace {

// The local array has the full capacity the formatter needs, and the returned string ends at the
// first terminator, so its size is the length of the written text.
std::string ClockText(std::uint32_t seconds) {
    char text[kClockTextCapacity];
    FormatClockText(seconds, text);
    return text;
}

TEST(ClockText, FixedLayoutWithLineFeedAndUtc) {
    const std::pair<std::uint32_t, std::string> cases[] = {
        {0, "Thu Jan 01 00:00:00 1970\n UTC"},
        {4294967295u, "Sun Feb 07 06:28:15 2106\n UTC"},
        {951782400, "Tue Feb 29 00:00:00 2000\n UTC"},
        {1700000000, "Tue Nov 14 22:13:20 2023\n UTC"},
    };
    for (const auto& [seconds, expected] : cases) {
        EXPECT_EQ(ClockText(seconds), expected);
        EXPECT_EQ(ClockText(seconds).size(), kClockTextLength);
    }
}

// The step of 8393048 seconds is 97 days plus 3:24:08, so date and time of day both shift on every
// pass, in 512 samples. The counter has 64 bits because a 32-bit one could never pass 0xFFFFFFFF
// and the loop would not end.
TEST(ClockText, AgreesWithTheCLibraryAcrossTheRange) {
    // asctime's layout is the same up to its day padding; compare field by field.
    for (std::uint64_t s = 0; s <= 0xFFFFFFFFull; s += 86399ull * 97 + 12345) {
        const std::time_t t = static_cast<std::time_t>(s);
        std::tm tm{};
        ASSERT_NE(gmtime_r(&t, &tm), nullptr);
        char expected[64];
        std::strftime(expected, sizeof expected, "%a %b %d %H:%M:%S %Y\n UTC", &tm);
        ASSERT_EQ(ClockText(static_cast<std::uint32_t>(s)), expected) << s;
    }
}

// The largest count shows that the product must not be taken in 32 bits: 4294967295 * 2.7 / 1000
// is 11596411.6965, printed with six decimals.
TEST(ElapsedText, CountTimesTwoPointSevenOverAThousand) {
    const std::pair<std::uint32_t, std::u16string> cases[] = {
        {0, u"0.000000"},
        {1000, u"2.700000"},
        {10000, u"27.000000"},
        {4294967295u, u"11596411.696500"},
    };
    for (const auto& [count, expected] : cases) {
        char16_t text[32];
        FormatElapsedText(count, text, 32);
        EXPECT_EQ(std::u16string(text), expected);
    }
}

} // namespace
} // namespace vorn
