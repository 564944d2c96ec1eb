#include "platform/LocalTime.h"

std::tm localTime(int64_t unixSeconds) {
    const auto seconds = static_cast<time_t>(unixSeconds);
    std::tm local{};
    localtime_s(&local, &seconds);
    return local;
}

int64_t localOffsetSeconds(int64_t unixSeconds) {
    // The local calendar time read back as if it were UTC, less the moment itself.
    std::tm local = localTime(unixSeconds);
    return static_cast<int64_t>(_mkgmtime(&local)) - unixSeconds;
}

std::tm universalTime(int64_t unixSeconds) {
    const auto seconds = static_cast<time_t>(unixSeconds);
    std::tm utc{};
    gmtime_s(&utc, &seconds);
    return utc;
}
