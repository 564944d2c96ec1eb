/*
 * Converts Unix seconds with the reentrant localtime_r and gmtime_r, which fill a local std::tm
 * rather than shared storage; the offset is taken from tm_gmtoff.
 */
#include "platform/LocalTime.h"

std::tm localTime(int64_t unixSeconds) {
    const auto seconds = static_cast<time_t>(unixSeconds);
    std::tm local{};
    localtime_r(&seconds, &local);
    return local;
}

int64_t localOffsetSeconds(int64_t unixSeconds) {
    return static_cast<int64_t>(localTime(unixSeconds).tm_gmtoff);
}

std::tm universalTime(int64_t unixSeconds) {
    const auto seconds = static_cast<time_t>(unixSeconds);
    std::tm utc{};
    gmtime_r(&seconds, &utc);
    return utc;
}
