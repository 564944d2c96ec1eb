#include "platform/Database.h"

#include "platform/FileSystem.h"

#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <sqlite3.h>
#include <sys/stat.h>
#include <thread>
#include <utility>

namespace {

// Long enough that the server and the maintenance tool, which share the file without any
// other coordination, wait for each other's short writes instead of failing.
constexpr auto BusyTimeout = std::chrono::seconds(10);

// Called while another connection holds the lock: tries again every millisecond until the
// timeout. SQLite's own timeout backs off to 100 ms between tries, so a waiter beside a
// process that writes again and again kept missing the short moments the file was free and
// failed with "database is locked" although the other writes were short.
int retryWhileBusy(void* context, int attempt) {
    auto& since = *static_cast<std::chrono::steady_clock::time_point*>(context);
    const auto now = std::chrono::steady_clock::now();
    if (attempt == 0) {
        since = now;
    } else if (now - since >= BusyTimeout) {
        return 0;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return 1;
}

bool equalsNoCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) {
        return false;
    }
    for (size_t i = 0; i < a.size(); ++i) {
        auto lower = [](char c) {
            return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
        };
        if (lower(a[i]) != lower(b[i])) {
            return false;
        }
    }
    return true;
}

std::string quoted(const std::string& path) {
    return "'" + path + "'";
}

// Files of Microsoft Access (Jet and its successor ACE) begin with a fixed signature; such a
// file may still lie beside the program from the time it ran on Windows.
bool isAccessFile(const std::string& path) {
    std::FILE* file = std::fopen(path.c_str(), "rb");
    if (file == nullptr) {
        return false;
    }
    char head[19] = {};
    const size_t n = std::fread(head, 1, sizeof head, file);
    std::fclose(file);
    if (n < sizeof head) {
        return false;
    }
    const std::string_view prefix(head, 4);
    const std::string_view name(head + 4, 15);
    return prefix == std::string_view("\x00\x01\x00\x00", 4) &&
           (name == "Standard Jet DB" || name == "Standard ACE DB");
}

// Splits an OLE DB style connection text into its parts at the semicolons outside quotes.
std::vector<std::string> splitParts(std::string_view text) {
    std::vector<std::string> parts;
    std::string current;
    char quote = 0;
    for (char c : text) {
        if (quote != 0) {
            if (c == quote) {
                quote = 0;
            }
            current += c;
        } else if (c == ';') {
            parts.push_back(std::move(current));
            current.clear();
        } else {
            if (c == '"' || c == '\'') {
                quote = c;
            }
            current += c;
        }
    }
    parts.push_back(std::move(current));
    return parts;
}

} // namespace

Database::Database(std::string connectionString)
    : m_connectionString(std::move(connectionString)) {}

Database::~Database() {
    close();
}

void Database::setConnectionString(std::string connectionString) {
    m_connectionString = std::move(connectionString);
}

std::string Database::dataSourceOf(std::string_view connectionString) {
    for (const std::string& part : splitParts(connectionString)) {
        const size_t equals = part.find('=');
        if (equals == std::string::npos ||
            !equalsNoCase(trim(part.substr(0, equals)), "Data Source")) {
            continue;
        }
        std::string value = trim(part.substr(equals + 1));
        if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') &&
            value.back() == value.front()) {
            value = value.substr(1, value.size() - 2);
        }
        if (value.empty()) {
            break;
        }
        return value;
    }
    throw DatabaseError("The connection text names no database file (Data Source).");
}

