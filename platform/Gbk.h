#pragma once
// Thread-safety: any thread.

#include <string>
#include <string_view>

// Settings and log files are kept in code page 936 (GBK), as the installed base expects;
// the program works in UTF-8. A character that GBK lacks becomes "?"; bytes that are not
// valid in the source encoding become "?" too, so a conversion never fails.
std::string utf8ToGbk(std::string_view utf8);
std::string gbkToUtf8(std::string_view gbk);
