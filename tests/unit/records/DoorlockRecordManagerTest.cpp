/*
 * Tests the global DoorlockRecordManager on a real SQLite Client.mdb that each test builds in a
 * temporary folder from the delivered schema. Results are read straight from the file with sql(),
 * and from the manager's log through logLines(). The RecordManager fixture points the global
 * LogFile at a per-test log in SetUp, and TearDown closes the manager. Each test makes the file
 * before calling OpenDoorlockRecordManager with the folder. Failures are expected as single log
 * lines, never as exceptions. Helper runs records_helper as a second process, either to empty
 * rooms at the same time or to be killed in the middle of inserting.
 */
#include "DoorlockRecordManagerUnit.h"
#include "LogFileUnit.h"
#include "platform/Gbk.h"

#include "TempFolder.h"

#include <csignal>
#include <cstdio>
#include <functional>
#include <gtest/gtest.h>
#include <set>
#include <spawn.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

// The child gets this process's environment through posix_spawn.
extern char** environ;

namespace {

using Rows = std::vector<std::string>;

// Makes a record file from the schema that the build delivers.
void makeClientMdb(const std::string& path) {
    sqlite3* db = nullptr;
    // sqlite3_open creates the file, and the whole schema script then runs in one sqlite3_exec; a
    // failed ASSERT here leaves only this function, not the test.
    ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(db, readFile(CLIENT_SQL).c_str(), nullptr, nullptr, nullptr), SQLITE_OK)
        << sqlite3_errmsg(db);
    sqlite3_close(db);
}

// Removes a record file with its WAL files, which must never meet a new file of the same name.
void removeClientMdb(const std::string& path) {
    for (const std::string& file : {path, path + "-wal", path + "-shm"}) {
        std::remove(file.c_str());
    }
}

// Runs a statement straight on the file, past the manager; each row comes back as its columns
// joined by "|".
Rows sql(const std::string& path, const std::string& statement) {
    sqlite3* db = nullptr;
    // There is no SQLITE_OPEN_CREATE, so a missing file fails here instead of becoming a new empty
    // database.
    EXPECT_EQ(sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr), SQLITE_OK);
    // Waits up to ten seconds for a lock held by the manager or the helper process, instead of
    // failing at once as busy.
    sqlite3_busy_timeout(db, 10000);
    Rows rows;
    sqlite3_stmt* prepared = nullptr;
    EXPECT_EQ(sqlite3_prepare_v2(db, statement.c_str(), -1, &prepared, nullptr), SQLITE_OK)
        << statement << ": " << sqlite3_errmsg(db);
    int rc = 0;
    while ((rc = sqlite3_step(prepared)) == SQLITE_ROW) {
        std::string row;
        for (int i = 0; i < sqlite3_column_count(prepared); ++i) {
            const auto* text = sqlite3_column_text(prepared, i);
            // A NULL column prints as "<null>", unlike empty text, so the row ('000103', null)
            // comes back as "000103|<null>".
            row += (i > 0 ? "|" : "") +
                   std::string(text != nullptr ? reinterpret_cast<const char*>(text) : "<null>");
        }
        rows.push_back(row);
    }
    // Anything but SQLITE_DONE means the loop stopped on an error, not after the last row.
    EXPECT_EQ(rc, SQLITE_DONE) << statement << ": " << sqlite3_errmsg(db);
    sqlite3_finalize(prepared);
    sqlite3_close(db);
    return rows;
}

TDateTime iso(const std::string& text) {
    // When the text does not parse, the test is marked failed and 0 is returned.
    TDateTime value = 0;
    EXPECT_TRUE(tryParseIsoText(text, value)) << text;
    return value;
}

// A child process of records_helper with its standard output on a pipe.
class Helper {
public:
    explicit Helper(const std::vector<std::string>& arguments) {
        // The child's stdout is dup'd onto the pipe's write end and the child closes the read end.
        // The parent closes its write end after the spawn, so reading meets end of file once the
        // child exits. argv holds pointers into all, which must live until posix_spawn returns.
        int fds[2];
        EXPECT_EQ(pipe(fds), 0);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
        posix_spawn_file_actions_addclose(&actions, fds[0]);
        std::vector<std::string> all{RECORDS_HELPER};
        all.insert(all.end(), arguments.begin(), arguments.end());
        std::vector<char*> argv;
        for (std::string& argument : all) {
            argv.push_back(argument.data());
        }
        argv.push_back(nullptr);
        EXPECT_EQ(posix_spawn(&m_pid, RECORDS_HELPER, &actions, nullptr, argv.data(), environ), 0);
        posix_spawn_file_actions_destroy(&actions);
        close(fds[1]);
        m_out = fdopen(fds[0], "r");
    }
    ~Helper() {
        // A child that is still running is killed and reaped; after wait() m_pid is 0, so a test
        // that already waited skips this.
        if (m_pid > 0) {
            kill(m_pid, SIGKILL);
            wait();
        }
        fclose(m_out);
    }
    Helper(const Helper&) = delete;
    Helper& operator=(const Helper&) = delete;

