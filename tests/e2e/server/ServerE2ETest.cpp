#include "DatabaseRows.h"
#include "PmsClient.h"
#include "ServerProcess.h"
#include "TempFolder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <regex>

namespace {

using Reply = PmsClient::Reply;

const std::string ReadCardAnswer = "<DoorResponse><RequestID></RequestID><ResultCode>200"
                                   "</ResultCode><ResultMessage>读卡成功</ResultMessage><CardNo>"
                                   "662316</CardNo></DoorResponse>";
const std::string EmptyResponse = "<DoorResponse><RequestID></RequestID><ResultCode></ResultCode>"
                                  "<ResultMessage></ResultMessage><CardNo>0</CardNo>"
                                  "</DoorResponse>";
const std::string Done = "完成一次操作";

std::string nul(const std::string& text) {
    return text + std::string(1, '\0');
}

// Room A0305 (lock code 05), check-in 2024-05-01 14:00, check-out 2024-05-03 12:30.
std::vector<std::string> stay() {
    return {"hotel",      "R001",     "A",          "03",       "05", "张三",
            "2024-05-01", "14:00:00", "2024-05-03", "12:30:00", "0"};
}

// A stay from now on that the encoder accepts with a start of now: check-out in two days.
std::vector<std::string> stayFromNow(const std::string& isCopy) {
    const std::time_t later = std::time(nullptr) + 2 * 24 * 3600;
    std::tm parts{};
    localtime_r(&later, &parts);
    char date[16];
    std::strftime(date, sizeof date, "%Y-%m-%d", &parts);
    auto values = stay();
    values[8] = date;
    values[10] = isCopy;
    return values;
}

std::string resultCode(const Reply& reply) {
    const std::regex code("<ResultCode>([^<]*)</ResultCode>");
    std::smatch match;
    return reply.kind == Reply::Message && std::regex_search(reply.text, match, code)
               ? match[1].str()
               : "(no response)";
}

int64_t cardNo(const Reply& reply) {
    const std::regex number("<CardNo>(-?[0-9]+)</CardNo>");
    std::smatch match;
    return std::regex_search(reply.text, match, number) ? std::stoll(match[1].str()) : -1;
}

// The entries from the first one that begins with `prefix`.
std::vector<std::string> from(const std::vector<std::string>& entries, const std::string& prefix) {
    const auto first = std::find_if(entries.begin(), entries.end(),
                                    [&](const std::string& e) { return e.rfind(prefix, 0) == 0; });
    return {first, entries.end()};
}

// The start date in the journal's "yymmddhh" form for a card begun `minutesAgo` before now;
// empty when the hour may change while the test runs.
std::string startHourAgo(int minutesAgo) {
    const std::time_t t = std::time(nullptr) - minutesAgo * 60;
    std::tm parts{};
    localtime_r(&t, &parts);
    char text[16];
    std::strftime(text, sizeof text, "%y%m%d%H", &parts);
    return text;
}

std::vector<std::string> writeCalls(const ServerProcess& server) {
    std::vector<std::string> calls;
    for (const std::string& line : server.journalLines()) {
        if (line.rfind("QJSDK_WriteGuestCard(", 0) == 0) {
            calls.push_back(line);
        }
    }
    return calls;
}

class ServerE2E : public ::testing::Test {
protected:
    void putCard() {
        m_server.encoderSimOk(
            {"card", "--lock", "0101", "--start", "24050114", "--number", "00000A1B2C"});
    }
    ServerProcess m_server;
};

} // namespace

