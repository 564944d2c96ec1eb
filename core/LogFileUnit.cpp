#include "LogFileUnit.h"

#include "LogRetention.h"
#include "SysOptionUnit.h"
#include "platform/DateTime.h"
#include "platform/Gbk.h"

#include <chrono>
#include <cmath>
#include <mutex>

namespace {

// Entries of this process are serialised so that none is lost to a collision between two of
// its own threads. (Windows refused the second writer and dropped its entry.)
std::mutex& entryMutex() {
    static std::mutex mutex;
    return mutex;
}

} // namespace

TLogFile* LogFile = nullptr;

void WriteLog(std::string_view text) {
    if (LogFile != nullptr) {
        LogFile->Write(text);
    }
}

TLogFile::TLogFile(std::string fileName, const TSysOption* sysOption)
    : FileName(std::move(fileName)), m_sysOption(sysOption) {}

void TLogFile::SetClock(std::function<TDateTime()> clock) {
    m_clock = std::move(clock);
}

TDateTime TLogFile::entryTimeLocked() const {
    if (m_clock) {
        const TDateTime at = m_clock();
        m_stamp = formatDateTime("yyyy-mm-dd hh:nn:ss ", at);
        m_stampSecond = -1;
        return at;
    }
    // The time stamp is worked out once per second: working out the local time and formatting
    // it cost more than the rest of an entry.
    const int64_t second = std::chrono::duration_cast<std::chrono::seconds>(
                               std::chrono::system_clock::now().time_since_epoch())
                               .count();
    if (second != m_stampSecond) {
        m_stampTime = localDateTime(second);
        m_stamp = formatDateTime("yyyy-mm-dd hh:nn:ss ", m_stampTime);
        m_stampSecond = second;
    }
    return m_stampTime;
}

std::string TLogFile::fileNameFor(TDateTime at) const {
    if (m_sysOption == nullptr || !m_sysOption->LogPerDay) {
        return FileName;
    }
    const size_t slash = FileName.rfind('/');
    const std::string folder =
        slash == std::string::npos ? std::string() : FileName.substr(0, slash + 1);
    return folder + formatDateTime("yyyymmdd", at) + ".LOG";
}

void TLogFile::deleteOldLogsLocked(TDateTime at) const {
    if (m_sysOption == nullptr || m_sysOption->KeepLogDays <= 0) {
        return;
    }
    try {
        const auto day = static_cast<int64_t>(std::floor(at));
        if (day == m_keptDay) {
            return;
        }
        m_keptDay = day;
        const size_t slash = FileName.rfind('/');
        const std::string folder =
            slash == std::string::npos ? std::string("./") : FileName.substr(0, slash + 1);
        deleteOldLogs(folder, at, m_sysOption->KeepLogDays, fileNameFor(at));
    } catch (...) {
        // Never a failure towards the caller.
    }
}

void TLogFile::DeleteOldLogs() const {
    try {
        std::lock_guard lock(entryMutex());
        deleteOldLogsLocked(entryTimeLocked());
    } catch (...) {
        // Never a failure towards the caller.
    }
}

void TLogFile::Write(std::string_view text) const {
    const bool enabled = m_sysOption == nullptr || m_sysOption->WriteLog;
    try {
        const std::string body = enabled ? utf8ToGbk(text) : std::string();

        std::lock_guard lock(entryMutex());
        const TDateTime at = entryTimeLocked();
        // A day change is noticed at the first entry of the new day, also with the log off.
        deleteOldLogsLocked(at);
        if (!enabled) {
            return;
        }
        std::string entry = m_stamp;
        entry += body;
        entry += "\r\n";
        // A file made read-only by hand is skipped, also for an administrator. One write() call
        // per entry keeps an entry in one piece even beside another process appending to the
        // same file; disk full or refused, the rest of the entry is lost, quietly.
        m_file.append(fileNameFor(at), entry);
    } catch (...) {
        // Never a failure towards the caller.
    }
}
