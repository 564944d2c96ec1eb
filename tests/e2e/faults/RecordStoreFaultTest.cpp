// Client.mdb missing, deleted, read-only or locked by another program while the PMS issues
// cards: every request is still answered, and every record operation that cannot be done is
// one line of the log, never a silent loss.

#include "FaultSupport.h"
#include "ServerProcess.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <future>
#include <sqlite3.h>
#include <sys/stat.h>
#include <thread>

using namespace std::chrono_literals;

namespace {

void removeDatabase(const ServerProcess& server) {
    for (const char* suffix : {"", "-wal", "-shm"}) {
        std::filesystem::remove(server.file(std::string("Client.mdb") + suffix));
    }
}

std::size_t recordsOf(const ServerProcess& server, const std::string& registerId) {
    const std::vector<std::string> count =
        queryColumn(server.file("Client.mdb"),
                    "select count(*) from T_IssueCardRecord where RegisterId='" + registerId + "'");
    return count.size() == 1 ? std::stoul(count[0]) : 0;
}

// Another program's connection to Client.mdb holding an exclusive transaction.
class ExclusiveLock {
public:
    explicit ExclusiveLock(const std::string& file) {
        if (sqlite3_open_v2(file.c_str(), &m_db, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK ||
            sqlite3_exec(m_db, "BEGIN EXCLUSIVE; INSERT INTO T_Room VALUES('LOCK', NULL);", nullptr,
                         nullptr, nullptr) != SQLITE_OK) {
            ADD_FAILURE() << "cannot lock " << file << ": " << sqlite3_errmsg(m_db);
        }
    }
    ~ExclusiveLock() { sqlite3_close(m_db); }
    ExclusiveLock(const ExclusiveLock&) = delete;
    ExclusiveLock& operator=(const ExclusiveLock&) = delete;

    void commit() { EXPECT_EQ(sqlite3_exec(m_db, "COMMIT", nullptr, nullptr, nullptr), SQLITE_OK); }

private:
    sqlite3* m_db = nullptr;
};

} // namespace

TEST(RecordStoreFault, missingAtStartEveryOperationLogsItsFailureAndCardsAreIssued) {
    ServerProcess server;
    server.setOption("DoorlockOption", "UseNativeDoorlockDb", "1");
    server.setOption("DoorlockOption", "SaveDoorlockRecord", "1");
    removeDatabase(server);
    server.start();

    // A copy card: lookup, insert of the room, and the record; each fails on its own.
    const PmsClient::Reply issued = server.exchange(issueRequest("M1", "05", true));
    EXPECT_EQ(issued.text, response("200", "发卡成功", cardNoOf(issued.text)));
    EXPECT_GT(cardNoOf(issued.text), 0);

    const std::vector<std::string> log = server.logEntries();
    EXPECT_EQ(countContaining(log, "Could not find file"), 4u); // start-up and three operations
    EXPECT_EQ(countContaining(log, "新建房间"), 0u);
    EXPECT_FALSE(fileExists(server.file("Client.mdb"))) << "the server must never create it";
    EXPECT_EQ(server.stop(), 0);
}

TEST(RecordStoreFault, deletedWhileServingFailsLoudlyAndRecoversWhenPutBack) {
    ServerProcess server;
    server.setOption("DoorlockOption", "UseNativeDoorlockDb", "1");
    server.setOption("DoorlockOption", "SaveDoorlockRecord", "1");
    server.start();
    ASSERT_TRUE(isIssueAnswer(server.exchange(issueRequest("D1")).text));
    ASSERT_EQ(recordsOf(server, "D1"), 1u);

    removeDatabase(server);
    const PmsClient::Reply issued = server.exchange(issueRequest("D2"));
    EXPECT_EQ(issued.text, response("200", "发卡成功", cardNoOf(issued.text)));
    // The room's update and the record: neither is written into the deleted file unseen.
    EXPECT_EQ(countContaining(server.logEntries(), "Could not find file"), 2u);
    EXPECT_FALSE(fileExists(server.file("Client.mdb")));

    // The delivered file put back is used from the next request on.
    std::filesystem::copy_file(std::string(DOORLOCK_PROGRAM_FOLDER) + "Client.mdb",
                               server.file("Client.mdb"));
    ASSERT_TRUE(isIssueAnswer(server.exchange(issueRequest("D3")).text));
    EXPECT_EQ(recordsOf(server, "D3"), 1u);
    EXPECT_EQ(countContaining(server.logEntries(), "Could not find file"), 2u);
    EXPECT_EQ(server.stop(), 0);
}

TEST(RecordStoreFault, readOnlyFileIsReadButNeverChanged) {
    ServerProcess server;
    server.setOption("DoorlockOption", "UseNativeDoorlockDb", "1");
    server.setOption("DoorlockOption", "SaveDoorlockRecord", "1");
    // A stored start for room A0305, today 08:30, that the copy card must take.
    const std::string today = localDate(0);
    const std::string expectedStart =
        today.substr(2, 2) + today.substr(5, 2) + today.substr(8, 2) + "08";
    {
        sqlite3* db = nullptr;
        ASSERT_EQ(
            sqlite3_open_v2(server.file("Client.mdb").c_str(), &db, SQLITE_OPEN_READWRITE, nullptr),
            SQLITE_OK);
        const std::string sql = "insert into T_Room values('A0305', '" + today +
                                " 08:30:00.000'); PRAGMA wal_checkpoint(TRUNCATE);";
        EXPECT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK);
        sqlite3_close(db);
    }
    ASSERT_EQ(::chmod(server.file("Client.mdb").c_str(), 0444), 0);
    const std::string before = readFile(server.file("Client.mdb"));
    server.start();

