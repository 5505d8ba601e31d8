/*
 * Checks the date and time texts, first for moments given by hand, so that the results do not hang
 * on the host's clock, then for the present moment, where only the shape can be known.
 */
#include "services/clock.h"

#include <gtest/gtest.h>

#include <string>

namespace kelvane {
namespace {

TEST(DateText, MonthDayYearWithLeadingZeros) {
    EXPECT_EQ(date_text(HostTime{1994, 5, 7, 9, 5, 30, 0}), "05-07-1994");
    EXPECT_EQ(date_text(HostTime{2031, 12, 31, 23, 59, 59, 99}), "12-31-2031");
}

TEST(DayText, YearMonthDayWithLeadingZeros) {
    EXPECT_EQ(day_text(HostTime{1994, 5, 7, 9, 5, 30, 0}), "1994-05-07");
    EXPECT_EQ(day_text(HostTime{2031, 12, 31, 23, 59, 59, 99}), "2031-12-31");
    // Only the last four digits of the year and the last two of month and day are kept, so the
    // text stays ten characters wide.
    EXPECT_EQ(day_text(HostTime{12026, 112, 131, 0, 0, 0, 0}), "2026-12-31");
}

TEST(TimeText, RoundsToTheNearestSecond) {
    struct Case {
        HostTime moment;
        const char* expected;
    };
    const Case cases[] = {
        {{1994, 5, 7, 9, 5, 30, 0}, "09:05:30"},
        {{1994, 5, 7, 9, 5, 30, 49}, "09:05:30"},
        {{1994, 5, 7, 9, 5, 30, 50}, "09:05:31"},
        {{1994, 5, 7, 9, 5, 59, 50}, "09:06:00"},
        {{1994, 5, 7, 9, 59, 59, 99}, "10:00:00"},
        {{1994, 5, 7, 23, 59, 59, 50}, "00:00:00"},  // the clock turns over
        {{1994, 5, 7, 0, 0, 0, 0}, "00:00:00"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(time_text(c.moment), c.expected) << c.expected;
}

TEST(DateText, RoundingPastMidnightLeavesTheDate) {
    // Only the time is rounded, so the two texts together show midnight at the start of the same
    // day.
    HostTime last_moment{1994, 5, 7, 23, 59, 59, 75};
    EXPECT_EQ(time_text(last_moment), "00:00:00");
    EXPECT_EQ(date_text(last_moment), "05-07-1994");
}

TEST(ClockNow, HasTheFixedShapes) {
    std::string date = date_text();
    std::string time = time_text();
    // Asserted, since the indexing below needs the full length.
    ASSERT_EQ(date.size(), 10u);
    EXPECT_EQ(date[2], '-');
    EXPECT_EQ(date[5], '-');
    ASSERT_EQ(time.size(), 8u);
    EXPECT_EQ(time[2], ':');
    EXPECT_EQ(time[5], ':');
    EXPECT_LT(time.substr(0, 2), "24");
}

}  // namespace
}  // namespace kelvane
