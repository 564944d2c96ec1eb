// The real server's FIAS link against a PMS on loopback: an in-process PMS (FiasPmsPeer), and
// fias-pms for the sample conversation. Every wait is for a condition, with a generous limit.
#include "DatabaseRows.h"
#include "FiasPmsPeer.h"
#include "FiasText.h"
#include "ServerProcess.h"
#include "platform/DateTime.h"
#include "platform/Gbk.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <regex>
#include <thread>

using namespace std::chrono_literals;

namespace {

constexpr auto Limit = 30s;

const std::string Rooms = "[101]\r\nBuildingCode=00\r\nFloorCode=01\r\nRoomCode=01\r\n"
                          "[102]\r\nBuildingCode=00\r\nFloorCode=01\r\nRoomCode=02\r\n";

// YYMMDD of today plus `days`.
std::string fiasDate(int days) {
    return formatDateTime("yymmdd", now() + days);
}

// The encoder's length for a stay from now to the departure (days begun, as the driver counts).
std::string lengthFromNow(TDateTime departure) {
    return std::to_string(daysBetween(now(), departure) + 1);
}

// A record's text without DA and TI, which carry the clock.
std::string withoutClock(FiasRecord record) {
    std::erase_if(record.Fields, [](const auto& f) { return f.first == "DA" || f.first == "TI"; });
    return record.toText();
}

FiasRecord keyRequest(const std::string& keyType, const std::string& room,
                      const std::string& reservation, const std::string& guest) {
    FiasRecord record("KR");
    record.add("KC", "1").add("KT", keyType).add("RN", room).add("WS", "FO1");
    const FiasRecord stamp = FiasPmsPeer::stamped("KR");
    record.Fields.insert(record.Fields.end(), stamp.Fields.begin(), stamp.Fields.end());
    record.add("G#", reservation).add("GA", fiasDate(0)).add("GD", fiasDate(2));
    record.add("DT", "11:00").add("GN", guest);
    return record;
}

std::vector<std::string> journalCalls(const ServerProcess& server, const std::string& function) {
    std::vector<std::string> calls;
    for (const std::string& line : server.journalLines()) {
        if (line.rfind(function, 0) == 0) {
            calls.push_back(line);
        }
    }
    return calls;
}

class FiasE2E : public ::testing::Test {
protected:
    void configure(bool utf8 = false, uint16_t port = 0) {
        server.setOption("FiasOption", "Host", "127.0.0.1");
        server.setOption("FiasOption", "Port", std::to_string(port != 0 ? port : pms->port()));
        server.setOption("FiasOption", "Encoding", utf8 ? "UTF-8" : "GBK");
        server.setOption("DoorlockOption", "SaveDoorlockRecord", "1");
        writeFile(server.file("Rooms.ini"), Rooms);
    }

    void startLinked() {
        server.start();
        ASSERT_TRUE(pms->accept(Limit));
        ASSERT_TRUE(pms->handshake(Limit));
    }

    std::optional<FiasRecord> ask(const FiasRecord& request, const std::string& answerId = "KA") {
        pms->send(request);
        return pms->receiveOf(answerId, Limit);
    }

    std::size_t logCount(const std::string& prefix) const {
        const auto entries = server.logEntries();
        return std::count_if(entries.begin(), entries.end(),
                             [&](const std::string& e) { return e.rfind(prefix, 0) == 0; });
    }

    ServerProcess server;
    std::unique_ptr<FiasPmsPeer> pms = std::make_unique<FiasPmsPeer>();
};

} // namespace

