/*
 * Opens the server's key journal read-only and answers queries on it. The constructor refuses a
 * path that is not a regular file or has no KeyJournal table, and notes whether the file has the
 * LockCode column. Sql turns a filter into a newest-first query; Each binds the filter's values
 * and hands rows to a callback until it declines; Rows collects them all. Count applies the same
 * conditions without paging. parseLocalMoment turns a local date or time that a person typed into
 * UTC milliseconds for the filter's bounds. Every failure is thrown as JournalReadError.
 */
#include "KeyJournalReader.h"

#include "platform/DateTime.h"

#include <cstdio>
#include <ctime>
#include <sqlite3.h>
#include <sys/stat.h>

namespace {

// Throws when the statement cannot be prepared, so every caller can use get() without checking it
// for null; the destructor finalises it on every path, including an exception thrown while rows
// are read.
class Statement {
public:
    Statement(sqlite3* db, const std::string& sql) {
        if (sqlite3_prepare_v2(db, sql.c_str(), -1, &m_statement, nullptr) != SQLITE_OK) {
            throw JournalReadError(sqlite3_errmsg(db));
        }
    }
    ~Statement() { sqlite3_finalize(m_statement); }
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;
    sqlite3_stmt* get() const { return m_statement; }

private:
    sqlite3_stmt* m_statement = nullptr;
};

// The text is taken before its byte count, as SQLite asks, and copied by that length, so a value
// holding a NUL byte is kept whole; a NULL column gives an empty string.
std::string column(sqlite3_stmt* statement, int index) {
    const unsigned char* text = sqlite3_column_text(statement, index);
    return text == nullptr
               ? std::string()
               : std::string(reinterpret_cast<const char*>(text),
                             static_cast<std::size_t>(sqlite3_column_bytes(statement, index)));
}

// A path as the path of a file: URI, where "?", "#" and "%" would end or change it.
std::string uriPath(const std::string& path) {
    // Only the three characters that would end or change a URI path are escaped. For example
    // "/data/a?b" becomes "/data/a%3Fb" and "50%" becomes "50%25".
    std::string text;
    for (const char c : path) {
        if (c == '?' || c == '#' || c == '%') {
            char escaped[4];
            std::snprintf(escaped, sizeof escaped, "%%%02X", static_cast<unsigned char>(c));
            text += escaped;
        } else {
            text += c;
        }
    }
    return text;
}

} // namespace

