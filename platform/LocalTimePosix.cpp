#include "platform/LocalTime.h"

std::tm localTime(int64_t unixSeconds) {
    const auto seconds = static_cast<time_t>(unixSeconds);
    std::tm local{};
    localtime_r(&seconds, &local);
    return local;
}