// The whole sample conversation, driven by fias-pms from a script; every record both ways as
// fias-pms prints them, the encoder's journal, Client.mdb and the log.
TEST_F(FiasE2E, sampleConversationThroughFiasPms) {
    const uint16_t port = freeTcpPort();
    pms.reset(); // fias-pms plays the PMS here
    configure(false, port);
    server.start();
    const std::string script = server.file("conversation.txt");
    const std::string stay = " --arrival " + fiasDate(0) + " --departure " + fiasDate(2) +
                             " --time 11:00 --guest \"Doe Jane\" --reservation 5001\n";
    writeFile(script, "# the sample conversation\nkey-new 101" + stay + "key-dup 101" + stay +
                          "key-delete 101 --reservation 5001\n"
                          "key-new 999 --workstation FO2 --departure " +
                          fiasDate(1) + " --time 11:00 --guest X --reservation 5003\n");
    const TDateTime departure = now() + 2 - (now() - static_cast<int64_t>(now())) + 11.0 / 24;
    const std::string lengthBefore = lengthFromNow(departure);
    const std::string startBefore = formatDateTime("yymmddhh", now());
    const auto result = runProgram(std::string(DOORLOCK_PROGRAM_FOLDER) + "fias-pms",
                                   {"--port", std::to_string(port), "--script", script});
    const std::string lengthAfter = lengthFromNow(departure);
    const std::string startAfter = formatDateTime("yymmddhh", now());
    EXPECT_EQ(result.exitCode, 4) << result.output; // the first answer that is not OK: UR

    std::vector<std::string> lines;
    const std::regex printed(R"(^\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{3} ([<>]) (.*)$)");
    std::size_t pos = 0;
    while (pos < result.output.size()) {
        std::size_t end = result.output.find('\n', pos);
        end = end == std::string::npos ? result.output.size() : end;
        const std::string line = result.output.substr(pos, end - pos);
        pos = end + 1;
        std::smatch match;
        if (std::regex_match(line, match, printed)) {
            FiasRecord record;
            std::string error;
            ASSERT_TRUE(FiasRecord::parse(match[2].str(), record, error)) << line;
            // The direction as seen from the server: ">" we send.
            lines.push_back((match[1] == "<" ? "> " : "< ") + withoutClock(record));
        }
    }
    const std::string kr = "KR|KC1|KT%|RN101|WSFO1|G#5001|GA" + fiasDate(0) + "|GD" + fiasDate(2) +
                           "|DT11:00|GNDoe Jane|";
    const std::vector<std::string> expected = {
        "< LS|",
        "> LD|V#1.0|IFDL|",
        "> LR|RIKR|FLKCKTRNWSDATIG#GAGDDTGNK#|",
        "> LR|RIKD|FLKCRNWSDATIG#|",
        "> LR|RIKZ|FLKCWSDATI|",
        "> LR|RIKA|FLASCTKCWSDATIG#|",
        "> LA|",
        "< LA|",
        "< " + std::regex_replace(kr, std::regex("%"), "N"),
        "> KA|ASOK|CT发卡成功 卡号:#|KC1|WSFO1|G#5001|",
        "< " + std::regex_replace(kr, std::regex("%"), "D"),
        "> KA|ASOK|CT发卡成功 卡号:#|KC1|WSFO1|G#5001|",
        "< KD|KC1|RN101|WSFO1|G#5001|",
        "> KA|ASOK|CT注销卡成功|KC1|WSFO1|G#5001|",
        "< KR|KC1|KTN|RN999|WSFO2|G#5003|GA" + fiasDate(0) + "|GD" + fiasDate(1) + "|DT11:00|GNX|",
        "> KA|ASUR|CT房号不存在：999|KC1|WSFO2|G#5003|",
        "< LE|",
    };
    ASSERT_EQ(lines.size(), expected.size()) << result.output;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        const std::string line = std::regex_replace(lines[i], std::regex("卡号:[0-9]+"), "卡号:#");
        EXPECT_EQ(line, expected[i]) << i;
    }

    // New key (stop flag 1) then duplicate (0): lock code 01, start now, length to the departure.
    const auto writes = journalCalls(server, "QJSDK_WriteGuestCard");
    ASSERT_EQ(writes.size(), 2U);
    for (std::size_t i = 0; i < 2; ++i) {
        const std::string stop = i == 0 ? "1" : "0";
        const auto matches = [&](const std::string& start, const std::string& length) {
            return writes[i] ==
                   "QJSDK_WriteGuestCard(01," + start + ",1," + length + "," + stop + ") = 0";
        };
        EXPECT_TRUE(matches(startBefore, lengthBefore) || matches(startAfter, lengthAfter))
            << writes[i];
    }
    EXPECT_EQ(journalCalls(server, "QJSDK_ClearGuestCard"),
              std::vector<std::string>{"QJSDK_ClearGuestCard() = 0"});

    const auto rows =
        databaseRows(server.file("Client.mdb"), "SELECT RegisterId, RoomNo, IsCopy, GuestName, "
                                                "substr(CheckOutTime, 1, 16) FROM "
                                                "T_IssueCardRecord ORDER BY rowid");
    const std::string checkOut = toIsoText(departure).substr(0, 16);
    const std::vector<std::vector<std::string>> expectedRows = {
        {"5001", "000101", "0", "Doe Jane", checkOut},
        {"5001", "000101", "1", "Doe Jane", checkOut}};
    EXPECT_EQ(rows, expectedRows);

    // The log: each request as received, its outcome, the answer; the link's state changes.
    server.waitForLog("完成一次操作", 4);
    EXPECT_EQ(logCount("FIAS连接已建立"), 1U);
    EXPECT_EQ(logCount("房间(01)发卡成功"), 2U);
    EXPECT_EQ(logCount("收到FIAS记录: \r\nKR|KC1|KTN|RN999"), 1U);
    EXPECT_EQ(logCount("返回FIAS记录:KA|ASUR|"), 1U);
    // Without an encoder file every KC goes to this server's encoder, and the log names none.
    EXPECT_EQ(logCount("发卡器"), 0U);
    EXPECT_EQ(server.stop(), 0);
}

