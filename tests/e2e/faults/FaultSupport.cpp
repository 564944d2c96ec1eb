/*
 * Helpers for the fault tests. They build the PMS request and answer texts the server exchanges,
 * pull card numbers out of answers and read one column from the server's SQLite file. They also
 * drive raw loopback sockets that can end with a reset, and count or poll the entries of a
 * ServerProcess log. Socket failures throw std::runtime_error, while database failures go through
 * ADD_FAILURE and let the test run on.
 */
#include "FaultSupport.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <cerrno>
#include <ctime>
#include <netinet/in.h>
#include <sqlite3.h>
#include <stdexcept>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

const char* const ReadRequest = "<Request type=\"ReadCard\"></Request>";
const char* const EraseRequest = "<Request type=\"EraseCard\"></Request>";

// Gives the local date `days` whole days from now as YYYY-MM-DD; the ten characters and the NUL
// fit the 16-byte buffer.
std::string localDate(int days) {
    const std::time_t t = std::time(nullptr) + static_cast<std::time_t>(days) * 24 * 60 * 60;
    std::tm parts{};
    localtime_r(&t, &parts);
    char text[16];
    std::strftime(text, sizeof text, "%Y-%m-%d", &parts);
    return text;
}

// Builds an IssueCard request for building A, floor 03, room `room`, staying from today at 14:00
// to two days later at 12:00; IsCopy is 1 for a copy card and 0 for a new one.
std::string issueRequest(const std::string& registerId, const std::string& room, bool isCopy) {
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?><Request type=\"IssueCard\"><Hotel>h</Hotel>"
           "<RegisterId>" +
           registerId + "</RegisterId><BuildingCode>A</BuildingCode><FloorCode>03</FloorCode>" +
           "<RoomCode>" + room + "</RoomCode><GuestName>张三</GuestName>" + "<InDate>" +
           localDate(0) + "</InDate><InTime>14:00:00</InTime><OutDate>" + localDate(2) +
           "</OutDate><OutTime>12:00:00</OutTime>" + "<IsCopy>" + (isCopy ? "1" : "0") +
           "</IsCopy></Request>";
}

// Gives the answer text as the server sends it, with an empty RequestID and the card number in
// decimal, so tests can compare whole strings.
std::string response(const std::string& code, const std::string& message, int64_t cardNo) {
    return "<DoorResponse><RequestID></RequestID><ResultCode>" + code +
           "</ResultCode><ResultMessage>" + message + "</ResultMessage><CardNo>" +
           std::to_string(cardNo) + "</CardNo></DoorResponse>";
}

int64_t cardNoOf(const std::string& answer) {
    const std::size_t begin = answer.find("<CardNo>");
    const std::size_t end = answer.find("</CardNo>");
    // 8 is the length of "<CardNo>". The result is -1 when a tag is missing, the closing tag comes
    // first or nothing lies between them. For "<CardNo>42</CardNo>", begin is 0 and end is 10,
    // which leaves "42".
    if (begin == std::string::npos || end == std::string::npos || end <= begin + 8) {
        return -1;
    }
    try {
        return std::stoll(answer.substr(begin + 8, end - begin - 8));
    } catch (const std::exception&) {
        return -1;
    }
}

// Returns true for a success or a failure answer to IssueCard with any card number, because only
// the text up to and including "<CardNo>" of each expected answer is compared.
bool isIssueAnswer(std::string_view text) {
    const std::string ok = response("200", "发卡成功", 0);
    const std::string failed = response("500", "发卡失败", 0);
    const std::string_view cardNo = "<CardNo>";
    for (const std::string& expected : {ok, failed}) {
        const std::string head = expected.substr(0, expected.find(cardNo) + cardNo.size());
        if (text.substr(0, head.size()) == head) {
            return true;
        }
    }
    return false;
}

std::vector<std::string> queryColumn(const std::string& databaseFile, const std::string& sql) {
    std::vector<std::string> values;
    sqlite3* db = nullptr;
    // The database is opened read-only, so a query never changes the server's data; a failed open
    // is reported and yields an empty column.
    if (sqlite3_open_v2(databaseFile.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
        ADD_FAILURE() << "cannot open " << databaseFile << ": " << sqlite3_errmsg(db);
        sqlite3_close(db);
        return values;
    }
    // Waits up to 10 s while the running server holds a lock, instead of failing at once.
    sqlite3_busy_timeout(db, 10000);
    sqlite3_stmt* statement = nullptr;
    if (sqlite3_prepare_v2(db, sql.c_str(), -1, &statement, nullptr) != SQLITE_OK) {
        ADD_FAILURE() << sql << ": " << sqlite3_errmsg(db);
        sqlite3_close(db);
        return values;
    }
    int rc = SQLITE_OK;
    while ((rc = sqlite3_step(statement)) == SQLITE_ROW) {
        const auto* text = sqlite3_column_text(statement, 0);
        // Each row gives its first column as text, so count(*) comes back as "1"; SQL NULL becomes
        // "NULL".
        values.emplace_back(text != nullptr ? reinterpret_cast<const char*>(text) : "NULL");
    }
    if (rc != SQLITE_DONE) {
        ADD_FAILURE() << sql << ": " << sqlite3_errmsg(db);
    }
    sqlite3_finalize(statement);
    sqlite3_close(db);
    return values;
}

int connectTo(uint16_t port) {
    const int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (s < 0 || ::connect(s, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        if (s >= 0) {
            ::close(s);
        }
        throw std::runtime_error("cannot connect to port " + std::to_string(port));
    }
    return s;
}

void sendAll(int socket, std::string_view bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        // MSG_NOSIGNAL makes a send to a closed peer fail with an error instead of raising
        // SIGPIPE; an interrupted send is retried.
        const ssize_t n = ::send(socket, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
        if (n <= 0 && errno != EINTR) {
            throw std::runtime_error("the connection is gone");
        }
        done += n > 0 ? static_cast<std::size_t>(n) : 0;
    }
}

void resetAndClose(int socket) {
    // Linger on with a zero timeout makes close reset the connection and drop unsent data instead
    // of closing it in order.
    const linger reset{1, 0};
    ::setsockopt(socket, SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
    ::close(socket);
}

void sendAndReset(uint16_t port, std::string_view bytes) {
    const int socket = connectTo(port);
    try {
        sendAll(socket, bytes);
    } catch (...) {
        resetAndClose(socket);
        throw;
    }
    resetAndClose(socket);
}

std::size_t countContaining(const std::vector<std::string>& entries, std::string_view text) {
    std::size_t count = 0;
    for (const std::string& entry : entries) {
        count += entry.find(text) != std::string::npos ? 1 : 0;
    }
    return count;
}

std::size_t countEqual(const std::vector<std::string>& entries, std::string_view text) {
    std::size_t count = 0;
    for (const std::string& entry : entries) {
        count += entry == text ? 1 : 0;
    }
    return count;
}

// Polls the log every 20 ms for up to 30 s; returns true once at least `count` entries contain
// `text`, and false on timeout.
bool waitForLog(const ServerProcess& server, std::string_view text, std::size_t count) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (std::chrono::steady_clock::now() < deadline) {
        if (countContaining(server.logEntries(), text) >= count) {
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
}