    // The copy card starts at the stored time (the file is read); the record cannot be added.
    const PmsClient::Reply copy = server.exchange(issueRequest("R1", "05", true));
    EXPECT_EQ(copy.text, response("200", "发卡成功", cardNoOf(copy.text)));
    std::string written;
    for (const std::string& line : server.journalLines()) {
        written = line.rfind("QJSDK_WriteGuestCard(", 0) == 0 ? line : written;
    }
    EXPECT_NE(written.find("," + expectedStart + ","), std::string::npos) << written;
    // A new card: the room's update and the record both fail.
    const PmsClient::Reply fresh = server.exchange(issueRequest("R2"));
    EXPECT_EQ(fresh.text, response("200", "发卡成功", cardNoOf(fresh.text)));

    EXPECT_EQ(countContaining(server.logEntries(), "readonly"), 3u);
    EXPECT_EQ(server.stop(), 0);
    EXPECT_EQ(readFile(server.file("Client.mdb")), before);
}

TEST(RecordStoreFault, writerWaitsForAnotherProgramsShortTransaction) {
    ServerProcess server;
    server.setOption("DoorlockOption", "UseNativeDoorlockDb", "1");
    server.setOption("DoorlockOption", "SaveDoorlockRecord", "1");
    server.start();

    ExclusiveLock lock(server.file("Client.mdb"));
    auto issued = std::async(std::launch::async,
                             [&server] { return server.exchange(issueRequest("X1"), 60s); });
    // Meanwhile a request that needs no record is answered at once.
    EXPECT_EQ(server.exchange(ReadRequest).kind, PmsClient::Reply::Message);
    // The card is written; the room's time waits for the lock.
    ASSERT_TRUE(waitForLog(server, "写卡成功"));
    std::this_thread::sleep_for(1500ms);
    EXPECT_EQ(issued.wait_for(0s), std::future_status::timeout) << "did not wait for the lock";
    lock.commit();

    EXPECT_EQ(issued.get().text.find("<ResultCode>200</ResultCode>") != std::string::npos, true);
    EXPECT_EQ(recordsOf(server, "X1"), 1u);
    EXPECT_EQ(countContaining(server.logEntries(), "locked"), 0u);
    EXPECT_EQ(server.stop(), 0);
}

TEST(RecordStoreFault, transactionHeldPastTheWaitLosesTheRecordWithALogLine) {
    ServerProcess server;
    server.setOption("DoorlockOption", "SaveDoorlockRecord", "1");
    server.start();

    {
        ExclusiveLock lock(server.file("Client.mdb"));
        const PmsClient::Reply issued = server.exchange(issueRequest("X2"), 60s);
        EXPECT_EQ(issued.text, response("200", "发卡成功", cardNoOf(issued.text)));
        EXPECT_EQ(countContaining(server.logEntries(), "database is locked"), 1u);
    } // rolled back

    EXPECT_EQ(recordsOf(server, "X2"), 0u);
    ASSERT_TRUE(isIssueAnswer(server.exchange(issueRequest("X3")).text));
    EXPECT_EQ(recordsOf(server, "X3"), 1u);
    EXPECT_EQ(server.stop(), 0);
}