    // The next line of output; false at its end.
    bool readLine(std::string& line) {
        // A line longer than 255 characters comes back in pieces; the helper prints only numbers.
        char buffer[256];
        if (fgets(buffer, sizeof buffer, m_out) == nullptr) {
            return false;
        }
        line = buffer;
        if (!line.empty() && line.back() == '\n') {
            line.pop_back();
        }
        return true;
    }
    // Sends SIGKILL without reaping; wait() must follow to get the status.
    void kill9() { kill(m_pid, SIGKILL); }
    // The exit status as waitpid gives it.
    int wait() {
        int status = 0;
        waitpid(m_pid, &status, 0);
        m_pid = 0;
        return status;
    }

private:
    pid_t m_pid = 0;
    FILE* m_out = nullptr;
};

class RecordManager : public ::testing::Test {
protected:
    // Routes the global log to this test's file; TearDown closes the manager while m_log still
    // exists and only then unhooks it.
    void SetUp() override { LogFile = &m_log; }
    void TearDown() override {
        CloseDoorlockRecordManager();
        LogFile = nullptr;
    }

    // The log's entries without their time stamps.
    Rows logLines() const {
        // The file is GBK text whose entries end in "\r\n" and start with a 20-character time
        // stamp, which substr drops. After the last "\r\n", pos equals the size, so no empty entry
        // is added; an empty file gives no entries.
        const std::string content = gbkToUtf8(readFile(m_log.FileName));
        Rows lines;
        for (size_t pos = 0; pos < content.size();) {
            size_t end = content.find("\r\n", pos);
            if (end == std::string::npos) {
                end = content.size();
            }
            lines.push_back(content.substr(pos + 20, end - pos - 20));
            pos = end + 2;
        }
        return lines;
    }
    Rows takeLogLines() {
        Rows lines = logLines();
        // Empties the file so that the next check sees only entries made after this call.
        writeFile(m_log.FileName, "");
        return lines;
    }

    // mdb and m_log both build their paths from folder, so folder must stay declared before them.
    TempFolder folder;
    const std::string mdb = folder.file("Client.mdb");

private:
    TLogFile m_log{folder.file("20240501.LOG")};
};

// Calls the four operations once each, as a card issue would.
void callEveryOperation() {
    // An unknown room reads as 0. With a good file, only the update and InsertRoom each log a
    // new-room line, as the column-missing case shows.
    EXPECT_EQ(DoorlockRecordManager->GetLastCheckInTime("000101"), 0);
    DoorlockRecordManager->UpdateLastCheckInTime("000101", 45414.5);
    DoorlockRecordManager->InsertRoom("000101", 45414.5);
    DoorlockRecordManager->InsertIssueCardRecord("R1", "1", "000101", 1, 45414.5, 45414.5, 45415.5,
                                                 false, "Test", 45414.5);
}

} // namespace

// Opening takes the folder and finds Client.mdb in it. The connection text keeps the Jet provider
// form, including the space before ";Persist", and a successful open logs nothing.
TEST_F(RecordManager, opensClientMdbOfTheProgramFolderWithTheJetText) {
    makeClientMdb(mdb);
    OpenDoorlockRecordManager(folder.path());
    ASSERT_NE(DoorlockRecordManager, nullptr);
    EXPECT_EQ(DoorlockRecordManager->FileName, mdb);
    EXPECT_EQ(DoorlockRecordManager->Connection().connectionString(),
              "Provider=Microsoft.Jet.OLEDB.4.0;Data Source=" + mdb +
                  " ;Persist Security Info=False;Jet OLEDB:Database Password=");
    EXPECT_TRUE(DoorlockRecordManager->Connection().isOpen());
    EXPECT_EQ(logLines(), Rows{});
}

