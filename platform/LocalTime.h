#pragma once
// Thread-safety: any thread. Each platform has its own file (LocalTimePosix.cpp,
// LocalTimeWindows.cpp).

#include <cstdint>
#include <ctime>

// The local calendar time of a moment given as whole seconds since 1970-01-01 00:00 UTC, in the
// system's time zone.
std::tm localTime(int64_t unixSeconds);
