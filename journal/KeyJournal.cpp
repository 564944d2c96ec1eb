#include "KeyJournal.h"

#include "CardOperationMetrics.h"

#include "LogFileUnit.h"
#include "SysOptionUnit.h"
#include "platform/IniFile.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sqlite3.h>

KeyJournal* TheKeyJournal = nullptr;

namespace {

constexpr int64_t MillisecondsPerDay = 86400000;

// How long a statement waits for another connection's lock (doorlock-journal reading).
constexpr int BusyTimeoutMs = 5000;

// Entries removed per transaction: a few milliseconds of work, so that the card operations'
// entries waiting behind one batch are barely delayed.
constexpr int RemovalBatch = 500;

// The day count of 1970-01-01, where the system clock's seconds begin.
constexpr TDateTime UnixEpoch = 25569.0;

int64_t systemClock() {
    const auto sinceEpoch = std::chrono::system_clock::now().time_since_epoch();
    return std::chrono::duration_cast<std::chrono::milliseconds>(sinceEpoch).count();
}

// The local day count of a moment.
int64_t localDay(int64_t utcMs) {
    return static_cast<int64_t>(std::floor(localDateTime(utcMs / 1000)));
}

// "2026-05-02 08:30:00.123+08:00": the local time as the hotel reads it, with its offset, so that
// entries on either side of a change of daylight saving time still say when they happened.
std::string stamp(int64_t utcMs) {
    const int64_t seconds = utcMs / 1000;
    const TDateTime local = localDateTime(seconds, static_cast<int>(utcMs % 1000));
    // The offset is the local clock's distance from UTC at that moment, in whole minutes.
    const TDateTime localSecond = localDateTime(seconds);
    const auto offsetMinutes = static_cast<int64_t>(
        std::llround(((localSecond - UnixEpoch) * 86400.0 - static_cast<double>(seconds)) / 60));
    const int distance = static_cast<int>(std::llabs(offsetMinutes));
    char offset[32];
    std::snprintf(offset, sizeof offset, "%c%02d:%02d", offsetMinutes < 0 ? '-' : '+',
                  distance / 60, distance % 60);
    return formatDateTime("yyyy-mm-dd hh:nn:ss.zzz", local) + offset;
}

std::string dateTimeText(TDateTime value) {
    return value == 0 ? std::string() : toIsoText(value).substr(0, 19);
}

std::string errorOf(sqlite3* db) {
    return db != nullptr ? sqlite3_errmsg(db) : "out of memory";
}

// A statement finalised on every path.
class Statement {
public:
    Statement(sqlite3* db, const char* sql) {
        if (sqlite3_prepare_v2(db, sql, -1, &m_statement, nullptr) != SQLITE_OK) {
            m_statement = nullptr;
        }
    }
    ~Statement() { sqlite3_finalize(m_statement); }
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;
    sqlite3_stmt* get() const { return m_statement; }

private:
    sqlite3_stmt* m_statement = nullptr;
};

void bindText(sqlite3_stmt* statement, int index, const std::string& text) {
    sqlite3_bind_text(statement, index, text.data(), static_cast<int>(text.size()),
                      SQLITE_TRANSIENT);
}

// Times are kept twice: as the local text with its offset that people read, and as UTC
// milliseconds that filters and retention compare (local texts of different offsets do not sort).
// doorlock-journal reads these columns.
const char* const Schema =
    "CREATE TABLE IF NOT EXISTS KeyJournal ("
    " Id INTEGER PRIMARY KEY AUTOINCREMENT,"
    " Time TEXT NOT NULL,"
    " UtcMs INTEGER NOT NULL,"
    " Channel TEXT NOT NULL,"
    " Who TEXT NOT NULL,"
    " Encoder TEXT NOT NULL,"
    " Operation TEXT NOT NULL,"
    " Room TEXT NOT NULL,"
    " CardNo TEXT NOT NULL,"
    " CheckIn TEXT NOT NULL,"
    " CheckOut TEXT NOT NULL,"
    " Outcome TEXT NOT NULL,"
    " Code TEXT NOT NULL,"
    " Message TEXT NOT NULL,"
    " LockCode TEXT NOT NULL DEFAULT '');"
    "CREATE INDEX IF NOT EXISTS KeyJournalUtcMs ON KeyJournal (UtcMs);"
    // Each filter's index also gives the newest-first order (the row number comes last in every
    // index), so that a page of one room, channel or operation never sorts all of its entries.
    "CREATE INDEX IF NOT EXISTS KeyJournalRoomTime ON KeyJournal (Room, UtcMs);"
    "CREATE INDEX IF NOT EXISTS KeyJournalChannelTime ON KeyJournal (Channel, UtcMs);"
    "CREATE INDEX IF NOT EXISTS KeyJournalOperationTime ON KeyJournal (Operation, UtcMs);"
    // A card read or erased finds the room of its issue.
    "CREATE INDEX IF NOT EXISTS KeyJournalCardTime ON KeyJournal (CardNo, UtcMs);"
    // The room's index of earlier versions: the one above serves its queries.
    "DROP INDEX IF EXISTS KeyJournalRoom;"
    // An entry says what was answered; nothing may rewrite that afterwards.
    "CREATE TRIGGER IF NOT EXISTS KeyJournalNeverUpdated BEFORE UPDATE ON KeyJournal"
    " BEGIN SELECT RAISE(ABORT, 'key journal entries are never changed'); END;";

} // namespace