TEST_F(ServerE2E, readCardAnswersExactBytesAndLogsSixEntries) {
    putCard();
    m_server.start();
    const std::string request = "<Request type=\"ReadCard\"/>";
    PmsClient client(m_server.port());
    client.send(nul(request));
    const Reply reply = client.read();
    ASSERT_EQ(reply.kind, Reply::Message);
    EXPECT_EQ(reply.text, ReadCardAnswer);
    EXPECT_EQ(client.read().kind, Reply::Closed);

    const auto entries = from(m_server.waitForLog(Done), "收到消息: ");
    ASSERT_EQ(entries.size(), 6u);
    EXPECT_EQ(entries[0], "收到消息: \r\n" + request);
    EXPECT_EQ(entries[1], "执行操作->");
    EXPECT_EQ(entries[2].rfind("读卡成功！卡号：662316", 0), 0u) << entries[2];
    EXPECT_EQ(entries[3], "读卡成功，卡号为：662316");
    EXPECT_EQ(entries[4], "返回数据:" + ReadCardAnswer);
    EXPECT_EQ(entries[5], Done);
}

// With every later setting at its default (listener, allow-list, TLS, client addresses, daily
// logs, language, FIAS link, encoder service) a run writes exactly what a server without them
// wrote: the answer, the whole log from its first line, and an Option.ini the server does not
// touch.
TEST_F(ServerE2E, defaultSettingsLeaveTheWireTheWholeLogAndOptionIniAsTheyWere) {
    putCard();
    m_server.start();
    const std::string optionIni = readFile(m_server.file("Option.ini"));
    EXPECT_EQ(m_server.exchange("<Request type=\"ReadCard\"/>").text, ReadCardAnswer);
    m_server.waitForLog(Done);
    EXPECT_EQ(m_server.stop(), 0);
    EXPECT_EQ(readFile(m_server.file("Option.ini")), optionIni);
    std::vector<std::string> entries = m_server.logEntries();
    ASSERT_EQ(entries.size(), 8u);
    // The card line carries the card's own texts; the rest is fixed.
    EXPECT_EQ(entries[3].rfind("读卡成功！卡号：662316", 0), 0u) << entries[3];
    entries[3].clear();
    EXPECT_EQ(entries,
              (std::vector<std::string>{
                  "端口打开成功！", "收到消息: \r\n<Request type=\"ReadCard\"/>", "执行操作->", "",
                  "读卡成功，卡号为：662316", "返回数据:" + ReadCardAnswer, Done, "端口关闭成功"}));
}

TEST_F(ServerE2E, typeIsTrimmedButItsCaseMatters) {
    putCard();
    m_server.start();
    const Reply erased = m_server.exchange("<Request type=\" EraseCard \"/>");
    EXPECT_EQ(erased.text, "<DoorResponse><RequestID></RequestID><ResultCode>200</ResultCode>"
                           "<ResultMessage>注销卡成功 </ResultMessage><CardNo>0</CardNo>"
                           "</DoorResponse>");
    auto entries = m_server.waitForLog(Done);
    EXPECT_EQ(entries[entries.size() - 3], "注销卡成功");

    const Reply ignored = m_server.exchange("<Request type=\"erasecard\"/>");
    EXPECT_EQ(ignored.kind, Reply::Closed);
    EXPECT_EQ(ignored.text, "");
    entries = from(m_server.waitForLog(Done, 2), "收到消息: \r\n<Request type=\"erasecard\"/>");
    EXPECT_EQ(entries, (std::vector<std::string>{"收到消息: \r\n<Request type=\"erasecard\"/>",
                                                 "执行操作->", "返回数据:" + EmptyResponse, Done}));
}

TEST_F(ServerE2E, requestsOfUpTo16384BytesAreHandled) {
    putCard();
    m_server.start();
    const auto ofSize = [](std::size_t size) {
        const std::string head = "<r type=\"ReadCard\">";
        return head + std::string(size - head.size() - 4, ' ') + "</r>";
    };
    EXPECT_EQ(m_server.exchange(ofSize(16384)).text, ReadCardAnswer);
    const Reply tooLong = m_server.exchange(ofSize(16385));
    EXPECT_EQ(tooLong.kind, Reply::Closed);
    EXPECT_EQ(tooLong.text, "");
    // Nothing of the long request reached the log, and the server serves on.
    EXPECT_EQ(m_server.exchange("<r type=\"ReadCard\"/>").text, ReadCardAnswer);
    const auto entries = m_server.waitForLog(Done, 2);
    EXPECT_EQ(std::count_if(entries.begin(), entries.end(),
                            [](const std::string& e) { return e.rfind("收到消息", 0) == 0; }),
              2);
}