TEST_F(FiasE2E, keyReadGivesTheRoomFromTheMapAndFaultsGiveTheirStatus) {
    configure();
    startLinked();
    const auto issued = ask(keyRequest("N", "102", "7001", "Roe"));
    ASSERT_TRUE(issued);
    EXPECT_EQ(issued->field("AS"), "OK");

    FiasRecord read("KZ");
    read.add("KC", "1").add("WS", "FO3");
    const auto card = ask(read, "KZ");
    ASSERT_TRUE(card);
    EXPECT_EQ(card->field("AS"), "OK");
    EXPECT_EQ(card->field("RN"), "102");
    EXPECT_EQ(card->field("WS"), "FO3");
    EXPECT_EQ(card->field("CT"), issued->field("CT").replace(0, 12, "读卡成功"));

    // No card on the encoder: retry; no encoder: busy; nothing written either time.
    const std::size_t writesBefore = journalCalls(server, "QJSDK_WriteGuestCard").size();
    server.encoderSimOk({"remove"});
    const auto noCard = ask(keyRequest("N", "101", "7002", "Roe"));
    ASSERT_TRUE(noCard);
    EXPECT_EQ(noCard->field("AS"), "RY");
    EXPECT_EQ(noCard->field("CT"), "发卡失败:没有找到可用的卡片");
    const auto noCardRead = ask(read, "KZ");
    ASSERT_TRUE(noCardRead);
    EXPECT_EQ(noCardRead->field("AS"), "RY");
    EXPECT_EQ(noCardRead->field("RN"), "");
    server.encoderSimOk({"unplug"});
    const auto unplugged = ask(keyRequest("N", "101", "7003", "Roe"));
    ASSERT_TRUE(unplugged);
    EXPECT_EQ(unplugged->field("AS"), "BY");
    const auto erase = ask(FiasRecord("KD").add("KC", "1").add("RN", "101").add("G#", "7003"));
    ASSERT_TRUE(erase);
    EXPECT_EQ(erase->field("AS"), "BY");
    EXPECT_EQ(erase->field("G#"), "7003");
    const auto writes = journalCalls(server, "QJSDK_WriteGuestCard");
    for (std::size_t i = writesBefore; i < writes.size(); ++i) {
        EXPECT_EQ(writes[i].find(") = 0"), std::string::npos) << writes[i];
    }

    // Dates that do not parse, and an unknown key type: refused before the encoder is asked.
    server.encoderSimOk({"plug"});
    const std::size_t callsBefore = server.journalLines().size();
    FiasRecord badDate = keyRequest("N", "101", "7004", "Roe");
    for (auto& [id, data] : badDate.Fields) {
        if (id == "GD") {
            data = "250230";
        }
    }
    const auto refused = ask(badDate);
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->field("AS"), "UR");
    EXPECT_EQ(refused->field("CT"), "日期错误");
    const auto badType = ask(keyRequest("X", "101", "7005", "Roe"));
    ASSERT_TRUE(badType);
    EXPECT_EQ(badType->field("AS"), "UR");
    EXPECT_EQ(server.journalLines().size(), callsBefore);
    EXPECT_EQ(server.stop(), 0);
}