std::string KeyJournal::FileIn(const std::string& folder) {
    return folder + "KeyJournal.db";
}

KeyJournal::KeyJournal(std::string fileName, int32_t keepDays, Clock clock)
    : m_fileName(std::move(fileName)), m_keepDays(keepDays),
      m_clock(clock ? std::move(clock) : Clock(systemClock)) {
    std::string error;
    m_healthy = openFile(error);
    if (!m_healthy) {
        reportFailure(error);
    }
    m_writer = std::thread([this] { run(); });
}

KeyJournal::~KeyJournal() {
    {
        std::lock_guard lock(m_mutex);
        m_stop = true;
    }
    m_wake.notify_all();
    m_writer.join();
    closeFile();
    sqlite3_close(m_lookup);
}

std::string KeyJournal::RoomOfCard(const std::string& cardNo, const std::string& lockCode) {
    if (cardNo.empty()) {
        return {};
    }
    std::lock_guard lock(m_lookupMutex);
    if (m_lookup == nullptr) {
        if (sqlite3_open_v2(m_fileName.c_str(), &m_lookup, SQLITE_OPEN_READONLY, nullptr) !=
            SQLITE_OK) {
            sqlite3_close(m_lookup);
            m_lookup = nullptr;
            return {};
        }
        sqlite3_busy_timeout(m_lookup, BusyTimeoutMs);
    }
    Statement find(m_lookup, "SELECT Room FROM KeyJournal WHERE CardNo = ?"
                             " AND Operation IN ('issue', 'duplicate') AND Outcome = 'ok'"
                             " AND LockCode IN (?, '') ORDER BY UtcMs DESC LIMIT 1");
    if (find.get() == nullptr) {
        return {};
    }
    bindText(find.get(), 1, cardNo);
    bindText(find.get(), 2, lockCode);
    if (sqlite3_step(find.get()) != SQLITE_ROW) {
        return {};
    }
    const unsigned char* room = sqlite3_column_text(find.get(), 0);
    return room != nullptr ? reinterpret_cast<const char*>(room) : std::string();
}

bool KeyJournal::openFile(std::string& error) {
    // Made here rather than by SQLite, and closed to other accounts before anything is written:
    // it names guests' rooms and who asked for their keys (SQLite's own journal file takes its
    // mode). A file that exists keeps the mode the hotel gave it.
    namespace fs = std::filesystem;
    std::error_code missing;
    if (!fs::exists(m_fileName, missing)) {
        std::ofstream made(m_fileName, std::ios::binary | std::ios::app);
        if (!made) {
            error = m_fileName + ": " + std::strerror(errno);
            return false;
        }
        made.close();
        std::error_code failed;
        fs::permissions(m_fileName,
                        fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read,
                        failed);
        if (failed) {
            error = m_fileName + ": " + failed.message();
            return false;
        }
    }
    if (sqlite3_open_v2(m_fileName.c_str(), &m_db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX,
                        nullptr) != SQLITE_OK) {
        error = m_fileName + ": " + errorOf(m_db);
        closeFile();
        return false;
    }
    sqlite3_busy_timeout(m_db, BusyTimeoutMs);
    // WAL: a commit is one append and one sync of the log, where a rollback journal needs several
    // writes and syncs; on a virtual machine each is dear. doorlock-journal reads the file
    // beside the running server through the same log.
    // The log is cut back to this size whenever it starts over, so that a large removal does not
    // leave it at its peak.
    const std::string setup = std::string("PRAGMA journal_mode=WAL; PRAGMA synchronous=FULL;"
                                          "PRAGMA journal_size_limit=4194304;") +
                              "BEGIN IMMEDIATE;" + Schema;
    if (sqlite3_exec(m_db, setup.c_str(), nullptr, nullptr, nullptr) != SQLITE_OK ||
        !addLockCode() || sqlite3_exec(m_db, "COMMIT", nullptr, nullptr, nullptr) != SQLITE_OK ||
        sqlite3_prepare_v2(m_db,
                           "INSERT INTO KeyJournal (Time, UtcMs, Channel, Who, Encoder, Operation,"
                           " Room, CardNo, CheckIn, CheckOut, Outcome, Code, Message, LockCode)"
                           " VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)",
                           -1, &m_insert, nullptr) != SQLITE_OK) {
        error = m_fileName + ": " + errorOf(m_db);
        closeFile();
        return false;
    }
    return true;
}

