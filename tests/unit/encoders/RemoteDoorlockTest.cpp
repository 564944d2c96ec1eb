// The hub's remote driver against a real station listener on loopback (the real TcpServer, the
// station's session and driver over the simulated encoder): card operations come back with the
// station's outcome, and every failure of the hop is told apart and answered in time.

#include "DateTimeAt.h"
#include "EncoderServiceAnswer.h"
#include "EncoderServiceRequest.h"
#include "EncoderServiceSession.h"
#include "EncoderSimTool.h"
#include "LogEntries.h"
#include "LogFileUnit.h"
#include "OptionUnit.h"
#include "QJLOCKSDK_R7Dll.h"
#include "QJR7DoorlockUnit.h"
#include "RemoteDoorlockUnit.h"
#include "ServerProcess.h"
#include "TempFolder.h"
#include "platform/TcpConnection.h"
#include "platform/TcpServer.h"

#include <asio/ip/tcp.hpp>
#include <asio/read_until.hpp>
#include <asio/write.hpp>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <thread>

using namespace std::chrono_literals;

namespace {

// Tests that drive a TRemoteDoorlock against a TcpServer on loopback whose executor is
// ServeEncoderService, with the fixture's TQJR7Doorlock over the simulated encoder in a temp
// folder. SetUp points the globals LogFile, Option and Doorlock at objects the fixture owns and
// opens the simulated port. TearDown stops the station before it clears those globals. Each test
// steers the simulator with encoderSim on the same folder, which ENCODER_SIM_DIR names. logged()
// reads the day's log file back, so a test can check how often each kind of hop failure was
// logged.
class RemoteDoorlock : public ::testing::Test {
protected:
    void SetUp() override {
        ::setenv("ENCODER_SIM_DIR", m_folder.path().c_str(), 1);
        // Closes the simulated port before the fixture's driver opens it, so each test starts from
        // a closed port.
        QJSDK_ClosePort();
        // The file name is also read back by logged(), so the two must change together.
        m_log = std::make_unique<TLogFile>(m_folder.file("20240501.LOG"));
        m_option = std::make_unique<TOption>(m_folder.file("Option.ini"));
        LogFile = m_log.get();
        Option = m_option.get();
        // An ASSERT in SetUp stops the test here if the simulated port cannot be opened.
        ASSERT_TRUE(m_stationDriver.OpenPort());
        // The station's session reaches the encoder through this global, which is why the
        // port-open log in the test-command test is counted once for SetUp and once for the
        // station.
        Doorlock = &m_stationDriver;
        // One port per test: every station started or restarted here, and the bare acceptor in the
        // silent-station test, listen on it.
        m_port = freeTcpPort();
    }

    void TearDown() override {
        // The server is reset first so its sessions end while the driver and the log they use
        // still exist.
        m_station.reset();
        Doorlock = nullptr;
        QJSDK_ClosePort();
        LogFile = nullptr;
        Option = nullptr;
        ::unsetenv("ENCODER_SIM_DIR");
    }

    void startStation() {
        // Each call builds a fresh server on the same port; the restart test relies on this to
        // bring the station back at the address the remote already knows.
        m_station = std::make_unique<TcpServer>();
        m_station->setPort(m_port);
        m_station->setListenAddress("127.0.0.1");
        m_station->setExecute(&ServeEncoderService);
        m_station->start();
    }

    // The connect timeout is fixed at 2s. The answer timeout defaults to 10s and is cut to 500ms
    // where the test needs to wait for it.
    StationConnection::Settings settings(std::chrono::milliseconds answer = 10s) const {
        StationConnection::Settings s;
        s.host = "127.0.0.1";
        s.port = m_port;
        s.connectTimeout = 2s;
        s.answerTimeout = answer;
        return s;
    }

    std::size_t logged(const std::string& prefix) const {
        const auto entries = readLogEntries(m_folder.file("20240501.LOG"));
        // rfind(prefix, 0) == 0 is a starts-with test, so only entries that begin with the prefix
        // are counted.
        return std::count_if(entries.begin(), entries.end(),
                             [&](const std::string& e) { return e.rfind(prefix, 0) == 0; });
    }

    const std::string& folder() const { return m_folder.path(); }
    uint16_t m_port = 0;
    std::unique_ptr<TcpServer> m_station;

private:
    TempFolder m_folder;
    std::unique_ptr<TLogFile> m_log;
    std::unique_ptr<TOption> m_option;
    TQJR7Doorlock m_stationDriver;
};

} // namespace