// With the local database on, the duplicate key starts where the room's new key started, as an
// IssueCard copy does.
TEST_F(FiasE2E, duplicateKeyReusesTheRoomsStartWithTheLocalDatabase) {
    configure();
    server.setOption("DoorlockOption", "UseNativeDoorlockDb", "1");
    server.setOption("DoorlockOption", "DelayMinutes", "90");
    startLinked();
    const auto first = ask(keyRequest("N", "101", "5101", "Roe"));
    ASSERT_TRUE(first);
    EXPECT_EQ(first->field("AS"), "OK");
    const auto stored =
        databaseRows(server.file("Client.mdb"), "SELECT RoomNo, LastCheckInTime FROM T_Room");
    ASSERT_EQ(stored.size(), 1U);
    EXPECT_EQ(stored[0][0], "000101");
    const auto copy = ask(keyRequest("D", "101", "5101", "Roe"));
    ASSERT_TRUE(copy);
    EXPECT_EQ(copy->field("AS"), "OK");
    const auto writes = journalCalls(server, "QJSDK_WriteGuestCard");
    ASSERT_EQ(writes.size(), 2U);
    // The same lock code and the start stored for the room; stop flag 1, then 0.
    const std::string start = formatDateTime("yymmddhh", [&] {
        TDateTime value = 0;
        EXPECT_TRUE(tryParseIsoText(stored[0][1], value));
        return value;
    }());
    EXPECT_EQ(writes[0].rfind("QJSDK_WriteGuestCard(01," + start + ",1,", 0), 0U) << writes[0];
    EXPECT_EQ(writes[1].rfind("QJSDK_WriteGuestCard(01," + start + ",1,", 0), 0U) << writes[1];
    EXPECT_EQ(writes[0].substr(writes[0].size() - 7), ",1) = 0");
    EXPECT_EQ(writes[1].substr(writes[1].size() - 7), ",0) = 0");
    EXPECT_EQ(server.stop(), 0);
}

// A guest name in Chinese, sent in the PMS's code page, is stored the same either way.
TEST_F(FiasE2E, chineseGuestNameArrivesInEitherCodePage) {
    for (const bool utf8 : {false, true}) {
        ServerProcess site;
        FiasPmsPeer peer(utf8);
        site.setOption("FiasOption", "Host", "127.0.0.1");
        site.setOption("FiasOption", "Port", std::to_string(peer.port()));
        site.setOption("FiasOption", "Encoding", utf8 ? "UTF-8" : "GBK");
        site.setOption("DoorlockOption", "SaveDoorlockRecord", "1");
        writeFile(site.file("Rooms.ini"), Rooms);
        site.start();
        ASSERT_TRUE(peer.accept(Limit));
        ASSERT_TRUE(peer.handshake(Limit));
        // The bytes on the wire are the code page's own.
        peer.sendRaw(
            FiasFramer::frame(fiasEncode(keyRequest("N", "101", "8001", "张三丰").toText(), utf8)));
        const auto answer = peer.receiveOf("KA", Limit);
        ASSERT_TRUE(answer) << utf8;
        EXPECT_EQ(answer->field("AS"), "OK");
        EXPECT_EQ(answer->field("CT").rfind("发卡成功", 0), 0U) << answer->field("CT");
        EXPECT_EQ(databaseRows(site.file("Client.mdb"), "SELECT GuestName FROM T_IssueCardRecord"),
                  std::vector<std::vector<std::string>>{{"张三丰"}})
            << utf8;
        EXPECT_EQ(site.stop(), 0);
    }
}

// The PMS goes away while the card is being written: the card's record stays, the link comes
// back, and the next request is served.
TEST_F(FiasE2E, pmsClosingMidRequestLosesNoRecordAndTheLinkComesBack) {
    configure();
    startLinked();
    server.encoderSimOk({"latency", "1500"});
    pms->send(keyRequest("N", "101", "9001", "Roe"));
    server.waitForLog("执行操作->");
    pms->closeConnection();
    ASSERT_TRUE(pms->accept(Limit));
    ASSERT_TRUE(pms->handshake(Limit));
    server.waitForLog("完成一次操作");
    EXPECT_EQ(databaseRows(server.file("Client.mdb"),
                           "SELECT RegisterId FROM T_IssueCardRecord WHERE RegisterId = '9001'")
                  .size(),
              1U);
    server.encoderSimOk({"latency", "0"});
    const auto next = ask(keyRequest("D", "101", "9001", "Roe"));
    ASSERT_TRUE(next);
    EXPECT_EQ(next->field("AS"), "OK");
    EXPECT_EQ(logCount("FIAS连接断开：PMS关闭了连接"), 1U);
    EXPECT_EQ(logCount("FIAS连接已建立"), 2U);
    EXPECT_EQ(server.stop(), 0);
}

