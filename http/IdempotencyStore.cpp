/*
 * Keeps each idempotency key in an SQLite file beside the journal, with its request fingerprint
 * and, once known, its answer, so a retry is replayed instead of run twice. Begin claims a key at
 * Status 0 or reports its stored state; the caller then calls Finish with the answer, or Forget.
 * Beside hands out one store per database file. Each store serialises its methods on its own mutex
 * over one connection. On opening, rows left at Status 0 become a stored 500 problem.
 */
#include "IdempotencyStore.h"

#include <nlohmann/json.hpp>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <sqlite3.h>
#include <stdexcept>

namespace {

// Wall-clock milliseconds since the epoch; this is the default Clock, and its values are stored as
// CreatedUtcMs.
int64_t systemClock() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// A statement finalised on every path.
class Statement {
public:
    // A failed prepare leaves the handle null, which callers test through get(); finalising a null
    // handle is a no-op in SQLite.
    Statement(sqlite3* db, const char* sql) {
        if (sqlite3_prepare_v2(db, sql, -1, &m_statement, nullptr) != SQLITE_OK) {
            m_statement = nullptr;
        }
    }
    ~Statement() { sqlite3_finalize(m_statement); }
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;
    sqlite3_stmt* get() const { return m_statement; }
    void text(int index, const std::string& value) const {
        // SQLITE_TRANSIENT makes SQLite copy the text, so the string may go before the step; the
        // explicit length keeps any embedded NULs.
        sqlite3_bind_text(m_statement, index, value.data(), static_cast<int>(value.size()),
                          SQLITE_TRANSIENT);
    }
    std::string column(int index) const {
        // A NULL column gives an empty string, and the byte count is read after the text pointer.
        const unsigned char* value = sqlite3_column_text(m_statement, index);
        return value == nullptr ? std::string()
                                : std::string(reinterpret_cast<const char*>(value),
                                              static_cast<std::size_t>(
                                                  sqlite3_column_bytes(m_statement, index)));
    }

private:
    sqlite3_stmt* m_statement = nullptr;
};

// Status 0: the first request is still being handled.
const char* const Schema = "CREATE TABLE IF NOT EXISTS IdempotencyKey ("
                           " Scope TEXT NOT NULL,"
                           " Key TEXT NOT NULL,"
                           " Fingerprint TEXT NOT NULL,"
                           " CreatedUtcMs INTEGER NOT NULL,"
                           " Status INTEGER NOT NULL,"
                           " ContentType TEXT NOT NULL,"
                           " Body TEXT NOT NULL,"
                           " PRIMARY KEY (Scope, Key));"
                           "CREATE INDEX IF NOT EXISTS IdempotencyKeyCreated ON IdempotencyKey"
                           " (CreatedUtcMs);";

} // namespace

// Stores live in a static map until the process ends. Two journals in one folder share a store,
// and an empty folder means a file relative to the working directory. A constructor that throws
// leaves the map entry null, so the next call tries again.
IdempotencyStore& IdempotencyStore::Beside(const std::string& journalFile) {
    static std::mutex mutex;
    static std::map<std::string, std::unique_ptr<IdempotencyStore>> stores;
    const std::string folder = std::filesystem::path(journalFile).parent_path().string();
    const std::string fileName = (folder.empty() ? "" : folder + "/") + "IdempotencyKeys.db";
    std::lock_guard lock(mutex);
    auto& store = stores[fileName];
    if (!store) {
        store = std::make_unique<IdempotencyStore>(fileName);
    }
    return *store;
}

IdempotencyStore::IdempotencyStore(std::string fileName)
    : Clock(systemClock), m_fileName(std::move(fileName)) {
    // Made closed to other accounts before anything is written: the answers name cards.
    namespace fs = std::filesystem;
    // Permissions are set only on a file this call creates, and the error_code overloads report
    // their failures through missing instead of throwing.
    std::error_code missing;
    if (!fs::exists(m_fileName, missing)) {
        std::ofstream made(m_fileName, std::ios::binary | std::ios::app);
        if (!made) {
            throw std::runtime_error(m_fileName + ": " + std::strerror(errno));
        }
        made.close();
        fs::permissions(m_fileName,
                        fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read,
                        missing);
    }
    // NOMUTEX leaves the handle without SQLite's own locking, so m_mutex in each method is what
    // serialises its use. A failed open may still return a handle, which is then closed; a null
    // handle means allocation failed.
    if (sqlite3_open_v2(m_fileName.c_str(), &m_db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX,
                        nullptr) != SQLITE_OK) {
        const std::string message = m_db != nullptr ? sqlite3_errmsg(m_db) : "out of memory";
        sqlite3_close(m_db);
        m_db = nullptr;
        throw std::runtime_error(m_fileName + ": " + message);
    }
    // Waits up to 5000 ms for another connection's lock on the file before a statement fails as
    // busy.
    sqlite3_busy_timeout(m_db, 5000);
    if (!exec("PRAGMA journal_mode=WAL; PRAGMA synchronous=FULL;") || !exec(Schema)) {
        const std::string message = sqlite3_errmsg(m_db);
        sqlite3_close(m_db);
        m_db = nullptr;
        throw std::runtime_error(m_fileName + ": " + message);
    }
    // A request still being handled when the server last stopped: whether its card was written
    // is not known. Its retries are told so, rather than making a second card.
    const nlohmann::json problem = {{"type", "about:blank"},
                                    {"status", 500},
                                    {"title", "Internal Server Error"},
                                    {"detail", "服务器处理该请求时停止，卡片状态未知，请读卡确认"},
                                    {"code", "interrupted"},
                                    {"cardState", "unknown"}};
    // Status 0 rows take this 500 problem, which later retries of the key receive as a Replay.
    Statement interrupted(m_db, "UPDATE IdempotencyKey SET Status = 500, ContentType = ?,"
                                " Body = ? WHERE Status = 0");
    interrupted.text(1, "application/problem+json; charset=utf-8");
    interrupted.text(2, problem.dump());
    sqlite3_step(interrupted.get());
}