TEST_F(RemoteDoorlock, carriesEachOperationAndTheStationsOutcome) {
    startStation();
    TRemoteDoorlock remote("2", settings());
    int64_t cardNo = 0;
    ASSERT_TRUE(remote.WriteCard("5001", "00", "01", "02", "Jane", at(2024, 5, 1, 13),
                                 at(2024, 5, 1, 13), at(2024, 5, 3, 12), at(2024, 5, 3, 12), false,
                                 cardNo));
    EXPECT_EQ(remote.LastFailure(), TRemoteDoorlock::Failure::None);
    EXPECT_EQ(remote.LastResultCode(), 0);
    TGuestCardContent card;
    ASSERT_TRUE(remote.ReadGuestCard(card));
    EXPECT_EQ(card.CardNo, cardNo);
    EXPECT_EQ(card.LockCode, "02");
    EXPECT_EQ(card.StartDate, "24050113");
    EXPECT_TRUE(remote.Reachable());

    // With the card removed the hop still succeeds: LastFailure stays None, and the station's own
    // result code 22 and its text come back to the remote.
    encoderSim(folder(), {"remove"});
    int64_t untouched = 77;
    // On failure the out parameter keeps its earlier value, 77.
    EXPECT_FALSE(remote.ReadCard(untouched));
    EXPECT_EQ(untouched, 77);
    EXPECT_EQ(remote.LastFailure(), TRemoteDoorlock::Failure::None);
    EXPECT_EQ(remote.LastResultCode(), 22);
    EXPECT_EQ(remote.LastErrorText(), "没有找到可用的卡片");
    // Three entries begin with the station's address, one for each of the three operations sent
    // here.
    EXPECT_EQ(logged("发卡器服务：127.0.0.1:"), 3u);
}

TEST_F(RemoteDoorlock, unreachableStationIsToldAtOnceAndLoggedOnceAMinute) {
    // No station is started, so nothing listens on the port and every connect is refused.
    TRemoteDoorlock remote("3", settings());
    const auto begin = std::chrono::steady_clock::now();
    for (int i = 0; i < 3; ++i) {
        EXPECT_FALSE(remote.EraseCard());
        EXPECT_EQ(remote.LastFailure(), TRemoteDoorlock::Failure::Unreachable);
    }
    // All three attempts together take under 1s, although the connect timeout is 2s. A refused
    // loopback connect is reported at once, and only one "cannot connect" entry is logged for the
    // three failures.
    EXPECT_LT(std::chrono::steady_clock::now() - begin, 1s);
    EXPECT_FALSE(remote.Reachable());
    EXPECT_EQ(logged("发卡器3无法连接：127.0.0.1:"), 1u);
}

TEST_F(RemoteDoorlock, restartedStationIsUsedAgain) {
    encoderSim(folder(),
               {"card", "--lock", "0101", "--start", "24050113", "--number", "00000A1B2C"});
    startStation();
    TRemoteDoorlock remote("2", settings());
    int64_t cardNo = 0;
    ASSERT_TRUE(remote.ReadCard(cardNo)) << remote.LastErrorText();
    // The simulator's number "00000A1B2C" read as hex is 0xA1B2C = 10·65536 + 4096 + 11·256 + 2·16
    // + 12 = 662316.
    EXPECT_EQ(cardNo, 662316);
    // Stopping closes the listener, so the next read fails as Unreachable. The same remote object
    // then reconnects to the station once it is started again.
    m_station->stop();
    EXPECT_FALSE(remote.ReadCard(cardNo));
    EXPECT_EQ(remote.LastFailure(), TRemoteDoorlock::Failure::Unreachable);
    startStation();
    EXPECT_TRUE(remote.ReadCard(cardNo)) << remote.LastErrorText();
    EXPECT_TRUE(remote.Reachable());
}