// A FIAS key request and an XML request at the same time: each waits for the encoder in turn, and
// both cards are recorded.
TEST_F(FiasE2E, xmlAndFiasRequestsShareTheEncoderConcurrently) {
    configure();
    startLinked();
    server.encoderSimOk({"latency", "300"});
    pms->send(keyRequest("N", "101", "6001", "Roe"));
    server.waitForLog("执行操作->");
    const std::string departure = formatDateTime("yyyy-mm-dd", now() + 2);
    const std::string arrival = formatDateTime("yyyy-mm-dd", now());
    const auto xml = server.exchange(
        "<DoorRequest type=\"IssueCard\"><Head/><RegisterId>6002</RegisterId><BuildingCode>00"
        "</BuildingCode><FloorCode>01</FloorCode><RoomCode>02</RoomCode><GuestName>Poe"
        "</GuestName><InDate>" +
            arrival + "</InDate><InTime>00:00:00</InTime><OutDate>" + departure +
            "</OutDate><OutTime>12:00:00</OutTime><IsCopy>0</IsCopy></DoorRequest>",
        Limit);
    const auto answer = pms->receiveOf("KA", Limit);
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->field("AS"), "OK");
    EXPECT_NE(xml.text.find("<ResultCode>200</ResultCode>"), std::string::npos) << xml.text;
    EXPECT_EQ(databaseRows(server.file("Client.mdb"),
                           "SELECT RegisterId FROM T_IssueCardRecord ORDER BY RegisterId"),
              (std::vector<std::vector<std::string>>{{"6001"}, {"6002"}}));
    EXPECT_EQ(server.stop(), 0);
}

TEST_F(FiasE2E, unansweredKeepAliveLeadsToAReconnect) {
    configure();
    ::setenv("DOORLOCK_FIAS_TEST_KEEPALIVE_MS", "300", 1);
    server.start();
    ::unsetenv("DOORLOCK_FIAS_TEST_KEEPALIVE_MS");
    ASSERT_TRUE(pms->accept(Limit));
    ASSERT_TRUE(pms->handshake(Limit));
    // Answered once: the link stays.
    auto ls = pms->receive(Limit);
    ASSERT_TRUE(ls);
    ASSERT_EQ(ls->Id, "LS");
    pms->send(FiasPmsPeer::stamped("LA"));
    ls = pms->receive(Limit);
    ASSERT_TRUE(ls);
    ASSERT_EQ(ls->Id, "LS");
    // Left unanswered: a new connection comes.
    ASSERT_TRUE(pms->accept(Limit));
    server.waitForLog("FIAS连接断开：保活无应答");
    ASSERT_TRUE(pms->handshake(Limit));
    EXPECT_EQ(server.stop(), 0);
}

// SIGTERM: LE to the PMS, and the server ends whether or not the PMS answers it.
TEST_F(FiasE2E, sigtermSendsLeAndEnds) {
    for (const bool answerLe : {true, false}) {
        ServerProcess site;
        FiasPmsPeer peer;
        site.setOption("FiasOption", "Host", "127.0.0.1");
        site.setOption("FiasOption", "Port", std::to_string(peer.port()));
        writeFile(site.file("Rooms.ini"), Rooms);
        site.start();
        ASSERT_TRUE(peer.accept(Limit));
        ASSERT_TRUE(peer.handshake(Limit));
        int exitCode = -1;
        std::thread stopper([&] { exitCode = site.stop(); });
        const auto le = peer.receiveOf("LE", Limit);
        if (answerLe) {
            peer.send(FiasPmsPeer::stamped("LE"));
        }
        stopper.join();
        EXPECT_TRUE(le) << answerLe;
        EXPECT_EQ(exitCode, 0) << answerLe;
        const auto entries = site.logEntries();
        EXPECT_NE(std::find(entries.begin(), entries.end(), "FIAS连接已停止"), entries.end());
    }
}

// A room map listing a room twice is shown like a listener that cannot bind: the XML listener
// serves, the link does not start.
TEST_F(FiasE2E, malformedRoomMapIsShownAndTheLinkDoesNotStart) {
    configure();
    writeFile(server.file("Rooms.ini"), Rooms + "[101]\r\nBuildingCode=00\r\nFloorCode=01\r\n"
                                                "RoomCode=09\r\n");
    server.start();
    const auto reply = server.exchange(R"(<DoorRequest type="ReadCard"/>)");
    EXPECT_EQ(reply.kind, PmsClient::Reply::Message);
    const auto deadline = std::chrono::steady_clock::now() + Limit;
    while (server.errorOutput().find("101 重复") == std::string::npos &&
           std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(50ms);
    }
    EXPECT_NE(server.errorOutput().find("FIAS房间对照表错误"), std::string::npos)
        << server.errorOutput();
    EXPECT_NE(server.errorOutput().find("101 重复"), std::string::npos);
    EXPECT_EQ(logCount("FIAS房间对照表错误"), 1U);
    EXPECT_EQ(logCount("FIAS连接启动"), 0U);
    EXPECT_EQ(server.stop(), 0);
}
