/*
 * Checks the date-time helpers on a scale where the whole number counts days from 1899-12-30 and
 * the fraction is the time of day: encoding, minute steps, day differences, parsing, ISO text,
 * trimming, formatting and reading the local clock. at() builds each value through
 * tryEncodeDateTime, so a date it refuses fails the test where it is made.
 */
#include "platform/DateTime.h"

#include <gtest/gtest.h>

#include <ctime>

namespace {

TDateTime at(int y, int mo, int d, int h = 0, int mi = 0, int s = 0) {
    TDateTime value = 0;
    EXPECT_TRUE(tryEncodeDateTime({y, mo, d, h, mi, s, 0}, value));
    return value;
}

} // namespace

TEST(DateTime, dayCountStartsAt1899_12_30) {
    EXPECT_DOUBLE_EQ(at(1899, 12, 30), 0.0);
    // 1899-12-31 is day 1 and 1900-01-01 day 2; noon adds 0.5.
    EXPECT_DOUBLE_EQ(at(1900, 1, 1), 2.0);
    EXPECT_DOUBLE_EQ(at(2024, 5, 1, 12), 45413.5);
    // -1.25 is day -1 with a quarter day: the fraction still counts forward from that day's
    // midnight, giving 06:00 on 1899-12-29.
    EXPECT_EQ(formatDateTime("yyyy-mm-dd hh:nn:ss", -1.25), "1899-12-29 06:00:00");
}

TEST(DateTime, movingByMinutesFormatsOnTheWholeMinute) {
    // 14:00 moved 60 minutes earlier is 13:00, not 12:59:59.999.
    const TDateTime begin = incMinute(at(2024, 5, 1, 14, 0), -60);
    EXPECT_EQ(formatDateTime("yyyy-mm-dd hh:nn:ss", begin), "2024-05-01 13:00:00");
    EXPECT_EQ(formatDateTime("yymmddhh", incMinute(at(2024, 5, 1, 14), -30)), "24050113");
    EXPECT_EQ(formatDateTime("hh:nn", incMinute(at(2024, 5, 3, 12), 60)), "13:00");
    // Many small steps still land on the minute.
    TDateTime value = at(2024, 5, 1, 0, 0);
    // 1440 steps of one minute make exactly one day, so the result must show 00:00:00.000 of the
    // next day.
    for (int i = 0; i < 1440; ++i) {
        value = incMinute(value, 1);
    }
    EXPECT_EQ(formatDateTime("yyyy-mm-dd hh:nn:ss.zzz", value), "2024-05-02 00:00:00.000");
}

TEST(DateTime, daysBetweenCountsWholeMilliseconds) {
    struct Case {
        TDateTime a, b;
        int64_t days;
    };
    // The first case spans 1 day 23 hours and counts 1; the third spans 13:00 to 13:00 and counts
    // 2 only if both minute steps land exactly; reversed order still counts 2; 2024 is a leap
    // year, so January 1 to March 4 is 31 + 29 + 3 = 63.
    const Case cases[] = {
        {at(2024, 5, 1, 13), at(2024, 5, 3, 12), 1},
        {at(2024, 5, 1, 12), at(2024, 5, 3, 12), 2},
        {incMinute(at(2024, 5, 1, 14), -60), incMinute(at(2024, 5, 3, 12), 60), 2},
        {at(2024, 5, 3, 12), at(2024, 5, 1, 12), 2},
        {at(2024, 5, 1), at(2024, 5, 1), 0},
        {at(2024, 1, 1), at(2024, 3, 4), 63},
        // Far beyond any calendar (a hub may send such a date): held, never overflowing.
        {4.541356e29, 45415.5, 100000000000 - 45416},
        {-4.541356e29, 4.541356e29, 200000000000},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(daysBetween(c.a, c.b), c.days) << formatDateTime("yyyy-mm-dd hh:nn", c.a);
    }
}