TEST_F(RecordManager, getLastCheckInTimeReadsTheRoomsFirstRowOrZero) {
    makeClientMdb(mdb);
    // Empty text and NULL both read as 0; 000104 has two rows, and the first one inserted is the
    // one read.
    sql(mdb, "insert into T_Room values ('000101', '2024-05-02 08:30:00.000'), ('000102', ''), "
             "('000103', null), ('000104', '2024-05-03 09:00:00.500'), "
             "('000104', '2024-05-04 10:00:00.000')");
    OpenDoorlockRecordManager(folder.path());
    const std::pair<std::string, TDateTime> cases[] = {
        {"000101", iso("2024-05-02 08:30:00.000")}, {"000102", 0}, {"000103", 0},
        {"000104", iso("2024-05-03 09:00:00.500")}, {"999999", 0},
    };
    for (const auto& [room, expected] : cases) {
        EXPECT_EQ(DoorlockRecordManager->GetLastCheckInTime(room), expected) << room;
    }
    EXPECT_EQ(logLines(), Rows{});
}

TEST_F(RecordManager, updateInsertsAMissingRoomAndChangesEveryRowOfAKnownOne) {
    makeClientMdb(mdb);
    sql(mdb, "insert into T_Room values ('000202', '2024-01-01 00:00:00.000'), "
             "('000202', ''), ('000303', '2024-01-01 00:00:00.000')");
    OpenDoorlockRecordManager(folder.path());

    // A missing room is added and logged once. The second update of 000101 changes it without a
    // log line. Both rows of 000202 take the new time, while 000303 keeps its own.
    DoorlockRecordManager->UpdateLastCheckInTime("000101", iso("2024-05-02 08:30:00.000"));
    EXPECT_EQ(takeLogLines(), Rows{"新建房间000101"});
    DoorlockRecordManager->UpdateLastCheckInTime("000101", iso("2024-05-02 09:00:00.000"));
    DoorlockRecordManager->UpdateLastCheckInTime("000202", iso("2024-05-02 10:15:30.250"));
    EXPECT_EQ(logLines(), Rows{});

    EXPECT_EQ(sql(mdb, "select RoomNo, LastCheckInTime from T_Room order by RoomNo, rowid"),
              (Rows{"000101|2024-05-02 09:00:00.000", "000202|2024-05-02 10:15:30.250",
                    "000202|2024-05-02 10:15:30.250", "000303|2024-01-01 00:00:00.000"}));
}

TEST_F(RecordManager, roomKeysAreDataWhateverTheyHold) {
    makeClientMdb(mdb);
    // Rooms that a key would hit if it were spliced into the text or matched as a pattern.
    sql(mdb, "insert into T_Room values ('0001', '2020-01-01 00:00:00.000'), "
             "('0X01', '2020-01-01 00:00:00.000')");
    OpenDoorlockRecordManager(folder.path());
    // Each key must be taken as a literal value. As LIKE patterns, "0%01" and "0_01" would also
    // match the seeded 0001 and 0X01, and the quotes would break any spliced text.
    const std::string keys[] = {"00'01", "0%01", "0_01", "大楼'; delete from T_Room; --", "00\"01"};
    Rows expectedLog;
    for (const std::string& key : keys) {
        DoorlockRecordManager->InsertRoom(key, iso("2024-05-02 08:30:00.000"));
        DoorlockRecordManager->UpdateLastCheckInTime(key, iso("2024-05-03 08:30:00.000"));
        EXPECT_EQ(DoorlockRecordManager->GetLastCheckInTime(key), iso("2024-05-03 08:30:00.000"))
            << key;
        expectedLog.push_back("新建房间" + key);
    }
    EXPECT_EQ(logLines(), expectedLog);
    // 7 is the 2 seeded rooms plus the 5 keys, all distinct, so the delete text never ran and no
    // key touched another room.
    EXPECT_EQ(sql(mdb, "select count(*), count(distinct RoomNo) from T_Room"), Rows{"7|7"});
    EXPECT_EQ(sql(mdb, "select LastCheckInTime from T_Room where RoomNo in ('0001', '0X01')"),
              (Rows{"2020-01-01 00:00:00.000", "2020-01-01 00:00:00.000"}));
}

