/*
 * Converts between TDateTime, a double counting days since 1899-12-30 with the time of day as its
 * fraction, and calendar fields and text. Decoding, formatting and day counting all go through
 * toMilliseconds, so a value is first rounded to whole milliseconds and then split into days and
 * time of day. Encoding validates the fields, counts days with daysFromCivil and rebuilds the
 * double. For values below zero the fraction still runs forward from the day's start, so encoding
 * subtracts the time while decoding uses floor division. toIsoText writes the text that
 * tryParseIsoText reads back, which is the form used for database values.
 */
#include "platform/DateTime.h"

#include "platform/LocalTime.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <ctime>

namespace {

constexpr int64_t MsPerDay = 86400000;

// Days from 1970-01-01 to a civil date (proleptic Gregorian).
int64_t daysFromCivil(int64_t y, unsigned m, unsigned d) {
    // Years are counted from March, which puts the leap day at the end of a year; January and
    // February belong to the year before.
    y -= m <= 2;
    // Era is a 400-year cycle of 146097 days; subtracting 399 first makes the division round down
    // for negative years.
    const int64_t era = (y >= 0 ? y : y - 399) / 400;
    const auto yoe = static_cast<unsigned>(y - era * 400);
    // Day of the year counted from March 1: March 1 gives 0, and January 1 gives (153*10+2)/5 =
    // 306.
    const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    // Tracing 1970-01-01 gives era 4, yoe 369, doy 306, doe 135080 and 4*146097 + 135080 = 719468,
    // so subtracting 719468 puts that day at zero.
    return era * 146097 + static_cast<int64_t>(doe) - 719468;
}

void civilFromDays(int64_t z, int& y, int& m, int& d) {
    z += 719468;
    const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const auto doe = static_cast<unsigned>(z - era * 146097);
    // The small divisions take back the leap days that fall inside the era, so that dividing by
    // 365 gives the year within the era.
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const unsigned mp = (5 * doy + 2) / 153;
    d = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
    m = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
    // January and February are moved back into their calendar year, undoing the March start.
    y = static_cast<int>(static_cast<int64_t>(yoe) + era * 400 + (m <= 2));
}

// 1899-12-30 counted from 1970-01-01.
const int64_t EpochOffsetDays = daysFromCivil(1899, 12, 30);

bool isLeap(int y) {
    return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
}

int daysInMonth(int y, int m) {
    static const int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return m == 2 && isLeap(y) ? 29 : days[m - 1];
}

// A day count as whole milliseconds since 1899-12-30, rounded to the nearest millisecond.
// For negative values the fraction is the time of day, counted forward from the day's start.
int64_t toMilliseconds(TDateTime value) {
    // A value from outside (a hub's request, say) may lie far beyond any calendar: it is held
    // to 10^11 days either way, whose milliseconds still fit, instead of overflowing.
    constexpr double LimitDays = 1e11;
    // NaN is treated as 0, which is 1899-12-30 at midnight.
    if (std::isnan(value)) {
        return 0;
    }
    value = std::clamp(value, -LimitDays, LimitDays);
    if (value >= 0) {
        return std::llround(value * MsPerDay);
    }
    // Example: -1.25 gives days -1 and timeMs 21600000, so the result is -64800000, which is 06:00
    // on the day before the epoch.
    const double days = std::trunc(value);
    const int64_t timeMs = std::llround(std::fabs(value - days) * MsPerDay);
    return static_cast<int64_t>(days) * MsPerDay + timeMs;
}

// Appends the number with at least `width` digits, zeros in front, as "%0*d" does. Written out
// by hand: every log entry carries a time stamp, and snprintf was most of its cost.
void appendPadded(std::string& out, int value, int width) {
    // Negative values fall back to snprintf, which puts the sign in front of the zeros.
    if (value < 0) {
        char buffer[16];
        std::snprintf(buffer, sizeof buffer, "%0*d", width, value);
        out += buffer;
        return;
    }
    // Twelve places hold every digit of an int.
    char digits[12];
    int n = 0;
    do {
        digits[n++] = static_cast<char>('0' + value % 10);
        value /= 10;
    } while (value > 0);
    for (int i = n; i < width; ++i) {
        out += '0';
    }
    while (n > 0) {
        out += digits[--n];
    }
}

// Reads 1..maxDigits digits at pos; false when there are none.
bool readNumber(std::string_view text, size_t& pos, size_t maxDigits, int& out) {
    size_t start = pos;
    while (pos < text.size() && pos - start < maxDigits &&
           std::isdigit(static_cast<unsigned char>(text[pos]))) {
        ++pos;
    }
    if (pos == start) {
        return false;
    }
    // At most four digits are read, so the value always fits in an int.
    std::from_chars(text.data() + start, text.data() + pos, out);
    return true;
}

bool expect(std::string_view text, size_t& pos, char c) {
    if (pos < text.size() && text[pos] == c) {
        ++pos;
        return true;
    }
    return false;
}

} // namespace

