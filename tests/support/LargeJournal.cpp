/*
 * Grows the KeyJournal table in place with INSERT ... SELECT copies of its own rows. It first
 * copies rows until the table holds `recent` entries, dated before the oldest so far, then adds
 * `old` copies dated before `oldBeforeUtcMs`. Writes run with synchronous off, and a WAL
 * checkpoint plus an fsync put everything on disk before returning.
 */
#include "LargeJournal.h"

#include <algorithm>
#include <fcntl.h>
#include <sqlite3.h>
#include <stdexcept>
#include <unistd.h>

namespace {

// sqlite3_exec allocates the error message, so it is copied into the exception text and freed
// first.
void run(sqlite3* db, const std::string& sql) {
    char* message = nullptr;
    if (sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &message) != SQLITE_OK) {
        const std::string text = message != nullptr ? message : "sqlite failure";
        sqlite3_free(message);
        throw std::runtime_error(text + " in " + sql);
    }
}

// Gives -1 when the count query yields no row.
int64_t count(sqlite3* db) {
    sqlite3_stmt* statement = nullptr;
    sqlite3_prepare_v2(db, "SELECT count(*) FROM KeyJournal", -1, &statement, nullptr);
    const int64_t result =
        sqlite3_step(statement) == SQLITE_ROW ? sqlite3_column_int64(statement, 0) : -1;
    sqlite3_finalize(statement);
    return result;
}

const char* const Columns = "Time, UtcMs, Channel, Who, Encoder, Operation, Room, CardNo, "
                            "CheckIn, CheckOut, Outcome, Code, Message, LockCode";
const char* const CopiedColumns = "Channel, Who, Encoder, Operation, Room, CardNo, CheckIn, "
                                  "CheckOut, Outcome, Code, Message, LockCode";

} // namespace

void growJournal(const std::string& file, int64_t recent, int64_t old, int64_t oldBeforeUtcMs) {
    sqlite3* db = nullptr;
    // sqlite3_open can hand back a handle even when it fails, so that handle is closed before
    // throwing.
    if (sqlite3_open(file.c_str(), &db) != SQLITE_OK) {
        sqlite3_close(db);
        throw std::runtime_error("cannot open " + file);
    }
    try {
        run(db, "PRAGMA synchronous=OFF");
        // Each round doubles the entries at most; every copy is one second older than the oldest
        // entry so far, so that the newest-first order is the copies' order.
        for (int64_t have = count(db); have < recent; have = count(db)) {
            // Copies at most as many rows as exist and never more than are missing: with 3 rows
            // and recent 10, the rounds copy 3 (giving 6), then 3 (9), then 1 (10).
            const int64_t take = std::min(have, recent - have);
            // Each copy's UtcMs is the table's smallest UtcMs minus 1000 ms times (1 + Id %
            // 1000000), so the copy of row Id 5 lies 6 s before that minimum.
            run(db, std::string("INSERT INTO KeyJournal (") + Columns +
                        ") SELECT Time, (SELECT min(UtcMs) FROM KeyJournal) - 1000 * (1 + Id % "
                        "1000000), " +
                        CopiedColumns + " FROM KeyJournal ORDER BY Id LIMIT " +
                        std::to_string(take));
        }
        for (int64_t added = 0; added < old;) {
            // Old copies come in batches of at most `recent` rows taken in Id order: with old 25
            // and recent 10 the batches are 10, 10 and 5.
            const int64_t take = std::min<int64_t>(recent, old - added);
            // Each old copy lies at least one second before oldBeforeUtcMs, offset by its source
            // row's Id in the same way as above.
            run(db, std::string("INSERT INTO KeyJournal (") + Columns + ") SELECT Time, " +
                        std::to_string(oldBeforeUtcMs) + " - 1000 * (1 + Id % 1000000), " +
                        CopiedColumns + " FROM KeyJournal ORDER BY Id LIMIT " +
                        std::to_string(take));
            added += take;
        }
        // Moves everything in the write-ahead log into the main file and empties the log, so the
        // fsync below covers all the copies.
        run(db, "PRAGMA wal_checkpoint(TRUNCATE)");
    } catch (...) {
        sqlite3_close(db);
        throw;
    }
    sqlite3_close(db);
    // The copies were written without syncs: on disk before the test begins, or its first sync
    // would flush every one of them.
    const int descriptor = ::open(file.c_str(), O_RDONLY);
    if (descriptor < 0 || ::fsync(descriptor) != 0) {
        throw std::runtime_error("cannot sync " + file);
    }
    ::close(descriptor);
}
