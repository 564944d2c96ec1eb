// The interface server for Windows (QJR7Doorlock.exe) under Wine beside the Debian server: the
// same requests give the same bytes, the same log and the same Client.mdb rows; it names what
// keeps it from starting with its exit code; it runs as a Windows service.
#include "DatabaseRows.h"
#include "PmsClient.h"
#include "ServerProcess.h"
#include "TempFolder.h"
#include "WineStation.h"
#include "platform/DateTime.h"
#include "platform/FileSystem.h"

#include <asio/ip/tcp.hpp>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <memory>
#include <regex>
#include <thread>

using namespace std::chrono_literals;

namespace {

using Reply = PmsClient::Reply;

const std::string Server = "QJR7Doorlock.exe";

std::string nul(const std::string& text) {
    return text + std::string(1, '\0');
}

// Room A0305 (lock code 05), check-out in two days at 12:30 (with UseNativeDoorlockDb the card
// starts now, whatever the check-in says).
std::vector<std::string> stay(const std::string& isCopy) {
    const std::time_t later = std::time(nullptr) + 2 * 24 * 3600;
    std::tm parts{};
    localtime_r(&later, &parts);
    char date[16];
    std::strftime(date, sizeof date, "%Y-%m-%d", &parts);
    return {"hotel",      "R001",     "A",  "03",       "05",  "张三",
            "2024-05-01", "14:00:00", date, "12:30:00", isCopy};
}

std::string ofSize(std::size_t size) {
    const std::string head = "<r type=\"ReadCard\">";
    return head + std::string(size - head.size() - 4, ' ') + "</r>";
}

std::string shown(const Reply& reply) {
    switch (reply.kind) {
    case Reply::Message:
        return "message " + reply.text;
    case Reply::Closed:
        return "closed " + reply.text;
    case Reply::Timeout:
        break;
    }
    return "timeout";
}

const std::string Done = "完成一次操作";

// The PMS's side of a working day, on the server at `port`: what came back, one line per reply.
// A server logs a request's last lines after its answer has gone out: the next request waits
// for them (`logged(n)` returns once the log holds n answered requests), so that the two logs
// come in the same order.
std::vector<std::string> day(uint16_t port, const std::function<void(std::size_t)>& logged) {
    std::vector<std::string> replies;
    std::size_t answered = 0;
    const auto record = [&](const Reply& reply) {
        replies.push_back(shown(reply));
        if (reply.kind == Reply::Message) {
            logged(++answered);
        }
    };
    const auto ask = [&](const std::string& request) { record(::exchange(port, request)); };
    ask(issueRequest(stay("0")));           // a new card
    ask(issueRequest(stay("1")));           // an extra card for the same stay
    ask("<Request type=\"ReadCard\"/>");    // reads the extra card
    ask("<Request type=\" EraseCard \"/>"); // trimmed type
    ask("<Request type=\"erasecard\"/>");   // wrong case: the empty answer
    ask(ofSize(16384));                     // the longest request
    ask(ofSize(16385));                     // one byte more: closed unanswered
    ask("<Request type=\"ReadCard\"");      // malformed XML: closed unanswered
    ask("<Request type=\"ReadCard\"><Name>\xD5\xC5\xC8\xFD</Name></Request>"); // GBK bytes
    {
        // KeepConnection: the connection stays open for the next request.
        auto keep = stay("0");
        keep.push_back("true");
        PmsClient client(port);
        client.send(nul(issueRequest(keep)));
        record(client.read());
        client.send(nul("<Request type=\"ReadCard\"/>"));
        record(client.read());
    }
    return replies;
}

// A log's bytes with the time stamps taken out: what must be the same on either platform.
std::string comparable(const std::string& logBytes) {
    static const std::regex stamp("^\\d{4}-\\d{2}-\\d{2} \\d{2}:\\d{2}:\\d{2} ",
                                  std::regex::multiline);
    return std::regex_replace(logBytes, stamp, "");
}

// Every column of the records but the times taken from the clock (each written as "now"), which
// are only asked to be there.
const char* const RecordRows =
    "select RegisterId, CardNo, RoomNo, CardType, length(LastCheckInTime) = 23, CheckInTime, "
    "CheckOutTime, IsCopy, GuestName, length(OpratingTime) = 23 from T_IssueCardRecord "
    "order by rowid";
const char* const RoomRows =
    "select RoomNo, length(LastCheckInTime) = 23 from T_Room order by rowid";

// The interface server for Windows on a data folder of its own, with the delivered Client.mdb.
struct WindowsServer {
    explicit WindowsServer(const std::string& width = "x86_64")
        : process(WineStation::buildFolder(width), Server) {
        std::filesystem::copy_file(WineStation::buildFolder(width) + "Client.mdb",
                                   process.file("Client.mdb"));
    }
    void start(uint16_t port) {
        process.setOption("SysOption", "DoorlockPortNo", std::to_string(port));
        process.launch();
        process.waitForOutput("serving the PMS on port " + std::to_string(port));
    }
    WineStation process;
};

// The Debian server's folder is used as-is by encoder-sim; the Windows server's through --dir.
void setBothEncoders(const ServerProcess& debian, const WindowsServer& windows,
                     const std::vector<std::string>& args) {
    debian.encoderSimOk(args);
    std::vector<std::string> all{"--dir", windows.process.folder()};
    all.insert(all.end(), args.begin(), args.end());
    const auto result = runProgram(std::string(DOORLOCK_PROGRAM_FOLDER) + "encoder-sim", all);
    ASSERT_EQ(result.exitCode, 0) << result.output;
}

void answersLikeTheDebianServer(const std::string& width);

} // namespace