TDateTime now() {
    const int64_t ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                           std::chrono::system_clock::now().time_since_epoch())
                           .count();
    return localDateTime(ms / 1000, static_cast<int>(ms % 1000));
}

TDateTime localDateTime(int64_t unixSeconds, int millisecond) {
    const std::tm local = localTime(unixSeconds);
    DateTimeFields fields;
    fields.year = local.tm_year + 1900;
    fields.month = local.tm_mon + 1;
    fields.day = local.tm_mday;
    fields.hour = local.tm_hour;
    fields.minute = local.tm_min;
    fields.second = local.tm_sec;
    fields.millisecond = millisecond;
    TDateTime value = 0;
    tryEncodeDateTime(fields, value);
    return value;
}

DateTimeFields decodeDateTime(TDateTime value) {
    const int64_t ms = toMilliseconds(value);
    // Floor division: in the -64800000 example rest becomes 21600000 and days becomes -1, which
    // again gives 06:00 on the day before the epoch.
    int64_t days = ms / MsPerDay;
    int64_t rest = ms % MsPerDay;
    if (rest < 0) {
        rest += MsPerDay;
        --days;
    }
    DateTimeFields fields;
    civilFromDays(days + EpochOffsetDays, fields.year, fields.month, fields.day);
    fields.hour = static_cast<int>(rest / 3600000);
    fields.minute = static_cast<int>(rest / 60000 % 60);
    fields.second = static_cast<int>(rest / 1000 % 60);
    fields.millisecond = static_cast<int>(rest % 1000);
    return fields;
}

bool tryEncodeDateTime(const DateTimeFields& f, TDateTime& out) {
    // The month is checked before daysInMonth indexes its table, and the || stops at the first
    // failure.
    if (f.year < 1 || f.year > 9999 || f.month < 1 || f.month > 12 || f.day < 1 ||
        f.day > daysInMonth(f.year, f.month) || f.hour < 0 || f.hour > 23 || f.minute < 0 ||
        f.minute > 59 || f.second < 0 || f.second > 59 || f.millisecond < 0 ||
        f.millisecond > 999) {
        return false;
    }
    const int64_t days =
        daysFromCivil(f.year, static_cast<unsigned>(f.month), static_cast<unsigned>(f.day)) -
        EpochOffsetDays;
    // 1000LL widens the sum to 64 bits before the millisecond multiplication.
    const int64_t timeMs = ((f.hour * 60 + f.minute) * 60 + f.second) * 1000LL + f.millisecond;
    const double time = static_cast<double>(timeMs) / MsPerDay;
    // Before 1899-12-30 the fraction still counts forward from the day's start.
    out = days >= 0 ? static_cast<double>(days) + time : static_cast<double>(days) - time;
    return true;
}

TDateTime incMinute(TDateTime value, int64_t minutes) {
    return value + static_cast<double>(minutes) / MinutesPerDay;
}

int64_t daysBetween(TDateTime a, TDateTime b) {
    const int64_t first = toMilliseconds(a);
    const int64_t second = toMilliseconds(b);
    // The distance taken unsigned: two values at the far ends would overflow a signed difference.
    const uint64_t span = first >= second
                              ? static_cast<uint64_t>(first) - static_cast<uint64_t>(second)
                              : static_cast<uint64_t>(second) - static_cast<uint64_t>(first);
    // Only whole days count and the order of the arguments does not matter: 1.9 and 0.0 are 1 day
    // apart.
    return static_cast<int64_t>(span / MsPerDay);
}