TEST_F(ServerE2E, backToBackRequestsAreAnsweredInOrderOnlyWhileKept) {
    putCard();
    m_server.start();
    const std::string two =
        nul("<r type=\"ReadCard\"/>") + nul("<r type=\"Beep\"/>") + nul("<r type=\"ReadCard\"/>");
    {
        PmsClient client(m_server.port());
        client.send(two);
        EXPECT_EQ(client.read().text, ReadCardAnswer);
        EXPECT_EQ(client.read().kind, Reply::Closed);
    }

    auto keep = stay();
    keep.push_back("true");
    PmsClient setter(m_server.port());
    setter.send(nul(issueRequest(keep)));
    EXPECT_EQ(resultCode(setter.read()), "200");
    putCard();
    {
        PmsClient client(m_server.port());
        client.send(two);
        EXPECT_EQ(client.read().text, ReadCardAnswer);
        EXPECT_EQ(client.read().text, ReadCardAnswer);
        const Reply idle = client.read(std::chrono::milliseconds(300));
        EXPECT_EQ(idle.kind, Reply::Timeout); // still open, waiting for more
    }

    auto release = stay();
    release.push_back("False");
    setter.send(nul(issueRequest(release)));
    EXPECT_EQ(resultCode(setter.read()), "200");
    EXPECT_EQ(setter.read().kind, Reply::Closed);
    putCard();
    {
        PmsClient client(m_server.port());
        client.send(two);
        EXPECT_EQ(client.read().text, ReadCardAnswer);
        EXPECT_EQ(client.read().kind, Reply::Closed);
    }
}

TEST_F(ServerE2E, issueCardStartAndEndAreMovedByTheDelays) {
    m_server.setOption("DoorlockOption", "DelayMinutes", "30");
    m_server.setOption("DoorlockOption", "DelayMinutes2", "60");
    m_server.start();
    const Reply reply = m_server.exchange(issueRequest(stay()));
    EXPECT_EQ(resultCode(reply), "200");
    EXPECT_GT(cardNo(reply), 0);
    // Begins 13:30 (its hour 13); ends 2024-05-03 13:30, two whole days on: a length of 3.
    // Without the delays it would be (05,24050114,1,2,1).
    EXPECT_EQ(writeCalls(m_server),
              std::vector<std::string>{"QJSDK_WriteGuestCard(05,24050113,1,3,1) = 0"});
    const auto entries = m_server.waitForLog(Done);
    EXPECT_EQ(entries[entries.size() - 3], "房间(05)发卡成功");
    // The card on the encoder is the one answered.
    EXPECT_EQ(cardNo(m_server.exchange("<r type=\"ReadCard\"/>")), cardNo(reply));
}