// The seed's requests with UseNativeDoorlockDb and SaveDoorlockRecord: new and extra cards, a
// read, an erase, KeepConnection, the framing limits and malformed requests give the same bytes
// on the wire, the same log (GBK, times aside) and the same Client.mdb rows on both platforms.
// In each width this machine runs.
TEST(WindowsServer, answersLogsAndRecordsLikeTheDebianServer) {
    for (const std::string& width : WineStation::widths()) {
        SCOPED_TRACE(width);
        answersLikeTheDebianServer(width);
    }
}

namespace {

void answersLikeTheDebianServer(const std::string& width) {
    ServerProcess debian;
    WindowsServer windows(width);
    const std::vector<std::pair<std::string, std::string>> options = {{"UseNativeDoorlockDb", "1"},
                                                                      {"SaveDoorlockRecord", "1"}};
    for (const auto& [key, value] : options) {
        debian.setOption("DoorlockOption", key, value);
        windows.process.setOption("DoorlockOption", key, value);
    }
    // The same encoder state on both: the same card lies on it.
    setBothEncoders(debian, windows,
                    {"card", "--lock", "0101", "--start", "24050114", "--number", "00000A1B2C"});
    debian.start();
    const uint16_t port = freeTcpPort();
    windows.start(port);

    const std::vector<std::string> debianReplies =
        day(debian.port(), [&debian](std::size_t n) { debian.waitForLog(Done, n); });
    const std::vector<std::string> windowsReplies = day(port, [&windows](std::size_t n) {
        const auto deadline = std::chrono::steady_clock::now() + 30s;
        for (;;) {
            const auto entries = windows.process.logEntries();
            if (static_cast<std::size_t>(std::count(entries.begin(), entries.end(), Done)) >= n) {
                return;
            }
            ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "answered " << n;
            std::this_thread::sleep_for(20ms);
        }
    });
    EXPECT_EQ(windowsReplies, debianReplies);
    // Not only alike but right: the cards were issued, and the limits held.
    ASSERT_EQ(debianReplies.size(), 11u);
    EXPECT_NE(debianReplies[0].find("<ResultCode>200</ResultCode>"), std::string::npos)
        << debianReplies[0];
    EXPECT_EQ(debianReplies[5].rfind("message ", 0), 0u) << debianReplies[5];
    EXPECT_EQ(debianReplies[6], "closed ");
    EXPECT_EQ(debianReplies[7], "closed ");

    EXPECT_EQ(debian.stop(), 0);
    EXPECT_EQ(windows.process.stop(), 0) << windows.process.output();
    const std::string windowsLog = comparable(windows.process.logBytes());
    EXPECT_EQ(windowsLog, comparable(readWholeFile(debian.logFile()).value_or("")));
    EXPECT_NE(windowsLog.find("\xB6\xCB\xBF\xDA\xB9\xD8\xB1\xD5\xB3\xC9\xB9\xA6"), // 端口关闭成功
              std::string::npos)
        << "the log is GBK and ends with the port's closing";

    for (const char* query : {RecordRows, RoomRows}) {
        SCOPED_TRACE(query);
        const auto rows = databaseRows(windows.process.file("Client.mdb"), query);
        EXPECT_EQ(rows, databaseRows(debian.file("Client.mdb"), query));
        EXPECT_FALSE(rows.empty());
    }
}

} // namespace