void Database::open() {
    if (m_handle != nullptr) {
        return;
    }
    const std::string path = dataSourceOf(m_connectionString);

    struct stat st {};
    if (::stat(path.c_str(), &st) != 0 && errno == ENOENT) {
        throw DatabaseError("Could not find file " + quoted(path) + ".");
    }
    if (isAccessFile(path)) {
        throw DatabaseError(quoted(path) +
                            " is a Microsoft Access database, which this build cannot open: it "
                            "keeps its records in SQLite. Put the Client.mdb delivered with the "
                            "program in its place.");
    }

    // A file without write permission is opened for reading, as Windows opens a file that has
    // the read-only attribute: writes then fail with the database's message, even for root.
    const int flags = isReadOnlyFile(path) ? SQLITE_OPEN_READONLY : SQLITE_OPEN_READWRITE;
    sqlite3* handle = nullptr;
    const int rc = sqlite3_open_v2(path.c_str(), &handle, flags, nullptr);
    if (rc != SQLITE_OK) {
        const std::string message = handle != nullptr ? sqlite3_errmsg(handle) : sqlite3_errstr(rc);
        sqlite3_close_v2(handle);
        throw DatabaseError(quoted(path) + ": " + message);
    }
    sqlite3_extended_result_codes(handle, 1);
    sqlite3_busy_handler(handle, retryWhileBusy, &m_busySince);

    // A statement that has returned must survive a killed process and a power cut. The
    // delivered file is in WAL mode; with synchronous=FULL every commit syncs the log before
    // it returns, which costs one fsync per statement (far less than the rollback journal's
    // several). A file in rollback-journal mode is just as safe with FULL, only slower.
    // Reading the schema also proves that the file is a database at all.
    char* error = nullptr;
    if (sqlite3_exec(handle, "PRAGMA synchronous=FULL; SELECT count(*) FROM sqlite_master;",
                     nullptr, nullptr, &error) != SQLITE_OK) {
        const std::string message = error != nullptr ? error : sqlite3_errmsg(handle);
        sqlite3_free(error);
        sqlite3_close_v2(handle);
        throw DatabaseError(quoted(path) + ": " + message);
    }
    m_handle = handle;
    m_fileName = path;
    struct stat opened {};
    ::stat(path.c_str(), &opened); // on failure all zero: the next statement opens it again
    m_device = static_cast<uint64_t>(opened.st_dev);
    m_inode = static_cast<uint64_t>(opened.st_ino);
}

void Database::close() {
    if (m_handle != nullptr) {
        // close_v2: a statement still held by a query is finished when that query closes.
        sqlite3_close_v2(m_handle);
        m_handle = nullptr;
        m_fileName.clear();
    }
}

int64_t Database::execute(const std::string& sql) {
    Query query(*this);
    query.setSql(sql);
    return query.execSql();
}

bool Database::stillAtItsPath() const {
    struct stat now {};
    return ::stat(m_fileName.c_str(), &now) == 0 && static_cast<uint64_t>(now.st_dev) == m_device &&
           static_cast<uint64_t>(now.st_ino) == m_inode;
}

sqlite3* Database::handle() {
    // Here a file can be deleted or replaced while it is open (Windows refuses that). Writes to
    // the old file would then vanish unseen with it: the file is opened again by its name, and
    // a missing one fails with its own message.
    if (m_handle != nullptr && !stillAtItsPath()) {
        close();
    }
    open();
    return m_handle;
}

void Database::Query::StatementCloser::operator()(sqlite3_stmt* statement) const {
    sqlite3_finalize(statement);
}

Database::Query::Query(Database& connection) : m_connection(connection) {}

Database::Query::~Query() = default;

void Database::Query::close() {
    m_statement.reset();
    m_eof = true;
}

void Database::Query::setSql(std::string sql) {
    close();
    m_sql = std::move(sql);
    m_parameters.clear();
}

void Database::Query::setString(std::string_view name, std::string value) {
    setValue(name, std::move(value));
}

void Database::Query::setDateTime(std::string_view name, TDateTime value) {
    if (!std::isfinite(value)) {
        throw DatabaseError("Parameter " + std::string(name) + " is not a valid date-time.");
    }
    setValue(name, DateTimeValue{value});
}

void Database::Query::setInteger(std::string_view name, int32_t value) {
    setValue(name, value);
}

void Database::Query::setBoolean(std::string_view name, bool value) {
    setValue(name, value);
}

void Database::Query::setValue(std::string_view name, Value value) {
    for (Parameter& parameter : m_parameters) {
        if (equalsNoCase(parameter.name, name)) {
            parameter.value = std::move(value);
            return;
        }
    }
    m_parameters.push_back(Parameter{std::string(name), std::move(value)});
}

