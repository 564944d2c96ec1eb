#pragma once
// Thread-safety: any thread; callers serialise calls on the same folder (the log does, under its
// entry lock).

#include "platform/DateTime.h"

#include <cstdint>
#include <string>
#include <vector>

// Deletes from `folder` (with its trailing separator) the operation logs whose names have the
// form yyyymmdd.LOG (eight digits of a real date, ".LOG" in capitals) and whose date lies more
// than `keepDays` days before the date of `today`. `inUse`, the file the log writes to now, is
// never deleted, nor is any other file. keepDays <= 0 deletes nothing. Gives the names deleted.
std::vector<std::string> deleteOldLogs(const std::string& folder, TDateTime today, int32_t keepDays,
                                       const std::string& inUse = {});

// Whether a file name has the form of a daily log, and its date as a day count.
bool parseLogFileName(const std::string& name, int64_t& day);
