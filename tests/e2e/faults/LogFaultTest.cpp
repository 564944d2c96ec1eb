// An operation log that cannot be written: the server serves on and loses nothing else.

#include "FaultSupport.h"
#include "ServerProcess.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace {

std::string today() {
    const std::time_t t = std::time(nullptr);
    std::tm parts{};
    localtime_r(&t, &parts);
    char text[16];
    std::strftime(text, sizeof text, "%Y%m%d", &parts);
    return text;
}

} // namespace

TEST(LogFault, readOnlyLogFileIsLeftAloneAndWritingResumesWhenWritable) {
    ServerProcess server;
    server.start();
    ASSERT_EQ(server.exchange(ReadRequest).text, response("500", "读卡失败", 0));
    ASSERT_TRUE(waitForLog(server, "完成一次操作"));
    const std::string log = server.logFile();

    // Write permission off for everyone: counted as read-only even for root.
    ASSERT_EQ(::chmod(log.c_str(), 0444), 0);
    const std::string before = readFile(log);
    EXPECT_EQ(server.exchange(ReadRequest).text, response("500", "读卡失败", 0));
    const PmsClient::Reply issued = server.exchange(issueRequest("RO"));
    EXPECT_TRUE(isIssueAnswer(issued.text)) << issued.text;
    EXPECT_EQ(readFile(log), before);

    ASSERT_EQ(::chmod(log.c_str(), 0644), 0);
    EXPECT_EQ(server.exchange(EraseRequest).text, response("200", "注销卡成功 ", 0));
    // The issue's closing entry may still be on its way when writing is allowed again, so the
    // erase is done only once its own closing entry follows its outcome.
    const auto eraseClosed = [&server] {
        const std::vector<std::string> entries = server.logEntries();
        const auto outcome = std::find(entries.begin(), entries.end(), "注销卡成功");
        return outcome != entries.end() &&
               std::find(outcome, entries.end(), "完成一次操作") != entries.end();
    };
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!eraseClosed() && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    const std::vector<std::string> entries = server.logEntries();
    EXPECT_EQ(countContaining(entries, "收到消息"), 2u);
    EXPECT_EQ(countEqual(entries, "注销卡成功"), 1u);
    EXPECT_EQ(entries.back(), "完成一次操作");
    EXPECT_EQ(server.stop(), 0);
}

// As root no permission bit keeps the server out of a folder, so the place of the log file is
// taken by a folder instead: the file can then be neither created nor opened, for anyone.
TEST(LogFault, logThatCannotBeOpenedLeavesServingAndRecordsIntact) {
    ServerProcess server;
    server.setOption("DoorlockOption", "SaveDoorlockRecord", "1");
    const std::string day = today();
    std::filesystem::create_directory(server.file(day + ".LOG"));
    server.start();
    if (server.logFile() != server.file(day + ".LOG")) {
        GTEST_SKIP() << "the date changed while the server started";
    }

    EXPECT_EQ(server.exchange(ReadRequest).text, response("500", "读卡失败", 0));
    const PmsClient::Reply issued = server.exchange(issueRequest("NOLOG"));
    EXPECT_EQ(issued.text, response("200", "发卡成功", cardNoOf(issued.text)));
    EXPECT_EQ(queryColumn(server.file("Client.mdb"),
                          "select CardNo from T_IssueCardRecord where RegisterId='NOLOG'"),
              std::vector<std::string>{std::to_string(cardNoOf(issued.text))});
    EXPECT_TRUE(std::filesystem::is_empty(server.file(day + ".LOG")));
    EXPECT_EQ(server.stop(), 0);
}

// An operator moves the day's log aside, then deletes the new one, while the server runs: each
// time the next entries go to a new file of that name, and the moved file keeps what it had.
TEST(LogFault, logMovedOrDeletedWhileServingGoesOnInANewFileOfThatName) {
    ServerProcess server;
    server.start();
    ASSERT_EQ(server.exchange(ReadRequest).text, response("500", "读卡失败", 0));
    ASSERT_TRUE(waitForLog(server, "完成一次操作"));
    const std::string log = server.logFile();
    const std::string aside = log + ".1";
    const std::string before = readFile(log);

    ASSERT_EQ(::rename(log.c_str(), aside.c_str()), 0);
    EXPECT_EQ(server.exchange(EraseRequest).text, response("200", "注销卡成功 ", 0));
    ASSERT_TRUE(waitForLog(server, "完成一次操作"));
    std::vector<std::string> entries = server.logEntries();
    EXPECT_EQ(countContaining(entries, "收到消息"), 1u);
    EXPECT_EQ(countEqual(entries, "注销卡成功"), 1u);
    EXPECT_EQ(readFile(aside), before);

    ASSERT_EQ(::unlink(log.c_str()), 0);
    EXPECT_EQ(server.exchange(ReadRequest).text, response("500", "读卡失败", 0));
    ASSERT_TRUE(waitForLog(server, "完成一次操作"));
    entries = server.logEntries();
    EXPECT_EQ(countContaining(entries, "收到消息"), 1u);
    EXPECT_EQ(countEqual(entries, "注销卡成功"), 0u);
    EXPECT_EQ(entries.back(), "完成一次操作");
    EXPECT_EQ(server.stop(), 0);
}
