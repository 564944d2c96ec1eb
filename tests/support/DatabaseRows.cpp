/*
 * Opens the SQLite file read-only, prepares one statement and steps it to the end, collecting each
 * row's columns as text. Both handles sit in unique_ptr deleters, so they are closed or finalized
 * on every exit, including each throw.
 */
#include "DatabaseRows.h"

#include <memory>
#include <sqlite3.h>
#include <stdexcept>

std::vector<std::vector<std::string>> databaseRows(const std::string& path,
                                                   const std::string& sql) {
    sqlite3* raw = nullptr;
    const int opened = sqlite3_open_v2(path.c_str(), &raw, SQLITE_OPEN_READONLY, nullptr);
    // The handle is wrapped before the open result is checked because sqlite3_open_v2 can return a
    // handle even when it fails, and that handle must still be closed.
    const std::unique_ptr<sqlite3, int (*)(sqlite3*)> db(raw, sqlite3_close);
    if (opened != SQLITE_OK) {
        throw std::runtime_error("cannot open " + path);
    }
    // Waits up to 5000 ms for a lock another connection holds, instead of failing at once with
    // SQLITE_BUSY.
    sqlite3_busy_timeout(db.get(), 5000);
    sqlite3_stmt* rawStatement = nullptr;
    if (sqlite3_prepare_v2(db.get(), sql.c_str(), -1, &rawStatement, nullptr) != SQLITE_OK) {
        throw std::runtime_error(sqlite3_errmsg(db.get()));
    }
    const std::unique_ptr<sqlite3_stmt, int (*)(sqlite3_stmt*)> statement(rawStatement,
                                                                          sqlite3_finalize);
    std::vector<std::vector<std::string>> rows;
    int step = SQLITE_ROW;
    while ((step = sqlite3_step(statement.get())) == SQLITE_ROW) {
        std::vector<std::string> row;
        for (int i = 0; i < sqlite3_column_count(statement.get()); ++i) {
            const unsigned char* text = sqlite3_column_text(statement.get(), i);
            row.push_back(text != nullptr ? reinterpret_cast<const char*>(text) : "NULL");
        }
        rows.push_back(row);
    }
    // The loop ends on any result other than SQLITE_ROW; only SQLITE_DONE means every row was
    // read.
    if (step != SQLITE_DONE) {
        throw std::runtime_error(sqlite3_errmsg(db.get()));
    }
    return rows;
}
