#pragma once
// Thread-safety: any thread. Each platform has its own file (LocalTimePosix.cpp,
// LocalTimeWindows.cpp).

#include <cstdint>
#include <ctime>

// The local calendar time of a moment given as whole seconds since 1970-01-01 00:00 UTC, in the
// system's time zone.
std::tm localTime(int64_t unixSeconds);

// How far the system's local time is ahead of UTC at that moment, in seconds (negative west of
// Greenwich), daylight saving time included.
int64_t localOffsetSeconds(int64_t unixSeconds);

// The UTC calendar time of that moment.
std::tm universalTime(int64_t unixSeconds);
