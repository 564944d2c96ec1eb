#pragma once
// Thread-safety: any thread (pure functions over the local clock's rules).

#include "platform/DateTime.h"

#include <cstdint>
#include <string>

// Date-times as the JSON API writes and reads them: a card's times as local "YYYY-MM-DDTHH:MM:SS"
// (as the PMS sends them), moments with the local offset (RFC 3339), so that an entry on either
// side of a change of daylight saving time still says when it happened.
class ApiTime {
public:
    // "2026-12-16T01:02:03+01:00".
    static std::string Moment(int64_t utcMs);
    // "2026-12-16T14:00:00"; empty for 0 (no time).
    static std::string Local(TDateTime value);
    // Exactly "YYYY-MM-DDTHH:MM:SS", a real date and time of day; false for anything else.
    static bool ParseLocal(const std::string& text, TDateTime& value);
    // The journal's stored "YYYY-MM-DD HH:MM:SS[.zzz][+HH:MM]" with the "T" of RFC 3339.
    static std::string FromStored(const std::string& text);
};
