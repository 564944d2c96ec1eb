#pragma once
// Thread-safety: any number of connection threads at once (each call reads the files afresh; the
// log's writer only appends).

#include "HttpMessage.h"

#include <string>

// /api/v1/log: the operation log's daily files (yyyymmdd.LOG in the log's folder). GET lists the
// days; GET /api/v1/log/YYYY-MM-DD gives a day's entries decoded from GBK, newest first (the
// last MiB when the file is longer), and with ?from=N only what was written after byte N, so
// that a page can follow the file; GET /api/v1/log/YYYY-MM-DD/file gives the file as it is on
// disk. A day is a date and nothing else: no name from the client reaches the file system.
class LogApi {
public:
    static constexpr std::size_t TailBytes = 1024 * 1024;

    static HttpResponse Days();
    // `day` as the path gave it; `file`: the download.
    static HttpResponse Day(const HttpRequest& request, const std::string& day, bool file);
};
