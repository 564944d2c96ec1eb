// Upkeeper's clearing dialog on the Client.mdb of a running server while a PMS, the real
// doorlock-client, issues extra cards for one room in a loop. The two programs share the file
// with no coordination but the database's own locking.

#include "MessageBoxRecorder.h"
#include "MessageMDBUnit.h"
#include "ServerProcess.h"

#include <QApplication>
#include <QCheckBox>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <atomic>
#include <ctime>
#include <string>
#include <thread>
#include <vector>

namespace {

const char* const Room = "010101"; // building 01, floor 01, room 01

// Local time in the fixed "YYYY-MM-DD HH:MM:SS" form given to doorlock-client. localtime_r fills
// its own tm instead of shared static storage, which matters because the PMS thread calls this
// too.
std::string localTime(std::time_t t) {
    std::tm parts{};
    localtime_r(&t, &parts);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &parts);
    return text;
}

// The stored LastCheckInTime of every row of the room, read apart from both programs.
std::vector<std::string> storedTimes(const std::string& file) {
    // The 10-second busy timeout lets the read wait while the server or the clearing holds a write
    // lock. Any failure gives an empty list, the same as a cleared room, and a NULL time becomes
    // "".
    std::vector<std::string> times;
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
        sqlite3_busy_timeout(db, 10000);
        sqlite3_stmt* statement = nullptr;
        if (sqlite3_prepare_v2(db, "SELECT LastCheckInTime FROM T_Room WHERE RoomNo = ?", -1,
                               &statement, nullptr) == SQLITE_OK) {
            sqlite3_bind_text(statement, 1, Room, -1, SQLITE_STATIC);
            while (sqlite3_step(statement) == SQLITE_ROW) {
                const auto* text = sqlite3_column_text(statement, 0);
                times.emplace_back(text != nullptr ? reinterpret_cast<const char*>(text) : "");
            }
        }
        sqlite3_finalize(statement);
    }
    sqlite3_close(db);
    return times;
}

class UpkeeperWithServer : public ::testing::Test {
protected:
    void SetUp() override {
        // The server keeps the room's check-in time in Client.mdb's T_Room only with this switch
        // on.
        m_server.setOption("DoorlockOption", "UseNativeDoorlockDb", "1");
        m_server.start();
    }

    void TearDown() override { MessageMDB.reset(); }

    // One IssueCard through doorlock-client; its exit code (0 for result code 200).
    ServerProcess::ProgramResult issue(bool copy) const {
        const std::time_t now = std::time(nullptr);
        std::vector<std::string> args = {"--port",
                                         std::to_string(m_server.port()),
                                         "issue",
                                         "--building",
                                         "01",
                                         "--floor",
                                         "01",
                                         "--room",
                                         "01",
                                         "--checkin",
                                         localTime(now),
                                         "--checkout",
                                         localTime(now + 86400),
                                         "--register",
                                         "R1"};
        if (copy) {
            args.push_back("--copy");
        }
        // Check-out is a day, 86400 seconds, after check-in; --copy asks for an extra card.
        return runProgram(m_server.file("doorlock-client"), args);
    }

    std::string clientMdb() const { return m_server.file("Client.mdb"); }

    ServerProcess m_server;
};

TEST_F(UpkeeperWithServer, clearingWhileCopyCardsAreIssuedLosesNoRequest) {
    auto first = issue(false);
    ASSERT_EQ(first.exitCode, 0) << first.output;
    const auto firstTimes = storedTimes(clientMdb());
    ASSERT_EQ(firstTimes.size(), 1u);
    auto copy = issue(true);
    ASSERT_EQ(copy.exitCode, 0) << copy.output;
    EXPECT_EQ(storedTimes(clientMdb()), firstTimes) << "an extra card changed the stored time";

    // The PMS issues extra cards for the room without pause on a thread of its own.
    std::atomic<bool> stop{false};
    std::atomic<int> issued{0};
    std::vector<std::string> failures;
    std::thread pms([&] {
        while (!stop) {
            const auto result = issue(true);
            if (result.exitCode != 0) {
                failures.push_back(result.output);
            }
            ++issued;
        }
    });
    // Polls every 50 ms up to 600 times, about 30 seconds, while processing Qt events. It reports
    // whether the counter rose by count in that time.
    auto waitForIssues = [&](int count) {
        const int target = issued + count;
        for (int i = 0; i < 600 && issued < target; ++i) {
            QTest::qWait(50);
        }
        return issued >= target;
    };

    MessageBoxRecorder recorder;
    CreateMessageMDB(m_server.folder());
    TMDBClearFrm dialog;
    dialog.show();
    dialog.findChild<QCheckBox*>(QStringLiteral("chkClearMDB"))->setChecked(true);
    auto* ok = dialog.findChild<QPushButton*>(QStringLiteral("btnOK"));

    // overlapped stays true only if two issues finish before the first click and one more after
    // each of the five clears, showing that the PMS ran between the clearings.
    bool overlapped = waitForIssues(2);
    const int clears = 5;
    for (int i = 0; i < clears; ++i) {
        QTest::mouseClick(ok, Qt::LeftButton);
        overlapped = overlapped && waitForIssues(1);
    }
    // The thread is joined before failures is read, so the vector isn't read while the thread
    // appends to it.
    stop = true;
    pms.join();

    ASSERT_TRUE(overlapped) << "the PMS loop did not run beside the clearing";
    EXPECT_TRUE(failures.empty()) << failures.size() << " requests failed, first:\n"
                                  << failures.front();
    const auto boxes = recorder.take();
    ASSERT_EQ(boxes.size(), static_cast<size_t>(clears));
    for (const auto& box : boxes) {
        EXPECT_EQ(box.text, QStringLiteral("Client.mdb数据清空"));
    }

    // With the room forgotten, the next extra card starts a new stored time, which the extra
    // cards after it keep.
    const auto beforeLastClear = storedTimes(clientMdb());
    QTest::mouseClick(ok, Qt::LeftButton);
    ASSERT_EQ(recorder.take().size(), 1u);
    // The clear leaves no row for the room.
    EXPECT_TRUE(storedTimes(clientMdb()).empty());

    copy = issue(true);
    ASSERT_EQ(copy.exitCode, 0) << copy.output;
    const auto newTimes = storedTimes(clientMdb());
    ASSERT_EQ(newTimes.size(), 1u);
    // String comparison orders these times correctly, because the format is fixed-width with the
    // year first.
    EXPECT_GT(newTimes[0], firstTimes[0]);
    for (const std::string& earlier : beforeLastClear) {
        EXPECT_GT(newTimes[0], earlier);
    }
    copy = issue(true);
    ASSERT_EQ(copy.exitCode, 0) << copy.output;
    // The next extra card keeps the new time.
    EXPECT_EQ(storedTimes(clientMdb()), newTimes);
}

} // namespace

int main(int argc, char* argv[]) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Upkeeper"));
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