TEST_F(ServerE2E, nativeDbKeepsOneStartPerRoomForNewAndCopyCards) {
    m_server.setOption("DoorlockOption", "UseNativeDoorlockDb", "1");
    m_server.setOption("DoorlockOption", "DelayMinutes", "30");
    m_server.start();
    const std::string db = m_server.file("Client.mdb");
    const std::string roomTime = "select LastCheckInTime from T_Room where RoomNo='A0305'";

    // A copy card for a room without a start: now - 30 min, stored before the card is written.
    const std::string hourBefore = startHourAgo(30);
    EXPECT_EQ(resultCode(m_server.exchange(issueRequest(stayFromNow("1")))), "200");
    const auto firstRows = databaseRows(db, roomTime);
    ASSERT_EQ(firstRows.size(), 1u);

    // A new card starts now - 30 min as well, whatever the request says, and replaces the start.
    EXPECT_EQ(resultCode(m_server.exchange(issueRequest(stayFromNow("0")))), "200");
    const auto secondRows = databaseRows(db, roomTime);
    ASSERT_EQ(secondRows.size(), 1u);
    EXPECT_GT(secondRows[0][0], firstRows[0][0]);

    // A later copy card takes the stored start and leaves it.
    EXPECT_EQ(resultCode(m_server.exchange(issueRequest(stayFromNow("true")))), "200");
    EXPECT_EQ(databaseRows(db, roomTime), secondRows);

    const auto calls = writeCalls(m_server);
    ASSERT_EQ(calls.size(), 3u);
    const std::string hourAfter = startHourAgo(30);
    if (hourBefore == hourAfter) {
        for (const std::string& call : calls) {
            EXPECT_EQ(call.substr(0, 33), "QJSDK_WriteGuestCard(05," + hourBefore + ",") << call;
        }
    }
    // Copy cards keep the guest card already out (stop flag 0); a new card stops it (1).
    EXPECT_EQ(calls[0].substr(calls[0].size() - 7), ",0) = 0");
    EXPECT_EQ(calls[1].substr(calls[1].size() - 7), ",1) = 0");
    EXPECT_EQ(calls[2].substr(calls[2].size() - 7), ",0) = 0");
    // The stored start is the card's start: its hour is the journal's hour.
    EXPECT_EQ(secondRows[0][0].substr(2, 2) + secondRows[0][0].substr(5, 2) +
                  secondRows[0][0].substr(8, 2) + secondRows[0][0].substr(11, 2),
              calls[1].substr(24, 8));
    EXPECT_EQ(databaseRows(db, "select count(*) from T_Room")[0][0], "1");
}

TEST_F(ServerE2E, failedWriteIsStillRecordedWithCardNoZero) {
    m_server.setOption("DoorlockOption", "SaveDoorlockRecord", "1");
    m_server.encoderSimOk({"fail", "25", "--on", "write"});
    m_server.start();
    const Reply failed = m_server.exchange(issueRequest(stay()));
    EXPECT_EQ(failed.text, "<DoorResponse><RequestID></RequestID><ResultCode>500</ResultCode>"
                           "<ResultMessage>发卡失败</ResultMessage><CardNo>0</CardNo>"
                           "</DoorResponse>");
    const Reply issued = m_server.exchange(issueRequest(stay()));
    EXPECT_EQ(resultCode(issued), "200");

    const auto records = databaseRows(m_server.file("Client.mdb"),
                                      "select CardNo, RoomNo, CardType, CheckInTime, CheckOutTime, "
                                      "IsCopy, GuestName from T_IssueCardRecord order by rowid");
    const std::vector<std::string> tail = {
        "A0305", "1", "2024-05-01 14:00:00.000", "2024-05-03 12:30:00.000", "0", "张三"};
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[0][0], "0");
    EXPECT_EQ(records[1][0], std::to_string(cardNo(issued)));
    for (const auto& record : records) {
        EXPECT_EQ(std::vector<std::string>(record.begin() + 1, record.end()), tail);
    }
}

TEST_F(ServerE2E, requestsEndedEarlySendNothingAndLogOnlyTheirFirstLines) {
    m_server.start();
    auto tenChildren = stay();
    tenChildren.resize(10);
    const std::string incomplete = issueRequest(tenChildren);
    // GBK bytes: a lead byte without a valid continuation.
    const std::string legacy = "<Request type=\"ReadCard\"><Name>\xD5\xC5\xC8\xFD</Name></Request>";

    for (const std::string& request : {incomplete, legacy}) {
        const Reply reply = m_server.exchange(request);
        EXPECT_EQ(reply.kind, Reply::Closed);
        EXPECT_EQ(reply.text, "");
    }
    // A complete request afterwards shows that the two left nothing more in the log.
    putCard();
    EXPECT_EQ(m_server.exchange("<r type=\"ReadCard\"/>").text, ReadCardAnswer);
    const auto entries = from(m_server.waitForLog(Done), "收到消息: ");
    ASSERT_GE(entries.size(), 4u);
    EXPECT_EQ(entries[0], "收到消息: \r\n" + incomplete);
    EXPECT_EQ(entries[1], "执行操作->");
    EXPECT_EQ(entries[2], "收到消息: \r\n");
    EXPECT_EQ(entries[3], "收到消息: \r\n<r type=\"ReadCard\"/>");
    EXPECT_TRUE(writeCalls(m_server).empty());
}