IdempotencyStore::~IdempotencyStore() {
    sqlite3_close(m_db);
}

bool IdempotencyStore::exec(const char* sql) {
    return sqlite3_exec(m_db, sql, nullptr, nullptr, nullptr) == SQLITE_OK;
}

IdempotencyStore::Claim IdempotencyStore::Begin(const std::string& scope, const std::string& key,
                                                const std::string& fingerprint,
                                                HttpResponse& answer) {
    std::lock_guard lock(m_mutex);
    const int64_t now = Clock();
    // Keys older than a day go, at most once a minute.
    if (now - m_lastExpiry > 60000) {
        Statement expire(m_db, "DELETE FROM IdempotencyKey WHERE CreatedUtcMs < ?");
        sqlite3_bind_int64(expire.get(), 1, now - KeepMs);
        sqlite3_step(expire.get());
        m_lastExpiry = now;
    }
    Statement find(m_db, "SELECT Fingerprint, Status, ContentType, Body, CreatedUtcMs"
                         " FROM IdempotencyKey WHERE Scope = ? AND Key = ?");
    if (find.get() == nullptr) {
        return Claim::Failed;
    }
    find.text(1, scope);
    find.text(2, key);
    const int found = sqlite3_step(find.get());
    // A row older than KeepMs that the throttled delete missed counts as absent, and INSERT OR
    // REPLACE below overwrites it with the new fingerprint.
    if (found == SQLITE_ROW && sqlite3_column_int64(find.get(), 4) >= now - KeepMs) {
        // The fingerprint is compared before the status, so a different request under a running
        // key gets Mismatch, not Running.
        if (find.column(0) != fingerprint) {
            return Claim::Mismatch;
        }
        const int status = sqlite3_column_int(find.get(), 1);
        if (status == 0) {
            return Claim::Running;
        }
        // Only status, content type and body are stored, so a replay starts from a fresh response
        // with no further headers.
        answer = HttpResponse();
        answer.status = status;
        answer.contentType = find.column(2);
        answer.body = find.column(3);
        return Claim::Replay;
    }
    if (found != SQLITE_ROW && found != SQLITE_DONE) {
        return Claim::Failed;
    }
    Statement claim(m_db,
                    "INSERT OR REPLACE INTO IdempotencyKey (Scope, Key, Fingerprint,"
                    " CreatedUtcMs, Status, ContentType, Body) VALUES (?, ?, ?, ?, 0, '', '')");
    claim.text(1, scope);
    claim.text(2, key);
    claim.text(3, fingerprint);
    sqlite3_bind_int64(claim.get(), 4, now);
    // Fresh obliges the caller to call Finish or Forget; otherwise retries get Running until a
    // restart turns the row into the stored 500 or the row ages past KeepMs.
    return claim.get() != nullptr && sqlite3_step(claim.get()) == SQLITE_DONE ? Claim::Fresh
                                                                              : Claim::Failed;
}

bool IdempotencyStore::Finish(const std::string& scope, const std::string& key,
                              const HttpResponse& answer) {
    std::lock_guard lock(m_mutex);
    Statement keep(m_db, "UPDATE IdempotencyKey SET Status = ?, ContentType = ?, Body = ?"
                         " WHERE Scope = ? AND Key = ?");
    sqlite3_bind_int(keep.get(), 1, answer.status);
    keep.text(2, answer.contentType);
    keep.text(3, answer.body);
    keep.text(4, scope);
    keep.text(5, key);
    // An UPDATE that matches no row, such as a key already expired, still ends in SQLITE_DONE and
    // returns true.
    return keep.get() != nullptr && sqlite3_step(keep.get()) == SQLITE_DONE;
}

void IdempotencyStore::Forget(const std::string& scope, const std::string& key) {
    std::lock_guard lock(m_mutex);
    // Dropping the row lets the next request with this key start as Fresh.
    Statement forget(m_db, "DELETE FROM IdempotencyKey WHERE Scope = ? AND Key = ?");
    forget.text(1, scope);
    forget.text(2, key);
    sqlite3_step(forget.get());
}
