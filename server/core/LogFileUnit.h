#pragma once
// Thread-safety: Write from any thread at once; entries of the process are serialised.

#include "platform/AppendFile.h"

#include <cstdint>
#include <string>
#include <string_view>

class TSysOption;

// The daily operation log: one entry per Write, "yyyy-mm-dd hh:nn:ss " + text + CR LF in GBK,
// each entry in the file when Write returns, so that the file is complete at any time. The file
// stays open between entries and is opened anew when its name no longer leads to it (moved,
// deleted or rotated by an operator).
class TLogFile {
public:
    // The switch is read on every call (WriteLog); without settings the log is on.
    explicit TLogFile(std::string fileName, const TSysOption* sysOption = nullptr);
    TLogFile(const TLogFile&) = delete;
    TLogFile& operator=(const TLogFile&) = delete;

    const std::string FileName;

    // Never fails towards the caller: an entry that cannot be written is dropped.
    void Write(std::string_view text) const;

private:
    const TSysOption* m_sysOption;
    // Used under the process's entry lock only.
    mutable AppendFile m_file{true};
    // The stamp of the second in m_stampSecond (seconds since 1970, UTC).
    mutable int64_t m_stampSecond = -1;
    mutable std::string m_stamp;
};

// The process-wide log, created at start-up and released last.
extern TLogFile* LogFile;

// Writes one entry to the process-wide log when there is one.
void WriteLog(std::string_view text);
