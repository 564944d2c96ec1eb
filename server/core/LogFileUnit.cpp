#include "LogFileUnit.h"

#include "LogRetention.h"
#include "SysOptionUnit.h"
#include "platform/DateTime.h"
#include "platform/FileSystem.h"
#include "platform/Gbk.h"

#include <cerrno>
#include <cmath>
#include <fcntl.h>
#include <mutex>
#include <unistd.h>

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

std::string TLogFile::fileNameFor(TDateTime at) const {
    if (m_sysOption == nullptr || !m_sysOption->LogPerDay) {
        return FileName;
    }
    const size_t slash = FileName.rfind('/');
    const std::string folder =
        slash == std::string::npos ? std::string() : FileName.substr(0, slash + 1);
    return folder + formatDateTime("yyyymmdd", at) + ".LOG";
}

void TLogFile::deleteOldLogsAt(TDateTime at) const {
    if (m_sysOption == nullptr || m_sysOption->KeepLogDays <= 0) {
        return;
    }
    try {
        const auto day = static_cast<int64_t>(std::floor(at));
        std::lock_guard lock(entryMutex());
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
    deleteOldLogsAt(m_clock());
}

void TLogFile::Write(std::string_view text) const {
    const TDateTime at = m_clock();
    // A day change is noticed at the first entry of the new day, also with the log switched off.
    deleteOldLogsAt(at);
    if (m_sysOption != nullptr && !m_sysOption->WriteLog) {
        return;
    }
    try {
        const std::string fileName = fileNameFor(at);
        std::string entry = formatDateTime("yyyy-mm-dd hh:nn:ss ", at);
        entry += utf8ToGbk(text);
        entry += "\r\n";

        std::lock_guard lock(entryMutex());
        // A file made read-only by hand is skipped, also for an administrator.
        if (isReadOnlyFile(fileName)) {
            return;
        }
        // Opened for this one entry and closed again: the file on disk is whole after every
        // call and other programs may read it meanwhile. One write() call per entry keeps an
        // entry in one piece even beside another process appending to the same file.
        const int fd = ::open(fileName.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
        if (fd < 0) {
            return;
        }
        // Disk full or refused: the rest of the entry is lost, quietly.
        writeAll(fd, entry);
        ::close(fd);
    } catch (...) {
        // Never a failure towards the caller.
    }
}