std::string formatDateTime(std::string_view format, TDateTime value) {
    const DateTimeFields f = decodeDateTime(value);
    std::string out;
    out.reserve(format.size() + 8);
    size_t i = 0;
    // Counts how often the letter repeats from i, ignoring letter case.
    auto runOf = [&](char letter) {
        size_t n = 0;
        while (i + n < format.size() &&
               std::tolower(static_cast<unsigned char>(format[i + n])) == letter) {
            ++n;
        }
        return n;
    };
    while (i < format.size()) {
        const char c = static_cast<char>(std::tolower(static_cast<unsigned char>(format[i])));
        size_t n = 0;
        switch (c) {
        case 'y':
            n = runOf('y');
            // Four or more y letters print the full year and use up four of them; one to three
            // print two digits.
            if (n >= 4) {
                appendPadded(out, f.year, 4);
                n = 4;
            } else {
                appendPadded(out, f.year % 100, 2);
                // "yy" (or "yyy"): the year within its century.
            }
            break;
        case 'm':
        case 'd':
        case 'h':
        // 'n' stands for minutes because 'm' is the month. A run longer than two uses up only two
        // letters, and the rest start a new field.
        case 'n':
        case 's': {
            n = runOf(c);
            if (n > 2) {
                n = 2;
            }
            const int v = c == 'm'   ? f.month
                          : c == 'd' ? f.day
                          : c == 'h' ? f.hour
                          : c == 'n' ? f.minute
                                     : f.second;
            // A single letter prints no leading zero: day 5 is "5" with 'd' and "05" with 'dd'.
            appendPadded(out, v, n == 2 ? 2 : 1);
            break;
        }
        case 'z': {
            n = runOf('z');
            // One or two z letters print the milliseconds without padding; three or more print
            // three digits and use up three letters.
            appendPadded(out, f.millisecond, n >= 3 ? 3 : 1);
            n = n >= 3 ? 3 : n;
            break;
        }
        default:
            // Every other character, separators included, is copied as it stands.
            out += format[i];
            n = 1;
            break;
        }
        i += n;
    }
    return out;
}

bool tryParseDateTime(std::string_view input, TDateTime& out) {
    const std::string text = trim(input);
    DateTimeFields f;
    size_t pos = 0;
    size_t yearStart = pos;
    // The year needs exactly four digits; the month and day take one or two. At least one space
    // must separate the date from the time, and further spaces are skipped.
    if (!readNumber(text, pos, 4, f.year) || pos - yearStart != 4 || !expect(text, pos, '-') ||
        !readNumber(text, pos, 2, f.month) || !expect(text, pos, '-') ||
        !readNumber(text, pos, 2, f.day) || !expect(text, pos, ' ')) {
        return false;
    }
    while (pos < text.size() && text[pos] == ' ') {
        ++pos;
    }
    if (!readNumber(text, pos, 2, f.hour) || !expect(text, pos, ':') ||
        !readNumber(text, pos, 2, f.minute)) {
        return false;
    }
    // Seconds are optional, but a colon after the minutes must be followed by digits.
    if (expect(text, pos, ':') && !readNumber(text, pos, 2, f.second)) {
        return false;
    }
    // Trailing text makes the whole input invalid.
    if (pos != text.size()) {
        return false;
    }
    return tryEncodeDateTime(f, out);
}

std::string trim(std::string_view text) {
    size_t begin = 0;
    size_t end = text.size();
    // Every control character counts as blank, not just spaces.
    while (begin < end && static_cast<unsigned char>(text[begin]) <= ' ') {
        ++begin;
    }
    while (end > begin && static_cast<unsigned char>(text[end - 1]) <= ' ') {
        --end;
    }
    return std::string(text.substr(begin, end - begin));
}

std::string toIsoText(TDateTime value) {
    return formatDateTime("yyyy-mm-dd hh:nn:ss.zzz", value);
}

bool tryParseIsoText(std::string_view text, TDateTime& out) {
    DateTimeFields f;
    size_t pos = 0;
    if (!readNumber(text, pos, 4, f.year) || !expect(text, pos, '-') ||
        !readNumber(text, pos, 2, f.month) || !expect(text, pos, '-') ||
        !readNumber(text, pos, 2, f.day)) {
        return false;
    }
    if (pos < text.size()) {
        // A date alone is accepted. A time may follow after a space or a 'T', with seconds and a
        // fraction optional.
        if (!(expect(text, pos, ' ') || expect(text, pos, 'T')) ||
            !readNumber(text, pos, 2, f.hour) || !expect(text, pos, ':') ||
            !readNumber(text, pos, 2, f.minute)) {
            return false;
        }
        if (expect(text, pos, ':')) {
            if (!readNumber(text, pos, 2, f.second)) {
                return false;
            }
            if (expect(text, pos, '.')) {
                size_t start = pos;
                if (!readNumber(text, pos, 3, f.millisecond)) {
                    return false;
                }
                // A short fraction is scaled to milliseconds: ".5" becomes 500 and ".05" becomes
                // 50.
                for (size_t digits = pos - start; digits < 3; ++digits) {
                    f.millisecond *= 10;
                }
            }
        }
    }
    // Every character must be used up, and the fields must form a real date, so the 30th of
    // February is refused.
    return pos == text.size() && tryEncodeDateTime(f, out);
}