TEST_F(RecordManager, insertIssueCardRecordStoresEveryColumnAsGiven) {
    makeClientMdb(mdb);
    OpenDoorlockRecordManager(folder.path());
    // The lowest 64-bit number stays text (typeof gives text), true is stored as 1, an empty
    // RegisterId stays empty rather than NULL, and a zero time is written as 1899-12-30
    // 00:00:00.000.
    DoorlockRecordManager->InsertIssueCardRecord(
        "R-1", "-9223372036854775808", "000101", 1, iso("2024-05-02 08:30:00.000"),
        iso("2024-05-02 08:00:00.000"), iso("2024-05-04 12:30:00.000"), true, "张三",
        iso("2024-05-02 08:31:02.345"));
    DoorlockRecordManager->InsertIssueCardRecord("", "662316", "000102", 1, 0, 0, 0, false, "Test",
                                                 0);
    EXPECT_EQ(logLines(), Rows{});
    EXPECT_EQ(sql(mdb, "select RegisterId, CardNo, typeof(CardNo), RoomNo, CardType, "
                       "LastCheckInTime, CheckInTime, CheckOutTime, IsCopy, GuestName, "
                       "OpratingTime from T_IssueCardRecord order by rowid"),
              (Rows{"R-1|-9223372036854775808|text|000101|1|2024-05-02 08:30:00.000|"
                    "2024-05-02 08:00:00.000|2024-05-04 12:30:00.000|1|张三|2024-05-02 "
                    "08:31:02.345",
                    "|662316|text|000102|1|1899-12-30 00:00:00.000|1899-12-30 00:00:00.000|"
                    "1899-12-30 00:00:00.000|0|Test|1899-12-30 00:00:00.000"}));
}