TEST(DateTime, parsesTheRequestFormsAndRejectsTheRest) {
    struct Case {
        const char* text;
        const char* expected; // nullptr: must not parse
    };
    // Accepted forms allow one-digit month, day and hour, optional seconds and surrounding blanks;
    // a lone date or time, a two-digit year, slashes, trailing text and any out-of-range field are
    // rejected.
    const Case cases[] = {
        {"2024-05-01 14:00", "2024-05-01 14:00:00"},
        {"2024-5-1 14:00:00", "2024-05-01 14:00:00"},
        {"2024-05-01 9:05:07", "2024-05-01 09:05:07"},
        {" 2024-12-31 23:59:59 ", "2024-12-31 23:59:59"},
        {"2024-02-29 00:00", "2024-02-29 00:00:00"},
        {"2024-05-01", nullptr},
        {"14:00", nullptr},
        {"", nullptr},
        {"2023-02-29 00:00", nullptr},
        {"2024-05-01 24:00", nullptr},
        {"2024-13-01 10:00", nullptr},
        {"24-05-01 10:00", nullptr},
        {"2024/05/01 10:00", nullptr},
        {"2024-05-01 10:00:00x", nullptr},
        {"2024-05-01 10:60", nullptr},
    };
    for (const Case& c : cases) {
        TDateTime value = 0;
        const bool parsed = tryParseDateTime(c.text, value);
        EXPECT_EQ(parsed, c.expected != nullptr) << c.text;
        if (parsed && c.expected != nullptr) {
            EXPECT_EQ(formatDateTime("yyyy-mm-dd hh:nn:ss", value), c.expected) << c.text;
        }
    }
}

TEST(DateTime, isoTextRoundTripsToTheSameDayCount) {
    // 09:00 less 30 minutes is 08:30, and 0.123 / 86400 adds 123 ms in day units.
    const TDateTime value = incMinute(at(2024, 5, 2, 9, 0), -30) + 0.123 / 86400.0;
    const std::string text = toIsoText(value);
    EXPECT_EQ(text, "2024-05-02 08:30:00.123");
    TDateTime back = 0;
    ASSERT_TRUE(tryParseIsoText(text, back));
    EXPECT_EQ(toIsoText(back), text);
    // The tolerance is half a millisecond expressed in days.
    EXPECT_NEAR(back, value, 0.5 / 86400000.0);
    EXPECT_FALSE(tryParseIsoText("yesterday", back));
}

TEST(DateTime, trimRemovesBlanksAndControlCharacters) {
    EXPECT_EQ(trim(" \t\r\n EraseCard \x01\x1f"), "EraseCard");
    EXPECT_EQ(trim("   "), "");
    EXPECT_EQ(trim("a b"), "a b");
}

TEST(DateTime, formatPadsEachFieldToItsWidth) {
    TDateTime value = 0;
    // The last field is milliseconds, so "zzz" pads 8 to "008" while a single "z" prints it
    // unpadded.
    ASSERT_TRUE(tryEncodeDateTime({987, 3, 4, 5, 6, 7, 8}, value));
    struct Case {
        const char* format;
        const char* expected;
    };
    const Case cases[] = {
        {"yyyy-mm-dd hh:nn:ss.zzz", "0987-03-04 05:06:07.008"},
        {"yy/m/d h:n:s z", "87/3/4 5:6:7 8"},
        {"YYYY-MM-DD HH:NN:SS", "0987-03-04 05:06:07"},
        {"dddd", "0404"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(formatDateTime(c.format, value), c.expected) << c.format;
    }
    // Half a second added after 23:59:59 appears as 500 milliseconds, not as a rounded-up next
    // second.
    EXPECT_EQ(formatDateTime("yyyy-mm-dd hh:nn:ss zzz", at(2024, 12, 31, 23, 59, 59) + 0.5 / 86400),
              "2024-12-31 23:59:59 500");
}

TEST(DateTime, localDateTimeOfTheSystemClockIsTheLocalClock) {
    // Read within one second of the system clock (tried again if a second boundary fell
    // between the readings).
    for (int attempt = 0; attempt < 20; ++attempt) {
        const std::time_t before = std::time(nullptr);
        const TDateTime local = now();
        // A changed second means now() may belong to a different second than before, so the
        // attempt is dropped.
        if (std::time(nullptr) != before) {
            continue;
        }
        EXPECT_EQ(formatDateTime("yyyy-mm-dd hh:nn:ss", localDateTime(before)),
                  formatDateTime("yyyy-mm-dd hh:nn:ss", local));
        // The second argument of localDateTime appears as the milliseconds field.
        EXPECT_EQ(formatDateTime("zzz", localDateTime(before, 250)), "250");
        return;
    }
    FAIL() << "no reading within one second";
}