TEST_F(RemoteDoorlock, silentOrDroppingStationMakesTheOutcomeUnknown) {
    // A "station" that takes the connection and answers Hello, then never answers again, or
    // closes at once: the hub gives up within its time and never claims the card.
    asio::io_context io;
    // The acceptor is bound before any remote connects, and one acceptor serves both rounds.
    asio::ip::tcp::acceptor acceptor(io, {asio::ip::make_address("127.0.0.1"), m_port});
    // With drop false the peer holds the connection 1500ms without answering, which is past the
    // 500ms answer timeout. With drop true the thread ends after the read, and the socket's
    // destruction closes the connection.
    for (const bool drop : {false, true}) {
        TRemoteDoorlock remote("2", settings(500ms));
        std::thread peer([&] {
            asio::ip::tcp::socket socket = acceptor.accept();
            std::string hello;
            // Messages are framed by a terminating NUL, so the Hello is read up to the first '\0'.
            asio::read_until(socket, asio::dynamic_buffer(hello), '\0');
            std::string answer = "Answer\nOutcome=OK\nCardNo=0\nCode=0\nText=\nVersion=1";
            answer += '\0';
            asio::write(socket, asio::buffer(answer));
            std::string write;
            // The WriteCard request is read but never answered.
            asio::read_until(socket, asio::dynamic_buffer(write), '\0');
            if (!drop) {
                std::this_thread::sleep_for(1500ms);
            }
        });
        int64_t cardNo = 0;
        const auto begin = std::chrono::steady_clock::now();
        EXPECT_FALSE(
            remote.WriteCard("", "00", "01", "02", "", 45413, 45413, 45415, 45415, false, cardNo));
        // The 1200ms bound is below the 1500ms hold, so in the silent round the remote must give
        // up on its own answer timeout rather than wait for the peer to close.
        EXPECT_LT(std::chrono::steady_clock::now() - begin, 1200ms);
        EXPECT_EQ(remote.LastFailure(), TRemoteDoorlock::Failure::Lost) << drop;
        // A lost outcome leaves cardNo at 0: no card number is claimed.
        EXPECT_EQ(cardNo, 0);
        // Joining before the next round lets the single acceptor take the next connection.
        peer.join();
    }
    // Each of the two rounds logs one "no answer" entry.
    EXPECT_EQ(logged("发卡器2无应答：127.0.0.1:"), 2u);
}

namespace {

// A station of an earlier build: it knows only Hello and the card operations, and refuses the
// test commands as unknown, as its session did, serving on.
void serveAsEarlierStation(TcpConnection& connection) {
    EncoderServiceSession session(connection.peerAddress());
    while (connection.isOpen()) {
        const std::string bytes = connection.readUntilNul(EncoderServiceMaxBytes);
        // The kind is the first line of the message; if there is no '\n', find gives npos and the
        // whole message is taken as the kind.
        const std::string kind = bytes.substr(0, bytes.find('\n'));
        bool close = false;
        std::string answer =
            kind == "OpenPort" || kind == "ClosePort" || kind == "Beep"
                ? EncoderServiceAnswer::refusal("unknown operation " + kind).encode()
                : session.Handle(bytes, close);
        answer += '\0';
        connection.write(answer);
        // The session sets close when the connection must end; the answer is written first, then
        // the connection closes and the loop exits.
        if (close) {
            connection.close();
        }
    }
}

} // namespace

TEST_F(RemoteDoorlock, testCommandsReachTheStationsDriverAndAnEarlierStationRefusesThemOnly) {
    startStation();
    TRemoteDoorlock remote("2", settings());
    int portOpen = -1;
    std::string model;
    ASSERT_TRUE(remote.StationCommand(TRemoteDoorlock::TestCommand::ClosePort, portOpen, model));
    EXPECT_EQ(portOpen, 0);
    // The test command returns the station driver's port state (0 after ClosePort) and its model
    // name.
    EXPECT_EQ(model, "QJ R7");
    int64_t cardNo = 0;
    EXPECT_FALSE(remote.ReadCard(cardNo)); // the station's port is closed now
    // The remote reports the station's result code 20 for the closed port; the hop itself did not
    // fail.
    EXPECT_EQ(remote.LastResultCode(), 20);
    ASSERT_TRUE(remote.StationCommand(TRemoteDoorlock::TestCommand::OpenPort, portOpen, model));
    EXPECT_EQ(portOpen, 1);
    EXPECT_EQ(logged("端口打开成功！"), 2u); // at the fixture's start and now

    // The first server is reset before the second is built, so the port is released for the new
    // listener.
    m_station.reset();
    m_station = std::make_unique<TcpServer>();
    m_station->setPort(m_port);
    m_station->setListenAddress("127.0.0.1");
    m_station->setExecute(&serveAsEarlierStation);
    m_station->start();
    TRemoteDoorlock older("3", settings());
    EXPECT_FALSE(older.StationCommand(TRemoteDoorlock::TestCommand::Beep, portOpen, model));
    // A refusal is its own failure kind, not Unreachable or Lost, and portOpen keeps its earlier
    // -1.
    EXPECT_EQ(older.LastFailure(), TRemoteDoorlock::Failure::Refused);
    EXPECT_EQ(portOpen, -1);
    // The card operations go on over the same connection.
    encoderSim(folder(), {"card", "--lock", "01", "--start", "24050112", "--unit", "1", "--length",
                          "2", "--stop", "0", "--number", "00000000A1"});
    EXPECT_TRUE(older.ReadCard(cardNo));
    // The simulator's number "00000000A1" is 0xA1, which is 161.
    EXPECT_EQ(cardNo, 0xA1);
}