TEST_F(ServerE2E, withoutClientMdbTheOpenErrorIsLoggedFirstAndCardsAreIssued) {
    std::filesystem::remove(m_server.file("Client.mdb"));
    m_server.setOption("DoorlockOption", "UseNativeDoorlockDb", "1");
    m_server.setOption("DoorlockOption", "SaveDoorlockRecord", "1");
    m_server.start();
    const Reply issued = m_server.exchange(issueRequest(stayFromNow("0")));
    EXPECT_EQ(resultCode(issued), "200");
    EXPECT_EQ(cardNo(m_server.exchange("<r type=\"ReadCard\"/>")), cardNo(issued));

    const auto entries = m_server.waitForLog(Done, 2);
    ASSERT_GE(entries.size(), 2u);
    EXPECT_NE(entries[0].find("Client.mdb"), std::string::npos) << entries[0];
    EXPECT_EQ(entries[1], "端口打开成功！");
    // The server made no database of its own.
    EXPECT_FALSE(fileExists(m_server.file("Client.mdb")));
}

TEST_F(ServerE2E, withoutEncoderEveryCardRequestIsAnswered500) {
    m_server.encoderSimOk({"unplug"});
    m_server.start();
    EXPECT_EQ(m_server.exchange("<r type=\"ReadCard\"/>").text,
              "<DoorResponse><RequestID></RequestID><ResultCode>500</ResultCode>"
              "<ResultMessage>读卡失败</ResultMessage><CardNo>0</CardNo></DoorResponse>");
    EXPECT_EQ(m_server.exchange("<r type=\"EraseCard\"/>").text,
              "<DoorResponse><RequestID></RequestID><ResultCode>500</ResultCode>"
              "<ResultMessage>注销卡失败 </ResultMessage><CardNo>0</CardNo></DoorResponse>");
    EXPECT_EQ(m_server.exchange(issueRequest(stay())).text,
              "<DoorResponse><RequestID></RequestID><ResultCode>500</ResultCode>"
              "<ResultMessage>发卡失败</ResultMessage><CardNo>0</CardNo></DoorResponse>");
    const auto entries = m_server.waitForLog(Done, 3);
    EXPECT_NE(entries[0].find("没有找到读卡机"), std::string::npos) << entries[0];
}

TEST_F(ServerE2E, logFileIsNamedByTheStartDate) {
    m_server.start();
    m_server.exchange("<r type=\"Nothing\"/>");
    m_server.waitForLog(Done);
    std::vector<std::string> logs;
    for (const auto& item : std::filesystem::directory_iterator(m_server.folder())) {
        if (item.path().extension() == ".LOG") {
            logs.push_back(item.path().filename().string());
        }
    }
    ASSERT_EQ(logs.size(), 1u);
    EXPECT_EQ(m_server.folder() + logs[0], m_server.logFile());
    EXPECT_TRUE(std::regex_match(logs[0], std::regex("20[0-9]{6}\\.LOG")));

    // SIGTERM ends the server in its shutdown order, the port closing last in the log.
    EXPECT_EQ(m_server.stop(), 0);
    EXPECT_EQ(m_server.logEntries().back(), "端口关闭成功");
}

// Our simulated encoder library says what it is: the server tells its operator (standard error,
// the service's journal) at every start, and its operation log's lines stay as they are.
TEST_F(ServerE2E, saysAtStartThatTheEncoderIsSimulated) {
    m_server.start();
    EXPECT_TRUE(m_server.waitForOutput("QJR7Doorlock: notice: the encoder library is a simulation "
                                       "(模拟发卡器：卡片只写入EncoderSim.ini，不能开任何门)"))
        << m_server.errorOutput();
    m_server.stop();
    for (const std::string& entry : m_server.logEntries()) {
        EXPECT_EQ(entry.find("simulat"), std::string::npos) << entry;
    }
}
