// Several encoders on one FIAS link: three real servers on loopback, each with its own data
// folder and simulated encoder. The hub holds the link and the encoder file; stations 2 and 3
// serve their encoders. The PMS is in-process (FiasPmsPeer). Every wait is for a condition, with
// a generous limit.
#include "DatabaseRows.h"
#include "FiasPmsPeer.h"
#include "ServerProcess.h"
#include "TestCertificates.h"
#include "platform/DateTime.h"

#include <asio/ip/tcp.hpp>
#include <asio/read.hpp>
#include <asio/read_until.hpp>
#include <asio/write.hpp>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <regex>
#include <thread>

using namespace std::chrono_literals;

namespace {

constexpr auto Limit = 30s;

const std::string Rooms = "[101]\r\nBuildingCode=00\r\nFloorCode=01\r\nRoomCode=01\r\n"
                          "[102]\r\nBuildingCode=00\r\nFloorCode=01\r\nRoomCode=02\r\n"
                          "[103]\r\nBuildingCode=00\r\nFloorCode=01\r\nRoomCode=03\r\n";

std::string fiasDate(int days) {
    return formatDateTime("yymmdd", now() + days);
}

FiasRecord keyRequest(const std::string& kc, const std::string& ws, const std::string& keyType,
                      const std::string& room, const std::string& reservation) {
    FiasRecord record("KR");
    record.add("KC", kc).add("KT", keyType).add("RN", room).add("WS", ws);
    const FiasRecord stamp = FiasPmsPeer::stamped("KR");
    record.Fields.insert(record.Fields.end(), stamp.Fields.begin(), stamp.Fields.end());
    record.add("G#", reservation).add("GA", fiasDate(0)).add("GD", fiasDate(2));
    record.add("DT", "11:00").add("GN", "Guest " + reservation);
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

std::size_t count(const std::vector<std::string>& entries, const std::string& prefix) {
    return std::count_if(entries.begin(), entries.end(),
                         [&](const std::string& e) { return e.rfind(prefix, 0) == 0; });
}

// A copy of a certificate file in a server's folder, readable by its owner only.
void copyPrivately(const std::string& from, const std::string& to) {
    std::filesystem::copy_file(from, to, std::filesystem::copy_options::overwrite_existing);
    std::filesystem::permissions(to, std::filesystem::perms::owner_read |
                                         std::filesystem::perms::owner_write);
}

class FiasEncodersE2E : public ::testing::Test {
protected:
    void configureStation(ServerProcess& station, uint16_t servicePort) {
        station.setOption("SysOption", "EncoderServicePort", std::to_string(servicePort));
        // The service serves only hubs it can tell from strangers.
        station.setOption("SysOption", "AllowedClients", "127.0.0.1");
    }

    void configureHub(const std::string& encoders) {
        hub.setOption("FiasOption", "Host", "127.0.0.1");
        hub.setOption("FiasOption", "Port", std::to_string(pms->port()));
        hub.setOption("FiasOption", "Encoders", "Encoders.ini");
        hub.setOption("DoorlockOption", "SaveDoorlockRecord", "1");
        hub.setOption("DoorlockOption", "UseNativeDoorlockDb", "1");
        writeFile(hub.file("Rooms.ini"), Rooms);
        writeFile(hub.file("Encoders.ini"), encoders);
    }

    std::string plainEncoders() const {
        return "[Encoders]\r\n1=local\r\n2=127.0.0.1:" + std::to_string(port2) +
               "\r\n3=127.0.0.1:" + std::to_string(port3) +
               "\r\n[Workstations]\r\nFO1=1\r\nFO3=3\r\n";
    }

    // `starts`: how many starts the station's log shows once this one is done.
    static void startStation(ServerProcess& station, uint16_t servicePort, bool tls = false,
                             std::size_t starts = 1) {
        station.start();
        try {
            station.waitForLog("发卡器服务已启动：端口" + std::to_string(servicePort) +
                                   (tls ? "（TLS）" : ""),
                               starts);
        } catch (const std::exception&) {
            std::string log;
            for (const std::string& entry : station.logEntries()) {
                log += entry + "\n";
            }
            throw std::runtime_error("the encoder service did not start; the log:\n" + log);
        }
    }

    void startThree() {
        configureStation(station2, port2);
        configureStation(station3, port3);
        configureHub(plainEncoders());
        startStation(station2, port2);
        startStation(station3, port3);
        startHub();
    }

    void startHub() {
        hub.start();
        ASSERT_TRUE(pms->accept(Limit));
        ASSERT_TRUE(pms->handshake(Limit));
    }

    std::optional<FiasRecord> ask(const FiasRecord& request, const std::string& answerId = "KA") {
        pms->send(request);
        return pms->receiveOf(answerId, Limit);
    }

    ServerProcess hub, station2, station3;
    uint16_t port2 = freeTcpPort();
    uint16_t port3 = freeTcpPort();
    std::unique_ptr<FiasPmsPeer> pms = std::make_unique<FiasPmsPeer>();
};

} // namespace

// KC 1, 2 and 3 each write on their own encoder only; WS routes a request without KC; an
// unknown encoder is refused with nothing written; every card is one row at the hub; KZ and KD
// work on a station's encoder, the room named through the hub's room map.
TEST_F(FiasEncodersE2E, eachRequestGoesToTheEncoderItNames) {
    // The station's own encoder settings apply to the hub's operations there.
    station2.setOption("DoorlockOption", "AuthCode", "7");
    startThree();
    const struct {
        std::string kc, ws, room;
        ServerProcess* desk;
        std::string lockCode;
    } cases[] = {
        {"1", "FO2", "101", &hub, "01"},
        {"2", "FO1", "102", &station2, "02"}, // KC wins over WS
        {"3", "FO9", "103", &station3, "03"},
        {"", "FO3", "101", &station3, "01"},
    };
    std::size_t reservation = 9001;
    for (const auto& c : cases) {
        const auto answer = ask(keyRequest(c.kc, c.ws, "N", c.room, std::to_string(reservation++)));
        ASSERT_TRUE(answer);
        EXPECT_EQ(answer->field("AS"), "OK") << answer->toText();
        EXPECT_EQ(answer->field("KC"), c.kc);
        EXPECT_EQ(answer->field("WS"), c.ws);
    }
    EXPECT_EQ(journalCalls(hub, "QJSDK_WriteGuestCard").size(), 1u);
    EXPECT_EQ(journalCalls(station2, "QJSDK_WriteGuestCard").size(), 1u);
    ASSERT_EQ(journalCalls(station3, "QJSDK_WriteGuestCard").size(), 2u);
    EXPECT_EQ(
        journalCalls(station2, "QJSDK_WriteGuestCard")[0].rfind("QJSDK_WriteGuestCard(02,", 0), 0u);
    EXPECT_EQ(
        journalCalls(station3, "QJSDK_WriteGuestCard")[1].rfind("QJSDK_WriteGuestCard(01,", 0), 0u);

    // Unknown encoder, and a workstation without one: UR, nothing written anywhere.
    const std::size_t calls =
        hub.journalLines().size() + station2.journalLines().size() + station3.journalLines().size();
    const auto unknown = ask(keyRequest("9", "FO1", "N", "101", "9101"));
    ASSERT_TRUE(unknown);
    EXPECT_EQ(unknown->field("AS"), "UR");
    EXPECT_EQ(unknown->field("CT"), "发卡器不存在：9");
    EXPECT_EQ(unknown->field("G#"), "9101");
    const auto noDesk = ask(keyRequest("", "FO7", "N", "101", "9102"));
    ASSERT_TRUE(noDesk);
    EXPECT_EQ(noDesk->field("AS"), "UR");
    EXPECT_EQ(noDesk->field("CT"), "工作站没有发卡器：FO7");
    EXPECT_EQ(hub.journalLines().size() + station2.journalLines().size() +
                  station3.journalLines().size(),
              calls);

    // Every card, whichever encoder wrote it, is one row in the hub's records and none at a
    // station.
    const auto rows = databaseRows(
        hub.file("Client.mdb"), "SELECT RegisterId, RoomNo FROM T_IssueCardRecord ORDER BY rowid");
    EXPECT_EQ(rows,
              (std::vector<std::vector<std::string>>{
                  {"9001", "000101"}, {"9002", "000102"}, {"9003", "000103"}, {"9004", "000101"}}));
    EXPECT_TRUE(
        databaseRows(station2.file("Client.mdb"), "SELECT * FROM T_IssueCardRecord").empty());

    // KZ at station 2: the card it wrote for 102, named through the hub's room map.
    FiasRecord read("KZ");
    read.add("KC", "2").add("WS", "FO2");
    const auto card = ask(read, "KZ");
    ASSERT_TRUE(card);
    EXPECT_EQ(card->field("AS"), "OK") << card->toText();
    EXPECT_EQ(card->field("RN"), "102");
    EXPECT_EQ(journalCalls(station2, "QJSDK_SetLockVer").back(), "QJSDK_SetLockVer(0,7,0) = 0");
    // KD at station 3 erases there only.
    const auto erased = ask(FiasRecord("KD").add("KC", "3").add("RN", "103").add("G#", "9003"));
    ASSERT_TRUE(erased);
    EXPECT_EQ(erased->field("AS"), "OK");
    EXPECT_EQ(journalCalls(station3, "QJSDK_ClearGuestCard").size(), 1u);
    EXPECT_TRUE(journalCalls(hub, "QJSDK_ClearGuestCard").empty());
    EXPECT_TRUE(journalCalls(station2, "QJSDK_ClearGuestCard").empty());

    // The logs: one routing line per request at the hub, one line naming the hub per operation
    // at the station before the driver's own.
    hub.waitForLog("完成一次操作", 8);
    const auto hubLog = hub.logEntries();
    EXPECT_EQ(count(hubLog, "发卡器1：本机"), 1u);
    EXPECT_EQ(count(hubLog, "发卡器2：127.0.0.1:" + std::to_string(port2)), 2u);
    EXPECT_EQ(count(hubLog, "发卡器3：127.0.0.1:" + std::to_string(port3)), 3u);
    const auto stationLog = station2.logEntries();
    const auto write = std::find_if(stationLog.begin(), stationLog.end(), [](const auto& e) {
        return std::regex_match(e, std::regex("发卡器服务：127\\.0\\.0\\.1:[0-9]+ 写卡"));
    });
    ASSERT_NE(write, stationLog.end());
    ASSERT_NE(write + 1, stationLog.end());
    EXPECT_EQ((write + 1)->rfind("门锁编码：02起始时间：", 0), 0u) << *(write + 1);
    EXPECT_EQ(count(stationLog, "收到"), 0u); // the station's log shows no request of its own
}

// The same encoder state gives the same answer at the hub's encoder and at a station's.
TEST_F(FiasEncodersE2E, sameFaultGivesTheSameAnswerWhereverTheEncoderIs) {
    startThree();
    const std::vector<std::vector<std::string>> faults = {{"remove"},
                                                          {"unplug"},
                                                          {"blank"},
                                                          {"fail", "25", "--on", "write"},
                                                          {"fail", "24", "--on", "read"}};
    for (const auto& fault : faults) {
        std::vector<std::string> answers;
        for (ServerProcess* desk : {&hub, &station2}) {
            desk->encoderSimOk({"reset"});
            desk->encoderSimOk(fault);
            const std::string kc = desk == &hub ? "1" : "2";
            // The read first: a write would put a card on the pad.
            FiasRecord read("KZ");
            read.add("KC", kc);
            const auto card = ask(read, "KZ");
            ASSERT_TRUE(card);
            const auto issued = ask(keyRequest(kc, "FO1", "N", "101", "7001"));
            ASSERT_TRUE(issued);
            answers.push_back(card->field("AS") + " " + card->field("CT") + " / " +
                              issued->field("AS") + " " + issued->field("CT"));
            desk->encoderSimOk({"reset"});
            desk->encoderSimOk({"plug"});
        }
        EXPECT_EQ(answers[0], answers[1]) << fault[0];
        EXPECT_NE(answers[0].substr(0, 2), "OK") << fault[0] << ": " << answers[0];
    }
}

// A duplicate key at a station starts at the start the hub stored for the room's new key,
// whichever encoder made that key.
TEST_F(FiasEncodersE2E, duplicateAtAStationStartsAtTheHubsStoredStart) {
    startThree();
    const auto first = ask(keyRequest("1", "FO1", "N", "101", "5101"));
    ASSERT_TRUE(first);
    ASSERT_EQ(first->field("AS"), "OK");
    // As if the room's new key had been made a day earlier.
    const TDateTime earlier = now() - 1;
    const auto changed =
        runProgram("/usr/bin/sqlite3",
                   {hub.file("Client.mdb"), "UPDATE T_Room SET LastCheckInTime = '" +
                                                toIsoText(earlier) + "' WHERE RoomNo = '000101'"});
    ASSERT_EQ(changed.exitCode, 0) << changed.output;
    const auto copy = ask(keyRequest("2", "FO2", "D", "101", "5101"));
    ASSERT_TRUE(copy);
    EXPECT_EQ(copy->field("AS"), "OK");
    const auto writes = journalCalls(station2, "QJSDK_WriteGuestCard");
    ASSERT_EQ(writes.size(), 1u);
    EXPECT_EQ(writes[0].rfind(
                  "QJSDK_WriteGuestCard(01," + formatDateTime("yymmddhh", earlier) + ",1,", 0),
              0u)
        << writes[0];
    EXPECT_EQ(writes[0].substr(writes[0].size() - 7), ",0) = 0");
}

// A stopped station: BY at once, one log line; after its restart it is used again, the hub
// untouched.
TEST_F(FiasEncodersE2E, stoppedStationIsBusyAtOnceAndUsedAgainAfterItsRestart) {
    startThree();
    ASSERT_EQ(ask(keyRequest("2", "FO2", "N", "102", "6001"))->field("AS"), "OK");
    EXPECT_EQ(station2.stop(), 0);
    for (int i = 0; i < 2; ++i) {
        const auto begin = std::chrono::steady_clock::now();
        const auto busy = ask(keyRequest("2", "FO2", "N", "102", "6002"));
        ASSERT_TRUE(busy);
        EXPECT_LT(std::chrono::steady_clock::now() - begin, 2s);
        EXPECT_EQ(busy->field("AS"), "BY");
        EXPECT_EQ(busy->field("CT"), "发卡器2无法连接");
    }
    EXPECT_EQ(count(hub.logEntries(), "发卡器2无法连接：127.0.0.1:"), 1u);
    // The other encoders go on meanwhile.
    EXPECT_EQ(ask(keyRequest("3", "FO3", "N", "103", "6003"))->field("AS"), "OK");

    startStation(station2, port2, false, 2);
    const auto again = ask(keyRequest("2", "FO2", "N", "102", "6004"));
    ASSERT_TRUE(again);
    EXPECT_EQ(again->field("AS"), "OK") << again->toText();
    EXPECT_EQ(journalCalls(station2, "QJSDK_WriteGuestCard").size(), 2u);
}

// A station that goes silent, or drops the connection, once the card was sent: RY with a CT
// that says the card's state is unknown, never OK, and the attempt recorded without a card
// number.
TEST_F(FiasEncodersE2E, silentOrDroppingStationLeavesTheCardUnknown) {
    asio::io_context io;
    asio::ip::tcp::acceptor acceptor(io, {asio::ip::make_address("127.0.0.1"), 0});
    const uint16_t port = acceptor.local_endpoint().port();
    // Two connections: the first goes silent after the card, the second closes.
    std::thread station([&acceptor] {
        std::vector<asio::ip::tcp::socket> silentOnes; // open, never answering
        for (const bool silent : {true, false}) {
            asio::ip::tcp::socket socket = acceptor.accept();
            std::string in;
            asio::read_until(socket, asio::dynamic_buffer(in), '\0');
            std::string hello = "Answer\nOutcome=OK\nCardNo=0\nCode=0\nText=\nVersion=1";
            hello += '\0';
            asio::write(socket, asio::buffer(hello));
            in.clear();
            asio::error_code error;
            asio::read_until(socket, asio::dynamic_buffer(in), '\0', error);
            if (silent) {
                silentOnes.push_back(std::move(socket));
            }
        }
    });
    hub.setOption("FiasOption", "StationTimeoutSeconds", "1");
    configureHub("[Encoders]\r\n2=127.0.0.1:" + std::to_string(port) + "\r\n");
    startHub();
    for (const char* reservation : {"6301", "6302"}) {
        const auto begin = std::chrono::steady_clock::now();
        const auto answer = ask(keyRequest("2", "FO2", "N", "102", reservation));
        ASSERT_TRUE(answer);
        EXPECT_LT(std::chrono::steady_clock::now() - begin, 2500ms);
        EXPECT_EQ(answer->field("AS"), "RY") << reservation;
        EXPECT_EQ(answer->field("CT"), "发卡失败:发卡器2无应答，卡片状态未知，请读卡确认");
    }
    station.join();
    EXPECT_EQ(databaseRows(hub.file("Client.mdb"),
                           "SELECT RegisterId, CardNo FROM T_IssueCardRecord ORDER BY rowid"),
              (std::vector<std::vector<std::string>>{{"6301", "0"}, {"6302", "0"}}));
    EXPECT_EQ(count(hub.logEntries(), "发卡器2无应答：127.0.0.1:"), 2u);
}

// A clerk slow at one desk holds up nobody at another: with a 3-second encoder at station 2, a
// request for station 3 sent after it is answered first.
TEST_F(FiasEncodersE2E, slowEncoderDoesNotHoldUpAnother) {
    startThree();
    station2.encoderSimOk({"latency", "3000"});
    pms->send(keyRequest("2", "FO2", "N", "102", "8001"));
    pms->send(keyRequest("3", "FO3", "N", "103", "8002"));
    const auto first = pms->receiveOf("KA", Limit);
    const auto second = pms->receiveOf("KA", Limit);
    ASSERT_TRUE(first && second);
    EXPECT_EQ(first->field("G#"), "8002");
    EXPECT_EQ(second->field("G#"), "8001");
    EXPECT_EQ(first->field("AS"), "OK");
    EXPECT_EQ(second->field("AS"), "OK");
}

// A station behind an allow-list serves the hub and refuses every other client.
TEST_F(FiasEncodersE2E, allowListLetsOnlyTheHubUseAStation) {
    station2.setOption("SysOption", "AllowedClients", "127.0.0.1");
    startThree();
    EXPECT_EQ(ask(keyRequest("2", "FO2", "N", "102", "6101"))->field("AS"), "OK");

    // Another machine (another loopback address) says Hello and gets nothing but a close.
    asio::io_context io;
    asio::ip::tcp::socket other(io);
    other.open(asio::ip::tcp::v4());
    other.bind({asio::ip::make_address("127.0.0.2"), 0});
    other.connect({asio::ip::make_address("127.0.0.1"), port2});
    asio::error_code error;
    asio::write(other, asio::buffer(std::string("Hello\nVersion=1") + '\0'), error);
    char byte = 0;
    asio::read(other, asio::buffer(&byte, 1), error);
    EXPECT_TRUE(error == asio::error::eof || error == asio::error::connection_reset)
        << error.message();
    station2.waitForLog("拒绝连接：127.0.0.2");
    EXPECT_EQ(journalCalls(station2, "QJSDK_WriteGuestCard").size(), 1u);
}

// The hop over TLS with client certificates: a hub with the certificate the station trusts is
// served; a hub with another authority's certificate is refused and answered BY.
TEST_F(FiasEncodersE2E, tlsHopNeedsTheHubsCertificate) {
    const TestCertificates certificates;
    for (const bool trusted : {true, false}) {
        ServerProcess tlsHub;
        ServerProcess station;
        FiasPmsPeer peer;
        const uint16_t port = freeTcpPort();
        copyPrivately(certificates.serverCertificate(), station.file("station.pem"));
        copyPrivately(certificates.serverKey(), station.file("station.key"));
        copyPrivately(certificates.ca(), station.file("ca.pem"));
        station.setOption("SysOption", "EncoderServicePort", std::to_string(port));
        station.setOption("SysOption", "EncoderServiceTls", "1");
        station.setOption("SysOption", "TlsCertificate", "station.pem");
        station.setOption("SysOption", "TlsPrivateKey", "station.key");
        station.setOption("SysOption", "TlsClientCA", "ca.pem");

        copyPrivately(certificates.ca(), tlsHub.file("ca.pem"));
        copyPrivately(trusted ? certificates.clientCertificate()
                              : certificates.otherClientCertificate(),
                      tlsHub.file("hub.pem"));
        copyPrivately(trusted ? certificates.clientKey() : certificates.otherClientKey(),
                      tlsHub.file("hub.key"));
        tlsHub.setOption("FiasOption", "Host", "127.0.0.1");
        tlsHub.setOption("FiasOption", "Port", std::to_string(peer.port()));
        tlsHub.setOption("FiasOption", "Encoders", "Encoders.ini");
        tlsHub.setOption("FiasOption", "StationCA", "ca.pem");
        tlsHub.setOption("FiasOption", "StationCertificate", "hub.pem");
        tlsHub.setOption("FiasOption", "StationPrivateKey", "hub.key");
        writeFile(tlsHub.file("Rooms.ini"), Rooms);
        writeFile(tlsHub.file("Encoders.ini"),
                  "[Encoders]\r\n2=tls://127.0.0.1:" + std::to_string(port) + "\r\n");
        startStation(station, port, true);
        tlsHub.start();
        ASSERT_TRUE(peer.accept(Limit));
        ASSERT_TRUE(peer.handshake(Limit));
        peer.send(keyRequest("2", "FO2", "N", "102", "6201"));
        const auto answer = peer.receiveOf("KA", Limit);
        ASSERT_TRUE(answer);
        EXPECT_EQ(answer->field("AS"), trusted ? "OK" : "BY") << answer->toText();
        EXPECT_EQ(journalCalls(station, "QJSDK_WriteGuestCard").size(), trusted ? 1u : 0u);
        if (!trusted) {
            EXPECT_EQ(count(station.logEntries(), "TLS握手失败：127.0.0.1"), 1u);
        }
    }
}

// A malformed encoder file stops the link at start with a clear message, as a malformed room
// map does.
TEST_F(FiasEncodersE2E, malformedEncoderFileKeepsTheLinkFromStarting) {
    configureHub("[Encoders]\r\n1=local\r\n2=127.0.0.1\r\n");
    hub.start();
    hub.waitForLog("FIAS发卡器表错误：" + hub.file("Encoders.ini") +
                   " 第3行：发卡器 2 的地址 127.0.0.1 不是 local、主机:端口 或 tls://主机:端口");
    EXPECT_FALSE(pms->accept(2s));
}

// An encoder service that cannot start (its port taken) is shown and logged; the station's own
// listener serves all the same.
TEST_F(FiasEncodersE2E, stationWhosePortIsTakenSaysSoAndServesItsOwnRequests) {
    asio::io_context io;
    asio::ip::tcp::acceptor taken(io, {asio::ip::make_address("0.0.0.0"), 0});
    const uint16_t port = taken.local_endpoint().port();
    configureStation(station2, port);
    // Started without waiting for its listener: start() takes "already in use" for its own port.
    station2.launch();
    station2.waitForLog(
        "发卡器服务无法启动：Could not bind socket. Address and port are already in "
        "use.");
    EXPECT_EQ(station2.exchange("<Request type=\"ReadCard\"/>").kind, PmsClient::Reply::Message);
}

// Nobody else writes keys at a station: without an allow-list, and without TLS that asks for a
// client certificate, the encoder service does not start, names the setting that is missing, and
// the station's own listener serves all the same.
TEST_F(FiasEncodersE2E, encoderServiceWithoutAGuardDoesNotStart) {
    TestCertificates certificates;
    struct Case {
        const char* name;
        std::vector<std::pair<std::string, std::string>> options;
    };
    const std::vector<Case> cases = {
        {"no allow-list", {}},
        {"TLS without TlsClientCA",
         {{"EncoderServiceTls", "1"},
          {"TlsCertificate", "station.pem"},
          {"TlsPrivateKey", "station.key"}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ServerProcess station;
        copyPrivately(certificates.serverCertificate(), station.file("station.pem"));
        copyPrivately(certificates.serverKey(), station.file("station.key"));
        const uint16_t port = freeTcpPort();
        station.setOption("SysOption", "EncoderServicePort", std::to_string(port));
        for (const auto& [key, value] : c.options) {
            station.setOption("SysOption", key, value);
        }
        station.launch();
        station.waitForLog("发卡器服务无法启动：AllowedClients is not set ([SysOption] in "
                           "Option.ini), nor EncoderServiceTls=1 with TlsClientCA: any host "
                           "could have this station write keys. Name the hub in AllowedClients.");
        EXPECT_EQ(station.exchange("<Request type=\"ReadCard\"/>").kind, PmsClient::Reply::Message);
        asio::io_context io;
        asio::ip::tcp::socket client(io);
        asio::error_code error;
        client.connect({asio::ip::make_address("127.0.0.1"), port}, error);
        EXPECT_TRUE(error) << "the encoder service listens on " << port;
    }
}
