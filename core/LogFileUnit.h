#pragma once
// Thread-safety: Write from any thread at once; entries of the process are serialised.

#include "platform/AppendFile.h"
#include "platform/DateTime.h"

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

class TSysOption;

// The daily operation log: one entry per Write, "yyyy-mm-dd hh:nn:ss " + text + CR LF in GBK,
// each entry in the file when Write returns, so that the file is complete at any time. The file
// stays open between entries and is opened anew when its name no longer leads to it (moved,
// deleted or rotated by an operator).
// With LogPerDay each entry goes to the file named by its own date (yyyymmdd.LOG beside
// FileName), so that a server running past midnight begins the next day's file; with
// KeepLogDays, old daily logs are deleted at start and whenever an entry begins a new day.
class TLogFile {
public:
    // The switch is read on every call (WriteLog); without settings the log is on.
    explicit TLogFile(std::string fileName, const TSysOption* sysOption = nullptr);
    TLogFile(const TLogFile&) = delete;
    TLogFile& operator=(const TLogFile&) = delete;

    const std::string FileName;

    // Never fails towards the caller: an entry that cannot be written is dropped.
    void Write(std::string_view text) const;

    // With KeepLogDays > 0: deletes the daily logs older than that (LogRetention) for the day
    // of the clock; the server calls it at start, Write again at each day change.
    void DeleteOldLogs() const;

    // The clock that stamps the entries and picks their day; a test sets its own before the
    // first Write. Without one, the local clock.
    void SetClock(std::function<TDateTime()> clock);

private:
    // The time of an entry made now, its stamp left in m_stamp (under the entry lock).
    TDateTime entryTimeLocked() const;
    // The file an entry made at `at` goes to.
    std::string fileNameFor(TDateTime at) const;
    // Runs the deletion when `at` is on another day than the last run (under the entry lock).
    void deleteOldLogsLocked(TDateTime at) const;

    const TSysOption* m_sysOption;
    std::function<TDateTime()> m_clock;
    // Used under the process's entry lock only.
    mutable AppendFile m_file{true};
    // The day (day count) of the last deletion run.
    mutable int64_t m_keptDay = -1;
    // The stamp of the second in m_stampSecond (seconds since 1970, UTC), and its local time.
    mutable int64_t m_stampSecond = -1;
    mutable TDateTime m_stampTime = 0;
    mutable std::string m_stamp;
};

// The process-wide log, created at start-up and released last.
extern TLogFile* LogFile;

// Writes one entry to the process-wide log when there is one.
void WriteLog(std::string_view text);
