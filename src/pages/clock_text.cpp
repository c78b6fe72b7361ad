/*
 * Turns a 32-bit count of seconds since 1970 into a fixed-width UTC text. The count is split into
 * whole days and the seconds left over; the days give the weekday and the calendar date, the
 * remainder the time of day.
 */
#include "pages/clock_text.h"

#include "pages/shell_text.h"

namespace vorn {
namespace {

constexpr const char* kWeekdays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
constexpr const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                   "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

struct CivilDate {
    std::int64_t year;
    unsigned month; // 1..12
    unsigned day;   // 1..31
};

// The proleptic Gregorian date of a day count from 1970-01-01.
CivilDate DateOfDays(std::int64_t days) {
    // Years are counted from March so that a leap day falls at the end of its year. Day 0 becomes
    // 719468: era 4, dayOfEra 135080, yearOfEra 369, dayOfYear 306, monthFromMarch 10, which is
    // January 1 of 369 + 1600 + 1 = 1970.
    days += 719468; // from 0000-03-01
    // Division truncates toward zero, so a negative count is shifted first to round down to its
    // 400-year era of 146097 days.
    const std::int64_t era = (days >= 0 ? days : days - 146096) / 146097;
    const std::int64_t dayOfEra = days - era * 146097;
    const std::int64_t yearOfEra = (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
    const std::int64_t dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
    const std::int64_t monthFromMarch = (5 * dayOfYear + 2) / 153;
    const unsigned day = static_cast<unsigned>(dayOfYear - (153 * monthFromMarch + 2) / 5 + 1);
    const unsigned month = static_cast<unsigned>(monthFromMarch < 10 ? monthFromMarch + 3 : monthFromMarch - 9);
    const std::int64_t year = yearOfEra + era * 400 + (month <= 2 ? 1 : 0);
    return {year, month, day};
}

} // namespace

void FormatClockText(std::uint32_t seconds, char text[kClockTextCapacity]) {
    const std::int64_t days = seconds / 86400;
    const std::uint32_t secondOfDay = seconds % 86400;
    const CivilDate date = DateOfDays(days);
    // Day 0 gives index 4, "Thu". The count comes from an unsigned value, so the index cannot be
    // negative.
    const char* weekday = kWeekdays[(days + 4) % 7]; // 1970-01-01 was a Thursday
    FormatTextA(text, kClockTextCapacity, "%s %s %02u %02u:%02u:%02u %04lld\n UTC", weekday,
                kMonths[date.month - 1], date.day, secondOfDay / 3600, secondOfDay / 60 % 60, secondOfDay % 60,
                static_cast<long long>(date.year));
}

} // namespace vorn
