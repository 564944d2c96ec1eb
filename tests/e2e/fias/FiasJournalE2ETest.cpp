// The key journal at a FIAS hub with a real station: every key request one entry at the hub,
// whichever encoder did the work, with outcomes from real causes (a card written, an encoder
// without a card, an encoder we do not have, a station killed after the write went out, a
// station gone). The station, which decides nothing, keeps no entry of its own.
#include "DatabaseRows.h"
#include "FiasPmsPeer.h"
#include "ServerProcess.h"
#include "platform/DateTime.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <thread>

using namespace std::chrono_literals;

namespace {

constexpr auto Limit = 30s;

FiasRecord keyRequest(const std::string& kc, const std::string& ws, const std::string& keyType,
                      const std::string& room, const std::string& reservation) {
    FiasRecord record("KR");
    record.add("KC", kc).add("KT", keyType).add("RN", room).add("WS", ws);
    const FiasRecord stamp = FiasPmsPeer::stamped("KR");
    record.Fields.insert(record.Fields.end(), stamp.Fields.begin(), stamp.Fields.end());
    record.add("G#", reservation).add("GA", formatDateTime("yymmdd", now()));
    record.add("GD", formatDateTime("yymmdd", now() + 2)).add("DT", "11:00");
    return record.add("GN", "Guest " + reservation);
}

class FiasJournalE2E : public ::testing::Test {
protected:
    void SetUp() override {
        station.setOption("SysOption", "EncoderServicePort", std::to_string(servicePort));
        station.setOption("SysOption", "AllowedClients", "127.0.0.1");
        station.setOption("SysOption", "KeyJournal", "1");
        hub.setOption("SysOption", "KeyJournal", "1");
        hub.setOption("FiasOption", "Host", "127.0.0.1");
        hub.setOption("FiasOption", "Port", std::to_string(pms->port()));
        hub.setOption("FiasOption", "Encoders", "Encoders.ini");
        writeFile(hub.file("Rooms.ini"),
                  "[101]\r\nBuildingCode=00\r\nFloorCode=01\r\nRoomCode=01\r\n"
                  "[102]\r\nBuildingCode=00\r\nFloorCode=01\r\nRoomCode=02\r\n");
        writeFile(hub.file("Encoders.ini"),
                  "[Encoders]\r\n1=local\r\n2=127.0.0.1:" + std::to_string(servicePort) + "\r\n");
    }

    std::optional<FiasRecord> ask(const FiasRecord& request, const std::string& answerId = "KA") {
        pms->send(request);
        return pms->receiveOf(answerId, Limit);
    }

    uint16_t servicePort = freeTcpPort();
    ServerProcess hub, station;
    std::unique_ptr<FiasPmsPeer> pms = std::make_unique<FiasPmsPeer>();
};

} // namespace

TEST_F(FiasJournalE2E, everyKeyRequestIsOneEntryAtTheHubWithItsRealOutcome) {
    station.start();
    station.waitForLog("发卡器服务已启动：端口" + std::to_string(servicePort));
    hub.start();
    ASSERT_TRUE(pms->accept(Limit));
    ASSERT_TRUE(pms->handshake(Limit));

    const auto local = ask(keyRequest("1", "FO1", "N", "101", "7001"));
    ASSERT_TRUE(local);
    ASSERT_EQ(local->field("AS"), "OK") << local->toText();
    const auto copy = ask(keyRequest("2", "FO2", "D", "102", "7002"));
    ASSERT_TRUE(copy);
    ASSERT_EQ(copy->field("AS"), "OK") << copy->toText();
    const auto read = ask(FiasRecord("KZ").add("KC", "2").add("WS", "FO2"), "KZ");
    ASSERT_TRUE(read);
    ASSERT_EQ(read->field("AS"), "OK") << read->toText();
    station.encoderSimOk({"remove"}); // the clerk took the card away
    const auto noCard = ask(keyRequest("2", "FO2", "N", "102", "7003"));
    ASSERT_TRUE(noCard);
    ASSERT_EQ(noCard->field("AS"), "RY") << noCard->toText();
    const auto unknownEncoder = ask(keyRequest("9", "FO9", "N", "101", "7004"));
    ASSERT_TRUE(unknownEncoder);
    ASSERT_EQ(unknownEncoder->field("AS"), "UR");

    // The station dies while its encoder writes: the hub cannot know whether the card holds it.
    station.encoderSimOk({"blank"});
    station.encoderSimOk({"latency", "3000"});
    pms->send(keyRequest("2", "FO2", "N", "102", "7005"));
    std::this_thread::sleep_for(1s);
    station.kill();
    const auto silent = pms->receiveOf("KA", Limit);
    ASSERT_TRUE(silent);
    ASSERT_EQ(silent->field("AS"), "RY") << silent->toText();
    // ... and with the station gone, nothing is done at all.
    const auto gone = ask(FiasRecord("KD").add("KC", "2").add("WS", "FO2").add("RN", "102"));
    ASSERT_TRUE(gone);
    ASSERT_EQ(gone->field("AS"), "BY");

    using Row = std::vector<std::string>;
    const auto rows =
        databaseRows(hub.file("KeyJournal.db"),
                     "SELECT Channel, Who, Encoder, Operation, Room, CardNo, Outcome, "
                     "Code, Message FROM KeyJournal ORDER BY Id");
    const auto cardOf = [](const std::optional<FiasRecord>& answer) {
        const std::string text = answer->field("CT");
        return text.substr(text.find(':') + 1);
    };
    EXPECT_EQ(
        rows,
        (std::vector<Row>{
            {"fias", "FO1", "local", "issue", "000101", cardOf(local), "ok", "OK",
             local->field("CT")},
            {"fias", "FO2", "2", "duplicate", "000102", cardOf(copy), "ok", "OK",
             copy->field("CT")},
            {"fias", "FO2", "2", "read", "000102", cardOf(read), "ok", "OK", read->field("CT")},
            {"fias", "FO2", "2", "issue", "000102", "", "failed", "RY", noCard->field("CT")},
            {"fias", "FO9", "9", "issue", "000101", "", "failed", "UR",
             unknownEncoder->field("CT")},
            {"fias", "FO2", "2", "issue", "000102", "", "unknown", "RY", silent->field("CT")},
            {"fias", "FO2", "2", "erase", "000102", "", "failed", "BY", gone->field("CT")},
        }));
    EXPECT_EQ(silent->field("CT"), "发卡失败:发卡器2无应答，卡片状态未知，请读卡确认");
    EXPECT_EQ(databaseRows(station.file("KeyJournal.db"), "SELECT count(*) FROM KeyJournal"),
              (std::vector<Row>{{"0"}}));
}