// What keeps it from serving is said on the console and in the exit code: a missing library (1),
// the PMS's port taken (2), a data folder that cannot be used (3).
TEST(WindowsServer, namesWhatKeepsItFromStartingWithItsExitCode) {
    for (const std::string& width : WineStation::widths()) {
        SCOPED_TRACE(width);
        asio::io_context io;
        asio::ip::tcp::acceptor taken(io, {asio::ip::make_address("0.0.0.0"), 0});
        const uint16_t takenPort = taken.local_endpoint().port();

        {
            const TempFolder programs;
            std::filesystem::copy_file(WineStation::buildFolder(width) + Server,
                                       programs.file(Server));
            WineStation server(programs.path(), Server);
            server.setOption("SysOption", "DoorlockPortNo", std::to_string(freeTcpPort()));
            server.launch();
            EXPECT_EQ(server.waitForExit(), 1);
            const std::string dll = WineStation::windowsPath(programs.file("QJLOCKSDK_R7.dll"));
            EXPECT_NE(server.output().find("QJR7Doorlock: cannot load the encoder library " + dll +
                                           ": the file is not there\n"),
                      std::string::npos)
                << server.output();
            const auto entries = server.logEntries();
            ASSERT_FALSE(entries.empty());
            EXPECT_EQ(entries.back(), "发卡器动态库无法加载：" + dll + "（the file is not there）");
        }
        {
            WindowsServer server(width);
            server.process.setOption("SysOption", "DoorlockPortNo", std::to_string(takenPort));
            server.process.launch();
            EXPECT_EQ(server.process.waitForExit(), 2);
            EXPECT_NE(
                server.process.output().find(
                    "QJR7Doorlock: Could not bind socket. Address and port are already in use."),
                std::string::npos)
                << server.process.output();
            // The encoder's port was opened, and is closed again.
            const auto entries = server.process.logEntries();
            ASSERT_FALSE(entries.empty());
            EXPECT_EQ(entries.back(), "端口关闭成功");
        }
        const auto noFolder =
            WineStation::runWindows(WineStation::buildFolder(width) + Server,
                                    {"run", "--folder", "/nonexistent-doorlock-folder"});
        EXPECT_EQ(noFolder.exitCode, 3);
        EXPECT_NE(noFolder.output.find("QJR7Doorlock: --folder: the folder "
                                       "'/nonexistent-doorlock-folder' does not exist"),
                  std::string::npos)
            << noFolder.output;
    }
}

// Installed as a Windows service: registered to start with Windows, started by the service
// manager and answering the PMS on its port, stopped the normal way (the encoder's port closed
// as the log's last line), removed.
TEST(WindowsServer, runsAsAWindowsService) {
    WindowsServer server;
    const uint16_t port = freeTcpPort();
    server.process.setOption("SysOption", "DoorlockPortNo", std::to_string(port));
    const std::string program = WineStation::buildFolder("x86_64") + Server;
    // Wine's service manager lives as long as its server: kept for the whole test, so that a
    // service started by one command is still there for the next, and ended however the test
    // ends (a server left running would hold the test's output open).
    std::system(DOORLOCK_WINESERVER " -k");
    std::system(DOORLOCK_WINESERVER " -w");
    ASSERT_EQ(std::system(DOORLOCK_WINESERVER " -p"), 0);
    const std::unique_ptr<const char, void (*)(const char*)> endWine(
        "", [](const char*) { std::system(DOORLOCK_WINESERVER " -k"); });
    WineStation::runWindows(program, {"uninstall"}); // left over from an earlier run, if any

    server.process.launch({"install"});
    ASSERT_EQ(server.process.waitForExit(), 0) << server.process.output();
    const auto config = WineStation::runWine(
        {"reg", "query", "HKLM\\System\\CurrentControlSet\\Services\\QJR7Doorlock"});
    EXPECT_NE(config.output.find("Start    REG_DWORD    0x2\n"), std::string::npos)
        << "starts with Windows:\n"
        << config.output;
    EXPECT_NE(config.output.find(
                  "QJR7Doorlock.exe\" service --folder \"Z:" + server.process.folder() + "\""),
              std::string::npos)
        << config.output;

    const auto started = WineStation::runWine({"net", "start", "QJR7Doorlock"});
    EXPECT_EQ(started.exitCode, 0) << started.output;
    // The service manager may say it started before its listener runs.
    server.process.waitForLog("端口打开成功！");
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    for (;;) {
        try {
            const PmsClient probe(port);
            break;
        } catch (const std::runtime_error& refused) {
            ASSERT_LT(std::chrono::steady_clock::now(), deadline) << refused.what();
            std::this_thread::sleep_for(100ms);
        }
    }
    const auto answered = ::exchange(port, "<Request type=\"EraseCard\"/>");
    EXPECT_EQ(answered.text, "<DoorResponse><RequestID></RequestID><ResultCode>200</ResultCode>"
                             "<ResultMessage>注销卡成功 </ResultMessage><CardNo>0</CardNo>"
                             "</DoorResponse>");

    const auto stopped = WineStation::runWine({"net", "stop", "QJR7Doorlock"});
    EXPECT_EQ(stopped.exitCode, 0) << stopped.output;
    const auto entries = server.process.waitForLog("端口关闭成功");
    EXPECT_EQ(entries.back(), "端口关闭成功");
    EXPECT_EQ(entries.front(), "端口打开成功！");

    const auto removed = WineStation::runWindows(program, {"uninstall"});
    EXPECT_EQ(removed.exitCode, 0) << removed.output;
    EXPECT_NE(WineStation::runWine({"sc", "query", "QJR7Doorlock"}).exitCode, 0);
}

