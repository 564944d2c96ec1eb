#include "LogFileUnit.h"

#include "SysOptionUnit.h"
#include "platform/DateTime.h"
#include "platform/Gbk.h"

#include <chrono>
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

void TLogFile::Write(std::string_view text) const {
    if (m_sysOption != nullptr && !m_sysOption->WriteLog) {
        return;
    }
    try {
        const std::string body = utf8ToGbk(text);
        const int64_t second = std::chrono::duration_cast<std::chrono::seconds>(
                                   std::chrono::system_clock::now().time_since_epoch())
                                   .count();

        std::lock_guard lock(entryMutex());
        // The time stamp is worked out once per second: working out the local time and
        // formatting it cost more than the rest of an entry.
        if (second != m_stampSecond) {
            m_stamp = formatDateTime("yyyy-mm-dd hh:nn:ss ", localDateTime(second));
            m_stampSecond = second;
        }
        std::string entry = m_stamp;
        entry += body;
        entry += "\r\n";
        // A file made read-only by hand is skipped, also for an administrator. One write() call
        // per entry keeps an entry in one piece even beside another process appending to the
        // same file; disk full or refused, the rest of the entry is lost, quietly.
        m_file.append(FileName, entry);
    } catch (...) {
        // Never a failure towards the caller.
    }
}