KeyJournalReader::KeyJournalReader(const std::string& fileName) : m_fileName(fileName) {
    struct stat info {};
    // A missing path, or one that names a directory, is refused here with a hint on turning the
    // journal on, before SQLite reports a less clear error.
    if (::stat(fileName.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) {
        throw JournalReadError("no key journal at " + fileName +
                               " (the server keeps one with [SysOption] KeyJournal=1)");
    }
    // The server keeps the journal in WAL mode. While it has the file open its -wal and -shm
    // files are there, and a read-only connection reads through them (the entries of the last
    // moments are in the log). Without them the file holds every entry, and it is opened as
    // immutable: SQLite then takes no lock and makes no -wal or -shm file beside it.
    struct stat log {};
    // Only the -wal file's existence is used; the contents of `log` are not read.
    const bool serverOpen = ::stat((fileName + "-wal").c_str(), &log) == 0;
    // For example "/data/KeyJournal.db" with no -wal beside it opens as
    // "file:/data/KeyJournal.db?mode=ro&immutable=1".
    const std::string uri =
        "file:" + uriPath(fileName) + (serverOpen ? "?mode=ro" : "?mode=ro&immutable=1");
    if (sqlite3_open_v2(uri.c_str(), &m_db, SQLITE_OPEN_READONLY | SQLITE_OPEN_URI, nullptr) !=
        SQLITE_OK) {
        const std::string message = m_db != nullptr ? sqlite3_errmsg(m_db) : "out of memory";
        // SQLite can hand back a handle even when the open fails, so it is closed here before the
        // throw.
        sqlite3_close(m_db);
        throw JournalReadError(fileName + ": " + message);
    }
    // The server commits in short transactions; a read waits for one to end.
    sqlite3_busy_timeout(m_db, 5000);
    // A file that is not a database makes the first prepare throw; a database of another kind
    // fails the count. Both end up in the catch below.
    try {
        Statement check(m_db, "SELECT count(*) FROM sqlite_master WHERE type = 'table' AND "
                              "name = 'KeyJournal'");
        if (sqlite3_step(check.get()) != SQLITE_ROW || sqlite3_column_int(check.get(), 0) != 1) {
            throw JournalReadError(fileName + " is not a key journal");
        }
        Statement lockCode(m_db, "SELECT 1 FROM pragma_table_info('KeyJournal') WHERE name = "
                                 "'LockCode'");
        // When the file lacks this column, Sql selects '' in its place, so column 14 always
        // exists.
        m_hasLockCode = sqlite3_step(lockCode.get()) == SQLITE_ROW;
    } catch (const JournalReadError& error) {
        // A constructor that throws never runs the destructor, so the connection is closed here.
        sqlite3_close(m_db);
        const std::string message = error.what();
        // SQLite's "file is not a database" says nothing about which file.
        throw JournalReadError(
            message.find(fileName) == std::string::npos ? fileName + ": " + message : message);
    }
}

KeyJournalReader::~KeyJournalReader() {
    sqlite3_close(m_db);
}

std::vector<JournalRow> KeyJournalReader::Rows(const JournalFilter& filter) const {
    std::vector<JournalRow> rows;
    // The callback never declines, so every matching row is held in memory at once; with no Limit
    // set, that means the whole journal.
    Each(filter, [&rows](const JournalRow& row) {
        rows.push_back(row);
        return true;
    });
    return rows;
}

// "WHERE 1" lets each condition begin with AND. Ordering by Id after UtcMs breaks ties between
// entries made in the same millisecond. After then resumes just past the last row shown: with
// After {UtcMs 1000, Id 7}, the query returns rows earlier than 1000, and rows at 1000 only when
// their Id is below 7.
std::string KeyJournalReader::Sql(const JournalFilter& filter, bool withLockCode) {
    std::string sql = std::string("SELECT Time, Channel, Who, Encoder, Operation, Room, CardNo, "
                                  "CheckIn, CheckOut, Outcome, Code, Message, UtcMs, Id, ") +
                      (withLockCode ? "LockCode" : "''") + " FROM KeyJournal WHERE 1";
    if (filter.Room) {
        sql += " AND Room = :room";
    }
    if (filter.FromUtcMs) {
        sql += " AND UtcMs >= :from";
    }
    if (filter.ToUtcMs) {
        sql += " AND UtcMs < :to";
    }
    if (filter.Channel) {
        sql += " AND Channel = :channel";
    }
    if (filter.Operation) {
        sql += " AND Operation = :operation";
    }
    if (filter.After) {
        sql += " AND (UtcMs < :afterMs OR (UtcMs = :afterMs AND Id < :afterId))";
    }
    sql += " ORDER BY UtcMs DESC, Id DESC";
    // A Limit of zero or less returns every matching row.
    if (filter.Limit > 0) {
        sql += " LIMIT :limit";
    }
    return sql;
}

void KeyJournalReader::Each(const JournalFilter& filter,
                            const std::function<bool(const JournalRow&)>& take) const {
    const std::string sql = Sql(filter, m_hasLockCode);
    Statement query(m_db, sql);
    sqlite3_stmt* statement = query.get();
    // Parameters are bound by name, and only when Sql added them. :afterMs appears twice in the
    // text, but SQLite gives a repeated name one index, so a single bind covers both places.
    const auto bindText = [statement](const char* name, const std::string& value) {
        sqlite3_bind_text(statement, sqlite3_bind_parameter_index(statement, name), value.c_str(),
                          -1, SQLITE_TRANSIENT);
    };
    const auto bindNumber = [statement](const char* name, int64_t value) {
        sqlite3_bind_int64(statement, sqlite3_bind_parameter_index(statement, name), value);
    };
    if (filter.Channel) {
        bindText(":channel", *filter.Channel);
    }
    if (filter.Operation) {
        bindText(":operation", *filter.Operation);
    }
    if (filter.After) {
        bindNumber(":afterMs", filter.After->UtcMs);
        bindNumber(":afterId", filter.After->Id);
    }
    if (filter.Limit > 0) {
        bindNumber(":limit", static_cast<int64_t>(filter.Limit));
    }
    if (filter.Room) {
        sqlite3_bind_text(statement, sqlite3_bind_parameter_index(statement, ":room"),
                          filter.Room->c_str(), -1, SQLITE_TRANSIENT);
    }
    if (filter.FromUtcMs) {
        sqlite3_bind_int64(statement, sqlite3_bind_parameter_index(statement, ":from"),
                           *filter.FromUtcMs);
    }
    if (filter.ToUtcMs) {
        sqlite3_bind_int64(statement, sqlite3_bind_parameter_index(statement, ":to"),
                           *filter.ToUtcMs);
    }
    int result = SQLITE_OK;
    // One row is reused; each step overwrites all of its fields.
    JournalRow row;
    while ((result = sqlite3_step(statement)) == SQLITE_ROW) {
        row.Time = column(statement, 0);
        row.Channel = column(statement, 1);
        row.Who = column(statement, 2);
        row.Encoder = column(statement, 3);
        row.Operation = column(statement, 4);
        row.Room = column(statement, 5);
        row.CardNo = column(statement, 6);
        row.CheckIn = column(statement, 7);
        row.CheckOut = column(statement, 8);
        row.Outcome = column(statement, 9);
        row.Code = column(statement, 10);
        row.Message = column(statement, 11);
        row.UtcMs = sqlite3_column_int64(statement, 12);
        row.Id = sqlite3_column_int64(statement, 13);
        row.LockCode = column(statement, 14);
        // A callback that returns false ends the read early without an error.
        if (!take(row)) {
            return;
        }
    }
    // Anything other than the end of the rows is thrown, including a lock the server still holds
    // after the five-second wait.
    if (result != SQLITE_DONE) {
        throw JournalReadError(m_fileName + ": " + sqlite3_errmsg(m_db));
    }
}

// Accepts only "YYYY-MM-DD", "YYYY-MM-DD hh:mm" and "YYYY-MM-DD hh:mm:ss", with a space or 'T'
// before the time. Requiring the exact length and the consumed count to match refuses trailing
// text.
bool parseLocalMoment(const std::string& text, bool endOfDay, int64_t& utcMs) {
    int year = 0;
    int month = 0;
    int day = 0;
    int hour = 0;
    int minute = 0;
    int second = 0;
    char separator = 0;
    int consumed = 0;
    bool dateOnly = false;
    if (std::sscanf(text.c_str(), "%4d-%2d-%2d%n", &year, &month, &day, &consumed) == 3 &&
        static_cast<std::size_t>(consumed) == text.size() && text.size() == 10) {
        dateOnly = true;
    } else if (text.size() == 16 &&
               std::sscanf(text.c_str(), "%4d-%2d-%2d%c%2d:%2d%n", &year, &month, &day, &separator,
                           &hour, &minute, &consumed) == 6 &&
               consumed == 16) {
    } else if (text.size() == 19 &&
               std::sscanf(text.c_str(), "%4d-%2d-%2d%c%2d:%2d:%2d%n", &year, &month, &day,
                           &separator, &hour, &minute, &second, &consumed) == 7 &&
               consumed == 19) {
    } else {
        return false;
    }
    if (!dateOnly && separator != ' ' && separator != 'T') {
        return false;
    }
    // The calendar's own check: 30 February or hour 24 are refused, not rolled over.
    DateTimeFields fields;
    fields.year = year;
    fields.month = month;
    fields.day = day;
    fields.hour = hour;
    fields.minute = minute;
    fields.second = second;
    TDateTime checked = 0;
    // Moments before 1970 are refused.
    if (year < 1970 || !tryEncodeDateTime(fields, checked)) {
        return false;
    }
    std::tm local{};
    local.tm_year = year - 1900;
    local.tm_mon = month - 1;
    // An end bound given as a bare date becomes midnight at the start of the next day, so the
    // exclusive "UtcMs < :to" covers the whole day. mktime rolls the overflowing day over:
    // "2026-01-31" becomes 1 February, 00:00.
    local.tm_mday = day + (dateOnly && endOfDay ? 1 : 0);
    local.tm_hour = hour;
    local.tm_min = minute;
    local.tm_sec = second;
    // -1 lets mktime decide from the zone's rules whether daylight saving time applies at that
    // moment.
    local.tm_isdst = -1;
    const std::time_t seconds = std::mktime(&local);
    if (seconds == static_cast<std::time_t>(-1)) {
        return false;
    }
    // Typed times carry whole seconds only, so the milliseconds are always zero.
    utcMs = static_cast<int64_t>(seconds) * 1000;
    return true;
}

// Uses the same conditions as Sql but leaves out After and Limit, so the count is the filter's
// total across all pages.
int64_t KeyJournalReader::Count(const JournalFilter& filter) const {
    std::string sql = "SELECT count(*) FROM KeyJournal WHERE 1";
    const std::pair<bool, const char*> conditions[] = {
        {filter.Room.has_value(), " AND Room = :room"},
        {filter.FromUtcMs.has_value(), " AND UtcMs >= :from"},
        {filter.ToUtcMs.has_value(), " AND UtcMs < :to"},
        {filter.Channel.has_value(), " AND Channel = :channel"},
        {filter.Operation.has_value(), " AND Operation = :operation"},
    };
    for (const auto& [present, condition] : conditions) {
        if (present) {
            sql += condition;
        }
    }
    Statement query(m_db, sql);
    sqlite3_stmt* statement = query.get();
    // Binds only present values, matching the conditions appended above.
    const auto bindText = [statement](const char* name, const std::optional<std::string>& value) {
        if (value) {
            sqlite3_bind_text(statement, sqlite3_bind_parameter_index(statement, name),
                              value->c_str(), -1, SQLITE_TRANSIENT);
        }
    };
    const auto bindNumber = [statement](const char* name, const std::optional<int64_t>& value) {
        if (value) {
            sqlite3_bind_int64(statement, sqlite3_bind_parameter_index(statement, name), *value);
        }
    };
    bindText(":room", filter.Room);
    bindNumber(":from", filter.FromUtcMs);
    bindNumber(":to", filter.ToUtcMs);
    bindText(":channel", filter.Channel);
    bindText(":operation", filter.Operation);
    if (sqlite3_step(statement) != SQLITE_ROW) {
        throw JournalReadError(m_fileName + ": " + sqlite3_errmsg(m_db));
    }
    return sqlite3_column_int64(statement, 0);
}
