#pragma once
// Thread-safety: any thread (pure functions; the clock is read through the C library).

#include <cstdint>
#include <string>
#include <string_view>

// The system's date-time: days since 1899-12-30 00:00, the time of day as the fraction.
// 0 stands for "no time at all".
using TDateTime = double;

struct DateTimeFields {
    int year = 1899;
    int month = 12;
    int day = 30;
    int hour = 0;
    int minute = 0;
    int second = 0;
    int millisecond = 0;
};

constexpr double MinutesPerDay = 1440.0;

// The local clock.
TDateTime now();

// The local date-time of a moment given as whole seconds since 1970-01-01 00:00 UTC (the
// system clock's count), plus milliseconds.
TDateTime localDateTime(int64_t unixSeconds, int millisecond = 0);

// Calendar fields of a day count. The value is first rounded to the nearest millisecond, so
// that 14:00 moved 60 minutes earlier reads 13:00 and not 12:59:59.999.
DateTimeFields decodeDateTime(TDateTime value);

// False when a field is out of range (month 13, 30 February, hour 24, ...).
bool tryEncodeDateTime(const DateTimeFields& fields, TDateTime& out);

// Moves a date-time by n minutes (n/1440 of a day). Wide enough that a caller can negate any
// 32-bit setting before passing it.
TDateTime incMinute(TDateTime value, int64_t minutes);

// The whole number of days between two date-times, computed on whole milliseconds and
// truncated: two days exactly is 2, not 1.999...
int64_t daysBetween(TDateTime a, TDateTime b);

// Formats with the tokens yyyy, yy, m, mm, d, dd, h, hh, n, nn, s, ss, zzz (any letter case;
// "m" is always the month, "n" the minutes). Other characters are copied.
std::string formatDateTime(std::string_view format, TDateTime value);

// Parses "yyyy-M-d H:mm" or "yyyy-M-d H:mm:ss" (four-digit year, month and day of one or two
// digits, 24-hour clock). Both the date and the time are required. Blanks around the text are
// ignored.
bool tryParseDateTime(std::string_view text, TDateTime& out);

// Removes blanks and control characters (every character up to the blank) at both ends.
std::string trim(std::string_view text);

// ISO 8601 text to the millisecond, "2024-05-02 08:30:00.000", and back. The database keeps
// date-times in this form.
std::string toIsoText(TDateTime value);
bool tryParseIsoText(std::string_view text, TDateTime& out);
