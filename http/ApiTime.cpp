/*
 * Converts between the API's date-time texts and the program's clock values. UTC milliseconds
 * become local RFC 3339 moments, local times are written and parsed as fixed-width
 * "YYYY-MM-DDTHH:MM:SS", and the journal's stored text gets its "T".
 */
#include "ApiTime.h"

#include "platform/LocalTime.h"

#include <cstdio>
#include <cstdlib>
#include <ctime>

std::string ApiTime::Moment(int64_t utcMs) {
    const int64_t seconds = utcMs / 1000;
    const std::tm local = localTime(seconds);
    const long offsetMinutes = static_cast<long>(localOffsetSeconds(seconds) / 60);
    // The sign comes from the offset and the magnitude is split into hours and minutes, so an
    // offset of -330 minutes gives "-05:30".
    const long distance = std::labs(offsetMinutes);
    char text[96];
    std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d%c%02ld:%02ld",
                  local.tm_year + 1900, local.tm_mon + 1, local.tm_mday, local.tm_hour,
                  local.tm_min, local.tm_sec, offsetMinutes < 0 ? '-' : '+', distance / 60,
                  distance % 60);
    return text;
}

std::string ApiTime::Local(TDateTime value) {
    if (value == 0) {
        return {};
    }
    return formatDateTime("yyyy-mm-dd", value) + "T" + formatDateTime("hh:nn:ss", value);
}

bool ApiTime::ParseLocal(const std::string& text, TDateTime& value) {
    // Fixed widths, digits only: sscanf alone would take signs and blanks.
    static const char* const Shape = "dddd-dd-ddTdd:dd:dd";
    if (text.size() != 19) {
        return false;
    }
    for (std::size_t i = 0; i < text.size(); ++i) {
        const bool digit = text[i] >= '0' && text[i] <= '9';
        if (Shape[i] == 'd' ? !digit : text[i] != Shape[i]) {
            return false;
        }
    }
    DateTimeFields fields;
    fields.year = std::atoi(text.substr(0, 4).c_str());
    fields.month = std::atoi(text.substr(5, 2).c_str());
    fields.day = std::atoi(text.substr(8, 2).c_str());
    fields.hour = std::atoi(text.substr(11, 2).c_str());
    fields.minute = std::atoi(text.substr(14, 2).c_str());
    fields.second = std::atoi(text.substr(17, 2).c_str());
    // Years below 1900 are refused here; whether the month, day and time exist is left to
    // tryEncodeDateTime.
    return fields.year >= 1900 && tryEncodeDateTime(fields, value);
}

std::string ApiTime::FromStored(const std::string& text) {
    std::string out = text;
    // Only a space at index 10, just after "YYYY-MM-DD", is replaced; any other text comes back
    // unchanged.
    if (out.size() > 10 && out[10] == ' ') {
        out[10] = 'T';
    }
    return out;
}
