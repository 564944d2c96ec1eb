#pragma once
// Thread-safety: any number of connection threads at once (each reads the file on its own
// read-only connection).

#include "HttpMessage.h"

// GET /api/v1/journal: the key journal's entries, newest first, filtered by room, time, channel
// and operation, a page at a time as JSON, or every matching entry as CSV for a spreadsheet,
// streamed as it is read (the answer's `stream`), so that an export of any size holds one piece
// of it in memory.
class JournalApi {
public:
    static constexpr std::size_t DefaultLimit = 50;
    static constexpr std::size_t MaxLimit = 500;

    static HttpResponse Handle(const HttpRequest& request);
};