// The Windows server as the hub of a FIAS link with several encoders: its own, a Debian station's
// and a Windows station's (plain connections, the stations' allow-lists naming the hub). Each key
// from fias-pms is written on the encoder its KC names, and none on the hub's own.
TEST(WindowsServer, fiasKeysReachADebianAndAWindowsStationBehindIt) {
    ServerProcess debianStation;
    const uint16_t debianPort = freeTcpPort();
    debianStation.setOption("SysOption", "EncoderServicePort", std::to_string(debianPort));
    debianStation.setOption("SysOption", "AllowedClients", "127.0.0.1");
    debianStation.start();
    WineStation windowsStation;
    const uint16_t windowsPort = freeTcpPort();
    windowsStation.setOption("SysOption", "EncoderServicePort", std::to_string(windowsPort));
    windowsStation.setOption("SysOption", "AllowedClients", "127.0.0.1");
    windowsStation.start(windowsPort);

    WindowsServer hub;
    const uint16_t pmsPort = freeTcpPort();
    hub.process.setOption("FiasOption", "Host", "127.0.0.1");
    hub.process.setOption("FiasOption", "Port", std::to_string(pmsPort));
    hub.process.setOption("FiasOption", "Encoders", "Encoders.ini");
    hub.process.setOption("FiasOption", "RoomMap", "Rooms.ini");
    writeWholeFile(hub.process.file("Rooms.ini"),
                   "[101]\r\nBuildingCode=00\r\nFloorCode=01\r\nRoomCode=01\r\n"
                   "[102]\r\nBuildingCode=00\r\nFloorCode=01\r\nRoomCode=02\r\n");
    writeWholeFile(hub.process.file("Encoders.ini"),
                   "[Encoders]\r\n1=local\r\n2=127.0.0.1:" + std::to_string(debianPort) +
                       "\r\n3=127.0.0.1:" + std::to_string(windowsPort) + "\r\n");
    hub.start(freeTcpPort());

    const std::string departure = formatDateTime("yymmdd", now() + 2);
    const std::vector<std::pair<std::string, std::string>> keys = {{"2", "101"}, {"3", "102"}};
    for (const auto& [encoder, room] : keys) {
        SCOPED_TRACE("KC " + encoder);
        const auto asked = runProgram(std::string(DOORLOCK_PROGRAM_FOLDER) + "fias-pms",
                                      {"--port", std::to_string(pmsPort), "key-new", room,
                                       "--departure", departure, "--kc", encoder, "--guest", "Doe",
                                       "--reservation", "81" + encoder});
        EXPECT_EQ(asked.exitCode, 0) << asked.output;
        EXPECT_NE(asked.output.find("|ASOK|"), std::string::npos) << asked.output;
    }
    const auto lockOf = [](const std::string& folder) {
        return runProgram(std::string(DOORLOCK_PROGRAM_FOLDER) + "encoder-sim",
                          {"--dir", folder, "status"})
            .output;
    };
    EXPECT_NE(lockOf(debianStation.folder()).find("\nLockID=01\n"), std::string::npos);
    EXPECT_NE(lockOf(windowsStation.folder()).find("\nLockID=02\n"), std::string::npos);
    EXPECT_NE(lockOf(hub.process.folder()).find("\nCard=blank\n"), std::string::npos)
        << "the hub's own encoder wrote a card";

    EXPECT_EQ(hub.process.stop(), 0) << hub.process.output();
    EXPECT_EQ(windowsStation.stop(), 0) << windowsStation.output();
}