bool KeyJournal::addLockCode() {
    // A file of an earlier version lacks the column; it is added in place, every entry kept.
    bool present = false;
    {
        Statement columns(m_db, "SELECT 1 FROM pragma_table_info('KeyJournal') WHERE name = "
                                "'LockCode'");
        if (columns.get() == nullptr) {
            return false;
        }
        present = sqlite3_step(columns.get()) == SQLITE_ROW;
    }
    return present ||
           sqlite3_exec(m_db, "ALTER TABLE KeyJournal ADD COLUMN LockCode TEXT NOT NULL DEFAULT ''",
                        nullptr, nullptr, nullptr) == SQLITE_OK;
}

void KeyJournal::closeFile() {
    sqlite3_finalize(m_insert);
    m_insert = nullptr;
    sqlite3_close(m_db);
    m_db = nullptr;
}

void KeyJournal::reportFailure(const std::string& error) {
    if (m_failureLog.admit("journal")) {
        WriteLog("卡片日志无法写入：" + error);
    }
}

bool KeyJournal::waitFor(Slot& slot) {
    std::unique_lock lock(m_mutex);
    if (m_stop) {
        return false;
    }
    m_waiting.push_back(&slot);
    m_wake.notify_one();
    m_done.wait(lock, [&] { return slot.done; });
    return slot.ok;
}

bool KeyJournal::Append(const KeyJournalEntry& entry) {
    Slot slot;
    slot.entry = &entry;
    slot.utcMs = m_clock();
    slot.time = stamp(slot.utcMs);
    return waitFor(slot);
}

bool KeyJournal::Ready() {
    {
        std::lock_guard lock(m_mutex);
        if (m_healthy) {
            return true;
        }
    }
    Slot probe;
    return waitFor(probe);
}

void KeyJournal::run() {
    std::unique_lock lock(m_mutex);
    for (;;) {
        // Old entries go at start and at the first wake of each new local day; the writer wakes
        // at least once a minute, so that a server that runs for months without a request still
        // removes them daily.
        const int64_t today = localDay(m_clock());
        if (today != m_retentionDay && m_db != nullptr) {
            m_retentionDay = today;
            if (m_keepDays >= 1) {
                m_removeBefore = m_clock() - int64_t{m_keepDays} * MillisecondsPerDay;
                m_removing = true;
                m_removed = 0;
            }
            m_idle.notify_all();
        }
        if (m_waiting.empty()) {
            if (m_stop) {
                return;
            }
            if (m_removing) {
                // One small batch at a time, and the entries waiting meanwhile go first: a card
                // operation never waits for more than one batch. A removal cut short by a stop
                // resumes at the next start.
                lock.unlock();
                const bool more = m_db != nullptr && removeBatch();
                lock.lock();
                if (!more) {
                    m_removing = false;
                    m_idle.notify_all();
                }
                continue;
            }
            m_wake.wait_for(lock, std::chrono::minutes(1),
                            [&] { return m_stop || !m_waiting.empty(); });
            continue;
        }
        std::vector<Slot*> batch;
        batch.swap(m_waiting);
        lock.unlock();

        std::string error;
        bool ok = m_db != nullptr || openFile(error);
        if (ok) {
            ok = commit(batch, error);
            if (!ok) {
                // Opened anew at the next batch: a file replaced or a disk made writable again
                // is picked up without a restart.
                closeFile();
            }
        }
        if (!ok) {
            reportFailure(error);
        }

        lock.lock();
        m_healthy = ok;
        for (Slot* slot : batch) {
            slot->ok = ok;
            slot->done = true;
        }
        m_done.notify_all();
        m_idle.notify_all();
    }
}

void KeyJournal::WaitUntilOldRemoved() {
    std::unique_lock lock(m_mutex);
    m_idle.wait(lock,
                [&] { return m_stop || !m_healthy || (m_retentionDay != -1 && !m_removing); });
}