// A hub whose journal cannot be written answers every key request BY (the PMS tries again) and
// asks no encoder, so that no key exists that the journal lacks.
TEST_F(FiasJournalE2E, unwritableJournalAnswersBusyAndAsksNoEncoder) {
    std::filesystem::create_directory(hub.file("KeyJournal.db")); // in the file's way
    station.start();
    station.waitForLog("发卡器服务已启动：端口" + std::to_string(servicePort));
    hub.start();
    ASSERT_TRUE(pms->accept(Limit));
    ASSERT_TRUE(pms->handshake(Limit));
    for (const char* kc : {"1", "2"}) {
        SCOPED_TRACE(kc);
        const auto answer = ask(keyRequest(kc, "FO1", "N", "101", "7101"));
        ASSERT_TRUE(answer);
        EXPECT_EQ(answer->field("AS"), "BY");
        EXPECT_EQ(answer->field("CT"), "卡片日志无法写入");
    }
    const auto read = ask(FiasRecord("KZ").add("KC", "2").add("WS", "FO1"), "KZ");
    ASSERT_TRUE(read);
    EXPECT_EQ(read->field("AS"), "BY");
    for (const ServerProcess* server : {&hub, &station}) {
        for (const std::string& call : server->journalLines()) {
            EXPECT_EQ(call.find("Card"), std::string::npos) << call;
        }
    }
}

// A read records the card's lock code and start; an erase reads the card first and records the
// card it erased, with its room from the journal's own issue when the PMS names none.
TEST_F(FiasJournalE2E, readAndEraseEntriesSayWhichCardTheyHandled) {
    hub.start();
    ASSERT_TRUE(pms->accept(Limit));
    ASSERT_TRUE(pms->handshake(Limit));
    const auto issued = ask(keyRequest("1", "FO1", "N", "101", "7101"));
    ASSERT_TRUE(issued);
    ASSERT_EQ(issued->field("AS"), "OK") << issued->toText();
    const auto read = ask(FiasRecord("KZ").add("KC", "1").add("WS", "FO1"), "KZ");
    ASSERT_TRUE(read);
    ASSERT_EQ(read->field("AS"), "OK") << read->toText();
    const auto erased = ask(FiasRecord("KD").add("KC", "1").add("WS", "FO1"));
    ASSERT_TRUE(erased);
    ASSERT_EQ(erased->field("AS"), "OK") << erased->toText();

    const auto rows = databaseRows(hub.file("KeyJournal.db"),
                                   "SELECT Operation, Room, CardNo, LockCode, CheckIn FROM "
                                   "KeyJournal ORDER BY Id");
    ASSERT_EQ(rows.size(), 3u);
    const std::string card = rows[0][2];
    ASSERT_FALSE(card.empty());
    // The card's start as the card holds it: the issue's hour.
    const std::string start = rows[0][4].substr(0, 13) + ":00:00";
    using Row = std::vector<std::string>;
    EXPECT_EQ(rows[0][3], "01");
    EXPECT_EQ(rows[1], (Row{"read", "000101", card, "01", start}));
    EXPECT_EQ(rows[2], (Row{"erase", "000101", card, "01", start}));
}
