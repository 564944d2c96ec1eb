#pragma once
// Thread-safety: any thread (reads the file afresh at each call).

#include <string>
#include <vector>

// The entries of an operation log file (GBK on disk) as UTF-8 texts, without their
// "yyyy-mm-dd hh:nn:ss " stamps and line ends. An entry that holds a line break (a received
// request) stays one entry: a new entry begins only where a line starts with a stamp. A missing
// file gives no entries.
std::vector<std::string> readLogEntries(const std::string& path);
