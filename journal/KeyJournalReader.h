#pragma once
// Thread-safety: one reader belongs to the thread that made it.

#include <cstdint>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

struct sqlite3;

// A failure to read the journal, with the message for the person who asked.
class JournalReadError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// One entry as stored.
struct JournalRow {
    std::string Time, Channel, Who, Encoder, Operation, Room, CardNo, CheckIn, CheckOut, Outcome,
        Code, Message, LockCode;
    // Where the entry stands in the newest-first order: its moment and its row number.
    int64_t UtcMs = 0;
    int64_t Id = 0;
};

// What to list: a room key, and moments as UTC milliseconds (from inclusive, to exclusive).
struct JournalFilter {
    std::optional<std::string> Room;
    std::optional<int64_t> FromUtcMs;
    std::optional<int64_t> ToUtcMs;
    std::optional<std::string> Channel;
    std::optional<std::string> Operation;
    // Only the entries after this one in the newest-first order (a page's last entry).
    struct Position {
        int64_t UtcMs = 0;
        int64_t Id = 0;
    };
    std::optional<Position> After;
    // At most this many entries; 0: all of them.
    std::size_t Limit = 0;
};

// Reads KeyJournal.db opened read-only, beside a running server or not, so that looking never
// changes the file and leaves no file beside it.
class KeyJournalReader {
public:
    // Throws JournalReadError for a missing file or a file that is not a key journal.
    explicit KeyJournalReader(const std::string& fileName);
    ~KeyJournalReader();
    KeyJournalReader(const KeyJournalReader&) = delete;
    KeyJournalReader& operator=(const KeyJournalReader&) = delete;

    // The matching entries, newest first. Every value is bound as a parameter.
    std::vector<JournalRow> Rows(const JournalFilter& filter) const;
    // The same one at a time, as they are read, so that an export of the whole journal holds one
    // entry in memory, not all of them. `take` returns false to stop early.
    void Each(const JournalFilter& filter,
              const std::function<bool(const JournalRow&)>& take) const;

    // The query Each runs for a filter, its values as named parameters.
    static std::string Sql(const JournalFilter& filter, bool withLockCode = true);

    // How many entries the filter's room, moments, channel and operation select (its After and
    // Limit are left out): the count a page of them is of.
    int64_t Count(const JournalFilter& filter) const;

private:
    std::string m_fileName;
    sqlite3* m_db = nullptr;
    bool m_hasLockCode = false; // a file of an earlier version the server has not opened since
};

// A local date-time as the user types it: "YYYY-MM-DD" (the day's start) or "YYYY-MM-DD HH:MM" or
// "YYYY-MM-DD HH:MM:SS" (a "T" instead of the blank too), as UTC milliseconds. `endOfDay` makes a
// bare date mean the start of the next day, so that --to 2026-05-02 includes the whole day. False
// for anything else (an impossible date included).
bool parseLocalMoment(const std::string& text, bool endOfDay, int64_t& utcMs);