TEST_F(RecordManager, aFileThatCannotBeOpenedIsLoggedAtOpeningAndAtEveryOperation) {
    struct Case {
        std::string name;
        std::function<void(const std::string&)> make;
        std::string message;
    };
    // A missing file and a file with a foreign header each give their own message.
    const Case cases[] = {
        {"missing", [](const std::string&) {}, "Could not find file '" + mdb + "'."},
        {"Access",
         [](const std::string& path) {
             // A 20-byte header prefix followed by 4000 filler bytes.
             writeFile(path, std::string("\x00\x01\x00\x00Standard Jet DB\x00", 20) +
                                 std::string(4000, 'x'));
         },
         "'" + mdb +
             "' is a Microsoft Access database, which this build cannot open: it keeps its "
             "records in SQLite. Put the Client.mdb delivered with the program in its place."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Closing first means no connection holds the file while it and its WAL files are removed.
        CloseDoorlockRecordManager();
        removeClientMdb(mdb);
        c.make(mdb);
        OpenDoorlockRecordManager(folder.path());
        ASSERT_NE(DoorlockRecordManager, nullptr) << "the manager stays in place";
        EXPECT_FALSE(DoorlockRecordManager->Connection().isOpen());
        EXPECT_EQ(takeLogLines(), Rows{c.message});

        callEveryOperation();
        // GetLastCheckInTime fails as well, so all four calls log the same message.
        EXPECT_EQ(takeLogLines(), Rows(4, c.message)) << "one line per operation, no insert";

        // The operations open the file as soon as it can be opened.
        removeClientMdb(mdb);
        makeClientMdb(mdb);
        DoorlockRecordManager->UpdateLastCheckInTime("000101", 45414.5);
        EXPECT_EQ(DoorlockRecordManager->GetLastCheckInTime("000101"), 45414.5);
        EXPECT_EQ(takeLogLines(), Rows{"新建房间000101"});
    }
}

TEST_F(RecordManager, aFailingStatementIsLoggedAsOneLineAndNothingEscapes) {
    struct Case {
        std::string name;
        std::function<void(const std::string&)> spoil;
        Rows log;
    };
    // Read-only file: the read succeeds and the three writes fail. Tables missing: the three
    // T_Room calls and the issue insert each fail. Column missing: both room calls log a new room,
    // and only the issue insert fails.
    const Case cases[] = {
        {"read-only file", [](const std::string& path) { ASSERT_EQ(chmod(path.c_str(), 0444), 0); },
         Rows(3, "attempt to write a readonly database")},
        {"tables missing",
         [](const std::string& path) {
             sql(path, "drop table T_Room");
             sql(path, "drop table T_IssueCardRecord");
         },
         {"no such table: T_Room", "no such table: T_Room", "no such table: T_Room",
          "no such table: T_IssueCardRecord"}},
        {"column missing",
         [](const std::string& path) {
             sql(path, "alter table T_IssueCardRecord drop column OpratingTime");
         },
         {"新建房间000101", "新建房间000101",
          "table T_IssueCardRecord has no column named OpratingTime"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CloseDoorlockRecordManager();
        removeClientMdb(mdb);
        makeClientMdb(mdb);
        c.spoil(mdb);
        OpenDoorlockRecordManager(folder.path());
        // Errors must come out as log lines; a throw would fail this check.
        EXPECT_NO_THROW(callEveryOperation());
        EXPECT_EQ(takeLogLines(), c.log);
    }
}

TEST_F(RecordManager, anUnreadableStoredTimeIsLoggedAndReadsAsZero) {
    makeClientMdb(mdb);
    sql(mdb, "insert into T_Room values ('000101', 'soon')");
    OpenDoorlockRecordManager(folder.path());
    EXPECT_EQ(DoorlockRecordManager->GetLastCheckInTime("000101"), 0);
    EXPECT_EQ(logLines(), Rows{"Column LastCheckInTime holds \"soon\", which is not a date-time."});
    // The failure left the query usable for the next operation.
    DoorlockRecordManager->UpdateLastCheckInTime("000101", 45414.5);
    EXPECT_EQ(DoorlockRecordManager->GetLastCheckInTime("000101"), 45414.5);
}

TEST_F(RecordManager, twoThreadsKeepEveryRecordWhileAnotherProcessEmptiesTheRooms) {
    makeClientMdb(mdb);
    OpenDoorlockRecordManager(folder.path());
    const std::string stopFile = folder.file("stop");
    Helper emptier({"empty", mdb, stopFile});

    // Thread 1 uses ids 1000-1999 and thread 2 uses 2000-2999, so the file must end with 2000
    // distinct ids running from 1000 to 2999.
    constexpr int PerThread = 1000;
    auto issue = [](int thread) {
        for (int i = 0; i < PerThread; ++i) {
            const std::string room = std::to_string(thread) + "-" + std::to_string(i);
            const std::string id = std::to_string(thread * PerThread + i);
            if (i % 10 == 0) { // rooms for the other process to empty
                // Each of these 100 rooms per thread has a new name, so each update adds the room
                // with a new-room log line.
                DoorlockRecordManager->UpdateLastCheckInTime(room, 45414.5);
            }
            DoorlockRecordManager->InsertIssueCardRecord(id, id, room, 1, 45414.5, 45414.5, 45415.5,
                                                         false, "Test", 45414.5);
        }
    };
    std::thread first(issue, 1);
    std::thread second(issue, 2);
    first.join();
    second.join();
    // The stop file ends the helper's loop; it then prints its number of rounds and exits with 0.
    writeFile(stopFile, "");

    std::string rounds;
    ASSERT_TRUE(emptier.readLine(rounds)) << "the emptying process failed";
    EXPECT_EQ(emptier.wait(), 0);
    // At least one DELETE ran.
    EXPECT_GT(std::stol(rounds), 0);

    // RegisterId + 0 turns the stored text into a number, so min and max compare numerically.
    EXPECT_EQ(sql(mdb, "select count(*), count(distinct RegisterId), min(RegisterId + 0), "
                       "max(RegisterId + 0) from T_IssueCardRecord"),
              Rows{"2000|2000|1000|2999"});
    // Only new-room lines: no operation failed.
    for (const std::string& line : logLines()) {
        ASSERT_EQ(line.rfind("新建房间", 0), 0u) << line;
    }
}

TEST_F(RecordManager, aKilledProcessLeavesEveryReturnedRecordInASoundFile) {
    makeClientMdb(mdb);
    // The helper prints each id only after its insert returned, so every printed number must be in
    // the file.
    Helper inserter({"insert", folder.path()});
    long returned = 0;
    std::string line;
    while (returned < 300 && inserter.readLine(line)) {
        returned = std::stol(line);
    }
    ASSERT_EQ(returned, 300) << "the inserting process stopped early";
    inserter.kill9();
    // Numbers printed before the kill took effect were returned inserts too.
    while (inserter.readLine(line)) {
        returned = std::stol(line);
    }
    const int status = inserter.wait();
    // The child must have died by SIGKILL, not exited on its own.
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << status;

    EXPECT_EQ(sql(mdb, "pragma integrity_check"), Rows{"ok"});
    // Counts the ids from 1 to returned; a count equal to returned means no printed insert was
    // lost.
    const Rows counts = sql(mdb, "select count(*) from T_IssueCardRecord where RegisterId + 0 "
                                 "between 1 and " +
                                     std::to_string(returned));
    EXPECT_EQ(counts, Rows{std::to_string(returned)});
    // The helper logs to helper.LOG in the folder; an empty file means no operation logged an
    // error.
    EXPECT_EQ(readFile(folder.file("helper.LOG")), "") << "no insert failed";
}