void Database::Query::prepare() {
    close();
    sqlite3* db = m_connection.handle();
    sqlite3_stmt* raw = nullptr;
    const char* tail = nullptr;
    if (sqlite3_prepare_v2(db, m_sql.c_str(), static_cast<int>(m_sql.size()), &raw, &tail) !=
        SQLITE_OK) {
        throw DatabaseError(sqlite3_errmsg(db));
    }
    std::unique_ptr<sqlite3_stmt, StatementCloser> statement(raw);
    if (!statement) {
        throw DatabaseError("The statement text is empty.");
    }
    // A second statement in the text would silently not run: refuse it.
    const char* end = m_sql.c_str() + m_sql.size();
    if (tail != nullptr && tail < end) {
        sqlite3_stmt* extra = nullptr;
        sqlite3_prepare_v2(db, tail, static_cast<int>(end - tail), &extra, nullptr);
        if (extra != nullptr) {
            sqlite3_finalize(extra);
            throw DatabaseError("The statement text holds more than one statement.");
        }
    }

    std::vector<bool> used(m_parameters.size(), false);
    const int count = sqlite3_bind_parameter_count(statement.get());
    for (int index = 1; index <= count; ++index) {
        const char* marker = sqlite3_bind_parameter_name(statement.get(), index);
        if (marker == nullptr || marker[0] == '\0') {
            throw DatabaseError("The statement has a parameter without a name.");
        }
        const std::string_view name(marker + 1);
        size_t found = 0;
        while (found < m_parameters.size() && !equalsNoCase(m_parameters[found].name, name)) {
            ++found;
        }
        if (found == m_parameters.size()) {
            throw DatabaseError("Parameter " + std::string(name) + " has no value.");
        }
        used[found] = true;
        const Value& value = m_parameters[found].value;
        int rc = SQLITE_OK;
        if (const auto* text = std::get_if<std::string>(&value)) {
            rc = sqlite3_bind_text(statement.get(), index, text->data(),
                                   static_cast<int>(text->size()), SQLITE_TRANSIENT);
        } else if (const auto* date = std::get_if<DateTimeValue>(&value)) {
            const std::string iso = toIsoText(date->value);
            rc = sqlite3_bind_text(statement.get(), index, iso.data(), static_cast<int>(iso.size()),
                                   SQLITE_TRANSIENT);
        } else if (const auto* integer = std::get_if<int32_t>(&value)) {
            rc = sqlite3_bind_int(statement.get(), index, *integer);
        } else {
            rc = sqlite3_bind_int(statement.get(), index, std::get<bool>(value) ? 1 : 0);
        }
        if (rc != SQLITE_OK) {
            throw DatabaseError(sqlite3_errmsg(db));
        }
    }
    for (size_t i = 0; i < m_parameters.size(); ++i) {
        if (!used[i]) {
            throw DatabaseError("Parameter " + m_parameters[i].name + " is not in the statement.");
        }
    }
    m_statement = std::move(statement);
}

bool Database::Query::step() {
    const int rc = sqlite3_step(m_statement.get());
    if (rc == SQLITE_ROW) {
        return true;
    }
    if (rc == SQLITE_DONE) {
        return false;
    }
    throw DatabaseError(sqlite3_errmsg(sqlite3_db_handle(m_statement.get())));
}

void Database::Query::open() {
    prepare();
    m_eof = !step();
}

int64_t Database::Query::fieldAsInteger(std::string_view column) const {
    if (!m_statement) {
        throw DatabaseError("The query is not open.");
    }
    const int columns = sqlite3_column_count(m_statement.get());
    int index = 0;
    while (index < columns &&
           !equalsNoCase(sqlite3_column_name(m_statement.get(), index), column)) {
        ++index;
    }
    if (index == columns) {
        throw DatabaseError("Column " + std::string(column) + " is not in the result.");
    }
    return m_eof ? 0 : sqlite3_column_int64(m_statement.get(), index);
}

TDateTime Database::Query::fieldAsDateTime(std::string_view column) const {
    if (!m_statement) {
        throw DatabaseError("The query is not open.");
    }
    const int columns = sqlite3_column_count(m_statement.get());
    int index = 0;
    while (index < columns &&
           !equalsNoCase(sqlite3_column_name(m_statement.get(), index), column)) {
        ++index;
    }
    if (index == columns) {
        throw DatabaseError("Column " + std::string(column) + " is not in the result.");
    }
    if (m_eof) {
        return 0;
    }
    switch (sqlite3_column_type(m_statement.get(), index)) {
    case SQLITE_NULL:
        return 0;
    case SQLITE_TEXT: {
        const auto* bytes =
            reinterpret_cast<const char*>(sqlite3_column_text(m_statement.get(), index));
        const std::string text = trim(std::string_view(
            bytes, static_cast<size_t>(sqlite3_column_bytes(m_statement.get(), index))));
        TDateTime value = 0;
        if (text.empty()) {
            return 0;
        }
        if (!tryParseIsoText(text, value)) {
            throw DatabaseError("Column " + std::string(column) + " holds \"" + text +
                                "\", which is not a date-time.");
        }
        return value;
    }
    default:
        throw DatabaseError("Column " + std::string(column) + " does not hold a date-time.");
    }
}

int64_t Database::Query::execSql() {
    prepare();
    while (step()) {
    }
    const bool changes = sqlite3_stmt_readonly(m_statement.get()) == 0;
    const int64_t rows = changes ? sqlite3_changes64(sqlite3_db_handle(m_statement.get())) : 0;
    close();
    return rows;
}
