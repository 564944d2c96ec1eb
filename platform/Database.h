#pragma once
// Thread-safety: a Database and its Query objects are used by one thread at a time (callers
// serialise); separate Database objects, in this or other processes, may share one file.

#include "platform/DateTime.h"

#include <chrono>
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

struct sqlite3;
struct sqlite3_stmt;

// A failure of the database: the text is the database's own message, with the file named
// where the file is the problem.
class DatabaseError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The connection to the record file. It takes the Jet-style connection text the programs build
// ("Provider=...;Data Source=<path> ;...") and opens the file named by Data Source with SQLite.
// The file is never created: a missing file fails at opening, as it always has. A write to the
// file is on disk when the statement returns (see open()).
class Database {
public:
    class Query;

    Database() = default;
    explicit Database(std::string connectionString);
    ~Database();
    Database(const Database&) = delete;
    Database& operator=(const Database&) = delete;

    // Takes effect at the next open; an open connection stays as it is.
    void setConnectionString(std::string connectionString);
    const std::string& connectionString() const { return m_connectionString; }

    // The file named by Data Source, blanks around it removed. Throws when the text names none.
    static std::string dataSourceOf(std::string_view connectionString);

    // Opens the file (a no-op when open). Throws DatabaseError with a clear message for a
    // missing file, an Access file, or a file that is not a database.
    void open();
    void close();
    bool isOpen() const { return m_handle != nullptr; }
    // The file of the open connection (empty when closed).
    const std::string& fileName() const { return m_fileName; }

    // Runs one statement without parameters, opening the connection first when it is closed,
    // and returns the number of rows it changed.
    int64_t execute(const std::string& sql);

private:
    sqlite3* handle();
    bool stillAtItsPath() const;

    std::string m_connectionString;
    std::string m_fileName;
    sqlite3* m_handle = nullptr;
    // The file that was opened, to notice when its name no longer leads to it.
    uint64_t m_device = 0;
    uint64_t m_inode = 0;
    // When the current wait for a busy file began.
    std::chrono::steady_clock::time_point m_busySince;
};

// One statement on a connection, with ":Name" parameters always bound as values (never spliced
// into the text). The connection is opened first when it is closed. Each set of the text forgets
// the values bound before.
class Database::Query {
public:
    explicit Query(Database& connection);
    ~Query();
    Query(const Query&) = delete;
    Query& operator=(const Query&) = delete;

    // Ends a running query; harmless when none runs.
    void close();

    // The statement text: one statement, of one or more lines.
    void setSql(std::string sql);
    const std::string& sql() const { return m_sql; }

    // Parameter names are given without the colon and match without regard to letter case.
    void setString(std::string_view name, std::string value);
    void setDateTime(std::string_view name, TDateTime value);
    void setInteger(std::string_view name, int32_t value);
    void setBoolean(std::string_view name, bool value);

    // Runs the statement as a query and stands on its first row.
    void open();
    // True when the open query returned no row.
    bool eof() const { return m_eof; }
    // A column of the current row as a date-time: 0 when there is no row or the value is empty.
    TDateTime fieldAsDateTime(std::string_view column) const;
    // A column of the current row as an integer: 0 when there is no row or the value is NULL.
    int64_t fieldAsInteger(std::string_view column) const;

    // Runs the statement to its end and returns the number of rows it changed.
    int64_t execSql();

private:
    struct DateTimeValue {
        TDateTime value;
    };
    using Value = std::variant<std::string, DateTimeValue, int32_t, bool>;
    struct Parameter {
        std::string name;
        Value value;
    };
    struct StatementCloser {
        void operator()(sqlite3_stmt* statement) const;
    };

    void setValue(std::string_view name, Value value);
    // Prepares the text and binds every parameter it names; the statement is ready to step.
    void prepare();
    // Steps once; true on a row, false at the end.
    bool step();

    Database& m_connection;
    std::string m_sql;
    std::vector<Parameter> m_parameters;
    std::unique_ptr<sqlite3_stmt, StatementCloser> m_statement;
    bool m_eof = true;
};