bool KeyJournal::commit(const std::vector<Slot*>& batch, std::string& error) {
    const auto fail = [&] {
        error = m_fileName + ": " + errorOf(m_db);
        sqlite3_exec(m_db, "ROLLBACK", nullptr, nullptr, nullptr);
        return false;
    };
    if (sqlite3_exec(m_db, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr) != SQLITE_OK) {
        error = m_fileName + ": " + errorOf(m_db);
        return false;
    }
    for (const Slot* slot : batch) {
        if (slot->entry == nullptr) {
            continue;
        }
        const KeyJournalEntry& entry = *slot->entry;
        sqlite3_stmt* statement = m_insert;
        sqlite3_reset(statement);
        bindText(statement, 1, slot->time);
        sqlite3_bind_int64(statement, 2, slot->utcMs);
        bindText(statement, 3, entry.Channel);
        bindText(statement, 4, entry.Who);
        bindText(statement, 5, entry.Encoder);
        bindText(statement, 6, entry.Operation);
        bindText(statement, 7, entry.Room);
        bindText(statement, 8, entry.CardNo);
        bindText(statement, 9, dateTimeText(entry.CheckIn));
        bindText(statement, 10, dateTimeText(entry.CheckOut));
        bindText(statement, 11, entry.Outcome);
        bindText(statement, 12, entry.Code);
        bindText(statement, 13, entry.Message);
        bindText(statement, 14, entry.LockCode);
        if (sqlite3_step(statement) != SQLITE_DONE) {
            return fail();
        }
    }
    if (sqlite3_exec(m_db, "COMMIT", nullptr, nullptr, nullptr) != SQLITE_OK) {
        return fail();
    }
    return true;
}

bool KeyJournal::removeBatch() {
    Statement remove(m_db, "DELETE FROM KeyJournal WHERE Id IN (SELECT Id FROM KeyJournal"
                           " WHERE UtcMs < ? ORDER BY UtcMs LIMIT ?)");
    if (remove.get() == nullptr) {
        reportFailure(m_fileName + ": " + errorOf(m_db));
        return false;
    }
    sqlite3_bind_int64(remove.get(), 1, m_removeBefore);
    sqlite3_bind_int(remove.get(), 2, RemovalBatch);
    const int stepped = sqlite3_step(remove.get());
    if (stepped != SQLITE_DONE) {
        reportFailure(m_fileName + ": " + errorOf(m_db));
        return false;
    }
    const int removed = sqlite3_changes(m_db);
    m_removed += removed;
    if (removed == RemovalBatch) {
        return true;
    }
    if (m_removed > 0) {
        WriteLog("卡片日志删除" + std::to_string(m_removed) + "条" + std::to_string(m_keepDays) +
                 "天前的记录");
        // The log held every removed page; it starts over now, cut back to its limit. Without a
        // wait: a reader that holds it (an export) only delays the cut to a later checkpoint.
        sqlite3_busy_timeout(m_db, 0);
        sqlite3_wal_checkpoint_v2(m_db, nullptr, SQLITE_CHECKPOINT_TRUNCATE, nullptr, nullptr);
        sqlite3_busy_timeout(m_db, BusyTimeoutMs);
    }
    return false;
}

bool KeyJournalWanted(const TSysOption& option) {
    // Every sign-in at the HTTP listener is an entry, so the listener's port turns the journal on
    // too. Its section belongs to the HTTP side, which this layer cannot see: the one key is read
    // here from the same file.
    return option.KeyJournal || IniFile(option.FileName).readInteger("HttpOption", "Port", 0) != 0;
}

void OpenKeyJournal(const std::string& folder, const TSysOption& option) {
    if (TheKeyJournal != nullptr || !KeyJournalWanted(option)) {
        return;
    }
    TheKeyJournal = new KeyJournal(KeyJournal::FileIn(folder), option.KeyJournalDays);
}

void CloseKeyJournal() {
    delete TheKeyJournal;
    TheKeyJournal = nullptr;
}

namespace {

// Every channel asks KeyJournalReady before its card operation and records the entry after it,
// on the same thread: the span between the two is the operation's duration for the metrics, at
// the cost of one clock read on each side.
thread_local std::chrono::steady_clock::time_point operationStart;
thread_local bool operationStarted = false;

bool isCardOperation(const std::string& operation) {
    return operation == "issue" || operation == "duplicate" || operation == "read" ||
           operation == "erase";
}

} // namespace

bool KeyJournalReady() {
    operationStart = std::chrono::steady_clock::now();
    operationStarted = true;
    return TheKeyJournal == nullptr || TheKeyJournal->Ready();
}

void KeyJournalRecord(const KeyJournalEntry& entry) {
    if (isCardOperation(entry.Operation)) {
        const double seconds =
            operationStarted
                ? std::chrono::duration<double>(std::chrono::steady_clock::now() - operationStart)
                      .count()
                : -1;
        TheCardOperationMetrics.Observe(entry.Channel, entry.Operation, entry.Outcome, seconds);
    }
    operationStarted = false;
    if (TheKeyJournal != nullptr) {
        TheKeyJournal->Append(entry);
    }
}

std::string KeyJournalCardNo(int64_t cardNo) {
    return cardNo == 0 ? std::string() : std::to_string(cardNo);
}
