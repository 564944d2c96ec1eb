// The station for Windows under Wine, beside the Debian programs: a Debian hub drives it like a
// Debian station, its log says the same, it names what keeps it from starting, it runs as a
// Windows service, and either platform's encoder-sim works on its simulated encoder.
#include "FiasPmsPeer.h"
#include "ServerProcess.h"
#include "TempFolder.h"
#include "WineStation.h"
#include "platform/DateTime.h"
#include "platform/FileLock.h"
#include "platform/FileSystem.h"
#include "platform/Gbk.h"

#include <asio/ip/tcp.hpp>
#include <asio/read_until.hpp>
#include <asio/write.hpp>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <future>
#include <regex>
#include <sstream>

using namespace std::chrono_literals;

namespace {

constexpr auto Limit = 30s;

const std::string Rooms = "[101]\r\nBuildingCode=00\r\nFloorCode=01\r\nRoomCode=01\r\n"
                          "[102]\r\nBuildingCode=00\r\nFloorCode=01\r\nRoomCode=02\r\n";

FiasRecord keyRequest(const std::string& room, const std::string& reservation) {
    FiasRecord record("KR");
    record.add("KC", "2").add("KT", "N").add("RN", room).add("WS", "FO2");
    const FiasRecord stamp = FiasPmsPeer::stamped("KR");
    record.Fields.insert(record.Fields.end(), stamp.Fields.begin(), stamp.Fields.end());
    record.add("G#", reservation).add("GA", formatDateTime("yymmdd", now()));
    record.add("GD", formatDateTime("yymmdd", now() + 2)).add("DT", "11:00");
    return record.add("GN", "Guest " + reservation);
}

// A log's bytes with the time stamps and the hub's connection ports taken out: what must be the
// same wherever the station runs.
std::string comparable(const std::string& logBytes) {
    static const std::regex stamp("^\\d{4}-\\d{2}-\\d{2} \\d{2}:\\d{2}:\\d{2} ",
                                  std::regex::multiline);
    static const std::regex hubPort("127\\.0\\.0\\.1:\\d+ ");
    return std::regex_replace(std::regex_replace(logBytes, stamp, ""), hubPort, "127.0.0.1:* ");
}

// A host folder with a copy of the station and, when given, a library beside it.
std::string programFolderWith(const TempFolder& folder, const std::string& library) {
    std::filesystem::copy_file(WineStation::buildFolder(WineStation::stationWidth()) +
                                   "doorlock-station.exe",
                               folder.file("doorlock-station.exe"));
    if (!library.empty()) {
        std::filesystem::copy_file(library, folder.file("QJLOCKSDK_R7.dll"));
    }
    return folder.path();
}

} // namespace

// A Debian hub with an Encoders.ini line naming the station: the same operations and faults give
// the same FIAS answers through a Debian station and through the station for Windows on the same
// port, the card lies on the Windows station's simulated encoder, both stations log the same
// bytes, and a stopped station is busy (BY).
TEST(WindowsStation, hubDrivesItLikeADebianStation) {
    FiasPmsPeer pms;
    ServerProcess hub;
    const uint16_t port = freeTcpPort();
    hub.setOption("FiasOption", "Host", "127.0.0.1");
    hub.setOption("FiasOption", "Port", std::to_string(pms.port()));
    hub.setOption("FiasOption", "Encoders", "Encoders.ini");
    hub.setOption("DoorlockOption", "SaveDoorlockRecord", "1");
    writeWholeFile(hub.file("Rooms.ini"), Rooms);
    hub.setOption("FiasOption", "RoomMap", "Rooms.ini");
    writeWholeFile(hub.file("Encoders.ini"),
                   "[Encoders]\r\n1=local\r\n2=127.0.0.1:" + std::to_string(port) +
                       "\r\n[Workstations]\r\nFO2=2\r\n");
    hub.start();
    ASSERT_TRUE(pms.accept(Limit));
    ASSERT_TRUE(pms.handshake(Limit));

    // Each case: what is done to the station's encoder, then a read and a key request.
    const std::vector<std::vector<std::string>> cases = {{"blank"},
                                                         {"remove"},
                                                         {"unplug"},
                                                         {"fail", "25", "--on", "write"},
                                                         {"fail", "24", "--on", "read"}};
    struct Desk {
        std::string name;
        std::string folder;
        std::function<void(const std::vector<std::string>&)> encoderSim;
        std::vector<std::string> answers;
        std::string log;
    };
    auto askAll = [&](Desk& desk) {
        int reservation = 7000;
        for (const auto& fault : cases) {
            desk.encoderSim({"reset"});
            desk.encoderSim(fault);
            pms.send(FiasRecord("KZ").add("KC", "2"));
            const auto card = pms.receiveOf("KZ", Limit);
            pms.send(keyRequest("102", std::to_string(++reservation)));
            const auto issued = pms.receiveOf("KA", Limit);
            ASSERT_TRUE(card && issued) << desk.name << " " << fault[0];
            desk.answers.push_back(fault[0] + ": " + card->field("AS") + " " + card->field("CT") +
                                   " / " + issued->field("AS") + " " + issued->field("CT"));
            if (fault[0] == "blank") {
                // The key lies on this desk's encoder, as the Debian encoder-sim reads its state
                // from the desk's folder (for the Windows station: the state its DLL wrote).
                const auto status = runProgram(std::string(DOORLOCK_PROGRAM_FOLDER) + "encoder-sim",
                                               {"--dir", desk.folder, "status"});
                EXPECT_NE(status.output.find("\nLockID=02\n"), std::string::npos)
                    << desk.name << ":\n"
                    << status.output;
            }
        }
    };

    Desk debian;
    debian.name = "Debian";
    {
        ServerProcess station;
        station.setOption("SysOption", "EncoderServicePort", std::to_string(port));
        station.setOption("SysOption", "AllowedClients", "127.0.0.1");
        station.start();
        station.waitForLog("发卡器服务已启动：端口" + std::to_string(port));
        debian.folder = station.folder();
        debian.encoderSim = [&](const std::vector<std::string>& args) {
            station.encoderSimOk(args);
        };
        askAll(debian);
        ASSERT_EQ(station.stop(), 0);
        debian.log = readWholeFile(station.logFile()).value_or("");
    }

    Desk windows;
    windows.name = "Windows";
    WineStation station;
    station.setOption("SysOption", "EncoderServicePort", std::to_string(port));
    station.setOption("SysOption", "AllowedClients", "127.0.0.1");
    station.start(port);
    windows.folder = station.folder();
    windows.encoderSim = [&](const std::vector<std::string>& args) {
        const auto result = station.encoderSim(args);
        ASSERT_EQ(result.exitCode, 0) << result.output;
    };
    askAll(windows);
    EXPECT_EQ(station.stop(), 0) << station.output();
    EXPECT_NE(station.output().find("doorlock-station: stopped"), std::string::npos)
        << station.output();

    EXPECT_EQ(debian.answers, windows.answers);
    EXPECT_NE(windows.answers.front().find(" / OK"), std::string::npos) << windows.answers[0];

    // The same lines, byte for byte in GBK, from the port's opening to its closing; the Windows
    // station's log only begins by saying that its library is the simulation.
    std::string windowsLog = comparable(station.logBytes());
    const std::string simulated = utf8ToGbk("发卡器动态库是模拟的：");
    ASSERT_EQ(windowsLog.rfind(simulated, 0), 0u) << gbkToUtf8(windowsLog);
    EXPECT_NE(windowsLog.substr(0, windowsLog.find("\r\n"))
                  .find(utf8ToGbk("（模拟发卡器：卡片只写入EncoderSim.ini，不能开任何门）")),
              std::string::npos)
        << gbkToUtf8(windowsLog);
    windowsLog.erase(0, windowsLog.find("\r\n") + 2);
    EXPECT_EQ(gbkToUtf8(windowsLog), gbkToUtf8(comparable(debian.log)));
    EXPECT_EQ(windowsLog, comparable(debian.log));

    // The station stopped: the hub answers busy at once.
    pms.send(keyRequest("102", "7200"));
    const auto busy = pms.receiveOf("KA", Limit);
    ASSERT_TRUE(busy);
    EXPECT_EQ(busy->field("AS"), "BY") << busy->toText();
}

// What keeps the station from serving is named in its log and on its console, with exit code 1;
// whatever it had opened is closed again.
// Every program of the Windows build, the station and the interface server among them.
TEST(WindowsStation, everyProgramPrintsItsUsageAndExitsWithZero) {
    const std::string programs = WineStation::buildFolder(WineStation::stationWidth());
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(programs)) {
        if (entry.path().extension() == ".exe") {
            names.push_back(entry.path().filename().string());
        }
    }
    ASSERT_NE(std::find(names.begin(), names.end(), "doorlock-station.exe"), names.end());
    const TempFolder folder;
    for (const std::string& name : names) {
        for (const char* option : {"--help", "-h"}) {
            SCOPED_TRACE(name + " " + option);
            const auto result = WineStation::runWindows(programs + name, {option});
            EXPECT_EQ(result.exitCode, 0) << result.output;
            EXPECT_TRUE(result.output.rfind("usage: ", 0) == 0 ||
                        result.output.rfind("Usage: ", 0) == 0)
                << result.output;
        }
    }
    // Asked with a data folder, nothing is made in it; a wrong argument is still a usage error.
    const auto help =
        WineStation::runWindows(programs + "doorlock-station.exe",
                                {"--folder", WineStation::windowsPath(folder.path()), "--help"});
    EXPECT_EQ(help.exitCode, 0) << help.output;
    EXPECT_NE(help.output.find("usage: doorlock-station [run] [--folder DIR]"), std::string::npos)
        << help.output;
    EXPECT_TRUE(std::filesystem::is_empty(folder.path()));
    const auto wrong = WineStation::runWindows(programs + "doorlock-station.exe", {"frobnicate"});
    EXPECT_EQ(wrong.exitCode, 64) << wrong.output;
}

TEST(WindowsStation, namesWhatKeepsItFromStarting) {
    const TempFolder withoutLibrary;
    const TempFolder withIncompleteLibrary;
    asio::io_context io;
    asio::ip::tcp::acceptor taken(io, {asio::ip::make_address("0.0.0.0"), 0});
    const std::string takenPort = std::to_string(taken.local_endpoint().port());
    const std::string freePort = std::to_string(freeTcpPort());
    struct Case {
        std::string name;
        std::string programFolder;
        std::vector<std::pair<std::string, std::string>> options;
        std::string console; // on the console
        std::string logged;  // the log's last entry before the port's closing (if any)
    };
    const std::string missing =
        WineStation::windowsPath(programFolderWith(withoutLibrary, "") + "QJLOCKSDK_R7.dll");
    const std::string incomplete = WineStation::windowsPath(
        programFolderWith(withIncompleteLibrary,
                          WineStation::inStationWidth(DOORLOCK_INCOMPLETE_LIBRARY)) +
        "QJLOCKSDK_R7.dll");
    const std::string guardMissing =
        "发卡器服务无法启动：AllowedClients is not set ([SysOption] in Option.ini), nor "
        "EncoderServiceTls=1 with TlsClientCA: any host could have this station write keys. Name "
        "the hub in AllowedClients.";
    const std::vector<Case> cases = {
        {"no library",
         withoutLibrary.path(),
         {{"EncoderServicePort", freePort}},
         "cannot load the encoder library " + missing + ": the file is not there",
         "发卡器动态库无法加载：" + missing + "（the file is not there）"},
        {"a function missing",
         withIncompleteLibrary.path(),
         {{"EncoderServicePort", freePort}},
         "the encoder library " + incomplete + " has no function QJSDK_ClearGuestCard",
         "发卡器动态库缺少函数：QJSDK_ClearGuestCard（" + incomplete + "）"},
        {"no allow-list",
         WineStation::buildFolder(WineStation::stationWidth()),
         {{"EncoderServicePort", freePort}},
         guardMissing,
         guardMissing},
        {"no service port",
         WineStation::buildFolder(WineStation::stationWidth()),
         {},
         "发卡器服务无法启动：EncoderServicePort is not set ([SysOption] in Option.ini).",
         "发卡器服务无法启动：EncoderServicePort is not set ([SysOption] in Option.ini)."},
        {"a port taken",
         WineStation::buildFolder(WineStation::stationWidth()),
         {{"EncoderServicePort", takenPort}, {"AllowedClients", "127.0.0.1"}},
         "发卡器服务无法启动：Could not bind socket. Address and port are already in use.",
         "发卡器服务无法启动：Could not bind socket. Address and port are already in use."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        WineStation station(c.programFolder);
        for (const auto& [key, value] : c.options) {
            station.setOption("SysOption", key, value);
        }
        station.launch();
        EXPECT_EQ(station.waitForExit(), 1);
        EXPECT_NE(station.output().find("doorlock-station: " + c.console + "\n"), std::string::npos)
            << station.output();
        const auto entries = station.logEntries();
        ASSERT_FALSE(entries.empty());
        if (entries.back() == "端口关闭成功") {
            // The port was opened before the service was tried: it is closed again.
            ASSERT_GE(entries.size(), 2u);
            EXPECT_EQ(entries[entries.size() - 2], c.logged);
        } else {
            EXPECT_EQ(entries.back(), c.logged);
        }
    }

    // A data folder that cannot be used stops the station before anything is opened.
    const auto noFolder = WineStation::runWindows(
        WineStation::buildFolder(WineStation::stationWidth()) + "doorlock-station.exe",
        {"run", "--folder", "/nonexistent-doorlock-folder"});
    EXPECT_EQ(noFolder.exitCode, 1);
    EXPECT_NE(noFolder.output.find("doorlock-station: --folder: the folder "
                                   "'/nonexistent-doorlock-folder' does not exist"),
              std::string::npos)
        << noFolder.output;
}

// Installed as a Windows service: started and stopped by the service manager the normal way (the
// log's closing line, the encoder's port closed), registered to start with Windows, removed.
TEST(WindowsStation, runsAsAWindowsService) {
    WineStation station;
    const uint16_t port = freeTcpPort();
    station.setOption("SysOption", "EncoderServicePort", std::to_string(port));
    station.setOption("SysOption", "AllowedClients", "127.0.0.1");
    const std::string program =
        WineStation::buildFolder(WineStation::stationWidth()) + "doorlock-station.exe";
    // Wine's service manager lives as long as its server: kept for the whole test, so that a
    // service started by one command is still there for the next.
    std::system(DOORLOCK_WINESERVER " -k");
    std::system(DOORLOCK_WINESERVER " -w");
    ASSERT_EQ(std::system(DOORLOCK_WINESERVER " -p"), 0);
    WineStation::runWindows(program, {"uninstall"}); // left over from an earlier run, if any

    station.launch({"install"});
    ASSERT_EQ(station.waitForExit(), 0) << station.output();
    // Wine's sc has no "qc": the service's registration as the service manager keeps it.
    const auto config = WineStation::runWine(
        {"reg", "query", "HKLM\\System\\CurrentControlSet\\Services\\DoorlockStation"});
    EXPECT_NE(config.output.find("Start    REG_DWORD    0x2\n"), std::string::npos)
        << "starts with Windows:\n"
        << config.output;
    EXPECT_NE(config.output.find("doorlock-station.exe\" service --folder \"Z:" + station.folder() +
                                 "\""),
              std::string::npos)
        << config.output;

    const auto started = WineStation::runWine({"net", "start", "DoorlockStation"});
    EXPECT_EQ(started.exitCode, 0) << started.output;
    station.waitForLog("发卡器服务已启动：端口" + std::to_string(port));
    const auto running = WineStation::runWine({"sc", "query", "DoorlockStation"});
    EXPECT_NE(running.output.find("RUNNING"), std::string::npos) << running.output;

    const auto stopped = WineStation::runWine({"net", "stop", "DoorlockStation"});
    EXPECT_EQ(stopped.exitCode, 0) << stopped.output;
    const auto entries = station.waitForLog("端口关闭成功");
    ASSERT_GE(entries.size(), 2u);
    EXPECT_EQ(entries.back(), "端口关闭成功");
    EXPECT_EQ(entries[entries.size() - 2], "发卡器服务已停止");

    const auto removed = WineStation::runWindows(program, {"uninstall"});
    EXPECT_EQ(removed.exitCode, 0) << removed.output;
    EXPECT_NE(WineStation::runWine({"sc", "query", "DoorlockStation"}).exitCode, 0);
    std::system(DOORLOCK_WINESERVER " -k");
}

// Either platform's encoder-sim sets and reads the same EncoderSim.ini and EncoderSim.log.
TEST(WindowsStation, encoderSimOfEitherPlatformSharesTheEncoder) {
    const WineStation station;
    const std::string debianSim = std::string(DOORLOCK_PROGRAM_FOLDER) + "encoder-sim";
    const auto set =
        station.encoderSim({"card", "--lock", "0A", "--start", "24050113", "--unit", "1",
                            "--length", "2", "--stop", "1", "--number", "00000A1B2C"});
    ASSERT_EQ(set.exitCode, 0) << set.output;
    const auto windowsStatus = station.encoderSim({"status"});
    const auto debianStatus = runProgram(debianSim, {"--dir", station.folder(), "status"});
    EXPECT_EQ(debianStatus.exitCode, 0);
    EXPECT_NE(debianStatus.output.find("LockID=0A\nStartDate=24050113\n"), std::string::npos)
        << debianStatus.output;
    EXPECT_EQ(windowsStatus.output, debianStatus.output);

    ASSERT_EQ(runProgram(debianSim, {"--dir", station.folder(), "unplug"}).exitCode, 0);
    EXPECT_NE(station.encoderSim({"status"}).output.find("Attached=0\n"), std::string::npos);
}

// A Debian program holding the simulated encoder's lock keeps the Windows encoder-sim waiting
// until it lets go: neither platform changes the state under the other.
TEST(WindowsStation, encoderLockOfEitherPlatformHoldsTheOther) {
    const WineStation station;
    ASSERT_EQ(station.encoderSim({"status"}).exitCode, 0);
    std::future<ServerProcess::ProgramResult> blank;
    {
        const FileLock held(station.file("EncoderSim.lock"));
        blank = std::async(std::launch::async, [&] { return station.encoderSim({"blank"}); });
        EXPECT_EQ(blank.wait_for(std::chrono::seconds(3)), std::future_status::timeout)
            << "encoder-sim.exe went on while the lock was held";
        EXPECT_EQ(readWholeFile(station.file("EncoderSim.ini")).value_or("").find("Card=blank"),
                  std::string::npos);
    }
    ASSERT_EQ(blank.wait_for(std::chrono::seconds(30)), std::future_status::ready);
    EXPECT_EQ(blank.get().exitCode, 0);
    EXPECT_NE(readWholeFile(station.file("EncoderSim.ini")).value_or("").find("Card=blank\n"),
              std::string::npos);
}

// The zip as a hotel unpacks it: without the maker's library the station names the one it
// misses; with our simulated library copied beside it, as its README says, it serves and says
// that the encoder is simulated.
TEST(WindowsStation, theZipRunsAsItsReadmeSays) {
    const TempFolder unpacked;
    const std::string zip = std::string(DOORLOCK_WINDOWS_FOLDER) + "/doorlock-station-" +
                            std::string(DOORLOCK_VERSION) + "-" + WineStation::stationWidth() +
                            ".zip";
    const auto extracted = runProgram(
        "/bin/sh", {"-c", "cd '" + unpacked.path() + "' && cmake -E tar xf '" + zip + "'"});
    ASSERT_EQ(extracted.exitCode, 0) << extracted.output;
    const std::string top = unpacked.file("doorlock-station-" + std::string(DOORLOCK_VERSION) +
                                          "-" + WineStation::stationWidth() + "/");
    ASSERT_TRUE(std::filesystem::exists(top + "README.txt"));

    WineStation bare(top);
    bare.launch();
    EXPECT_EQ(bare.waitForExit(), 1);
    EXPECT_NE(bare.output().find("cannot load the encoder library " +
                                 WineStation::windowsPath(top) + "QJLOCKSDK_R7.dll"),
              std::string::npos)
        << bare.output();

    for (const char* name : {"QJLOCKSDK_R7.dll", "encoder-sim.exe"}) {
        std::filesystem::copy_file(top + "simulated/" + name, top + name);
    }
    WineStation station(top);
    const uint16_t port = freeTcpPort();
    station.setOption("SysOption", "EncoderServicePort", std::to_string(port));
    station.setOption("SysOption", "AllowedClients", "127.0.0.1");
    station.start(port);
    EXPECT_NE(station.output().find("is a simulation, not the encoder maker's"), std::string::npos)
        << station.output();
    EXPECT_EQ(station.stop(), 0) << station.output();
    EXPECT_EQ(station.logEntries().back(), "端口关闭成功");
}

// A log moved aside while the station runs (rotated by an operator): the next entries begin a new
// file of the day's name, and the moved file keeps what it had.
TEST(WindowsStation, aLogMovedAsideIsBegunAnew) {
    WineStation station;
    const uint16_t port = freeTcpPort();
    station.setOption("SysOption", "EncoderServicePort", std::to_string(port));
    station.setOption("SysOption", "AllowedClients", "127.0.0.1");
    station.start(port);
    std::string log;
    for (const auto& entry : std::filesystem::directory_iterator(station.folder())) {
        if (entry.path().extension() == ".LOG") {
            log = entry.path().string();
        }
    }
    ASSERT_FALSE(log.empty());
    std::filesystem::rename(log, log + ".old");
    EXPECT_EQ(station.stop(), 0) << station.output();
    const std::vector<std::string> after = station.logEntries();
    EXPECT_EQ(after, (std::vector<std::string>{"发卡器服务已停止", "端口关闭成功"}));
    const std::string moved = readWholeFile(log + ".old").value_or("");
    EXPECT_NE(moved.find(utf8ToGbk("发卡器服务已启动：端口" + std::to_string(port))),
              std::string::npos);
    EXPECT_EQ(moved.find(utf8ToGbk("端口关闭成功")), std::string::npos);
}

// fias-pms, the PMS simulator a hotel's integrator uses, asks a Debian hub for a key on the
// encoder of the Windows station: answered OK, and the card is on that station's encoder.
// In each width this machine runs.
TEST(WindowsStation, keyFromFiasPmsIsWrittenAtTheWindowsStation) {
    for (const std::string& width : WineStation::widths()) {
        SCOPED_TRACE(width);
        WineStation station(WineStation::buildFolder(width));
        const uint16_t servicePort = freeTcpPort();
        station.setOption("SysOption", "EncoderServicePort", std::to_string(servicePort));
        station.setOption("SysOption", "AllowedClients", "127.0.0.1");
        station.start(servicePort);

        ServerProcess hub;
        const uint16_t pmsPort = freeTcpPort();
        hub.setOption("FiasOption", "Host", "127.0.0.1");
        hub.setOption("FiasOption", "Port", std::to_string(pmsPort));
        hub.setOption("FiasOption", "Encoders", "Encoders.ini");
        hub.setOption("FiasOption", "RoomMap", "Rooms.ini");
        writeWholeFile(hub.file("Rooms.ini"), Rooms);
        writeWholeFile(hub.file("Encoders.ini"), "[Encoders]\r\n1=local\r\n2=127.0.0.1:" +
                                                     std::to_string(servicePort) + "\r\n");
        hub.start();
        const auto asked = runProgram(std::string(DOORLOCK_PROGRAM_FOLDER) + "fias-pms",
                                      {"--port", std::to_string(pmsPort), "key-new", "102",
                                       "--departure", formatDateTime("yymmdd", now() + 2), "--kc",
                                       "2", "--guest", "Doe", "--reservation", "8101"});
        EXPECT_EQ(asked.exitCode, 0) << asked.output;
        EXPECT_NE(asked.output.find("KA|"), std::string::npos) << asked.output;
        EXPECT_NE(asked.output.find("|ASOK|"), std::string::npos) << asked.output;

        const auto status = runProgram(std::string(DOORLOCK_PROGRAM_FOLDER) + "encoder-sim",
                                       {"--dir", station.folder(), "status"});
        EXPECT_NE(status.output.find("\nLockID=02\n"), std::string::npos) << status.output;
        const std::vector<std::string> hubCalls = hub.journalLines();
        EXPECT_TRUE(std::none_of(hubCalls.begin(), hubCalls.end(), [](const std::string& line) {
            return line.rfind("QJSDK_WriteGuestCard", 0) == 0;
        })) << "the hub's own encoder wrote the card";
        EXPECT_EQ(station.stop(), 0) << station.output();
    }
}

// The simulated encoder's state as Windows rewrites it in place: no old bytes after a shorter
// state, a stamp that changes even while the clock stands still, a read-only file left alone.
TEST(WindowsStation, stateIsRewrittenWholeWithAStampOfItsOwn) {
    const TempFolder folder;
    const auto checks =
        WineStation::runWindows(WineStation::inStationWidth(DOORLOCK_REWRITE_CHECKS),
                                {WineStation::windowsPath(folder.path())});
    EXPECT_EQ(checks.exitCode, 0) << checks.output;
}

// The station's simulated encoder answers a read from the state it last saw while the file is
// unchanged: a card that either platform's encoder-sim lays on the pad between two reads, with a
// number and lock code of the same length as before, is read as it is now, and so is its removal.
TEST(WindowsStation, cardChangedBetweenReadsByEitherEncoderSimIsReadAsItIsNow) {
    WineStation station;
    const uint16_t port = freeTcpPort();
    station.setOption("SysOption", "EncoderServicePort", std::to_string(port));
    station.setOption("SysOption", "AllowedClients", "127.0.0.1");
    station.start(port);

    asio::io_context io;
    asio::ip::tcp::socket hub(io);
    hub.connect({asio::ip::make_address("127.0.0.1"), port});
    std::string pending;
    const auto exchange = [&](const std::string& message) {
        asio::write(hub, asio::buffer(message + '\0'));
        asio::read_until(hub, asio::dynamic_buffer(pending), '\0');
        const std::string answer = pending.substr(0, pending.find('\0'));
        pending.erase(0, answer.size() + 1);
        return answer;
    };
    ASSERT_NE(exchange("Hello\nVersion=1").find("Outcome=OK"), std::string::npos);

    const std::string debianSim = std::string(DOORLOCK_PROGRAM_FOLDER) + "encoder-sim";
    for (int i = 0; i < 6; ++i) {
        char number[16];
        std::snprintf(number, sizeof number, "%010X", 0xA1B2C0 + i);
        const std::vector<std::string> card = {"card",    "--lock",   "0" + std::to_string(i),
                                               "--start", "24050113", "--unit",
                                               "1",       "--length", "2",
                                               "--stop",  "1",        "--number",
                                               number};
        std::vector<std::string> debianArgs = {"--dir", station.folder()};
        debianArgs.insert(debianArgs.end(), card.begin(), card.end());
        const auto set = i % 2 == 0 ? runProgram(debianSim, debianArgs) : station.encoderSim(card);
        ASSERT_EQ(set.exitCode, 0) << set.output;
        const std::string expected = "\nCardNo=" + std::to_string(std::stoll(number, nullptr, 16));
        // The second read finds the file as the first left it.
        for (int read = 0; read < 2; ++read) {
            const std::string answer = exchange("ReadCard");
            EXPECT_NE(answer.find("Outcome=OK"), std::string::npos) << i << ": " << answer;
            EXPECT_NE(answer.find(expected + "\n"), std::string::npos) << i << ": " << answer;
        }
    }
    ASSERT_EQ(runProgram(debianSim, {"--dir", station.folder(), "remove"}).exitCode, 0);
    EXPECT_NE(exchange("ReadCard").find("\nCode=22\n"), std::string::npos);
    // Stopped while the hub's connection waits for its next message: the wait is ended, and the
    // station closes as ever.
    EXPECT_EQ(station.stop(), 0) << station.output();
    const std::vector<std::string> entries = station.logEntries();
    ASSERT_GE(entries.size(), 2u);
    EXPECT_EQ(entries[entries.size() - 2], "发卡器服务已停止");
    EXPECT_EQ(entries.back(), "端口关闭成功");
}

namespace {

// The lines of the README's block that begins with `first` (an indented INI example), as
// "KEY=VALUE" and "[SECTION]" lines, up to the blank line after it.
std::vector<std::string> readmeBlock(const std::string& readme, const std::string& first) {
    std::vector<std::string> lines;
    std::istringstream in(readme);
    std::string line;
    bool inBlock = false;
    while (std::getline(in, line)) {
        const auto begin = line.find_first_not_of(' ');
        const std::string text = begin == std::string::npos ? "" : line.substr(begin);
        if (!inBlock && text == first) {
            inBlock = true;
        }
        if (inBlock) {
            if (text.empty()) {
                break;
            }
            lines.push_back(text);
        }
    }
    return lines;
}

std::string replaced(std::string text, const std::string& from, const std::string& to) {
    for (auto at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
        text.replace(at, from.size(), to);
    }
    return text;
}

} // namespace

// The zip's README followed as written, its addresses this machine's: the station's Option.ini
// from its section 2, the hub's Encoders.ini from its section 5. The hub's own desk (FO1) still
// makes keys at the hub, and the station's desk (FO2) at the station.
TEST(WindowsStation, theHubProcedureOfTheReadmeKeepsTheHubsOwnDesk) {
    const std::string readme = readFile(DOORLOCK_STATION_README);
    const std::vector<std::string> stationIni = readmeBlock(readme, "[SysOption]");
    const std::vector<std::string> encodersIni = readmeBlock(readme, "[Encoders]");
    ASSERT_FALSE(stationIni.empty());
    ASSERT_FALSE(encodersIni.empty());

    WineStation station;
    const uint16_t servicePort = freeTcpPort();
    for (const std::string& line : stationIni) {
        const auto equals = line.find('=');
        if (equals != std::string::npos) {
            std::string value = line.substr(equals + 1);
            value = replaced(value, "8890", std::to_string(servicePort));
            value = replaced(value, "192.168.1.21", "127.0.0.1"); // the hub
            station.setOption("SysOption", line.substr(0, equals), value);
        }
    }
    station.start(servicePort);

    ServerProcess hub;
    const uint16_t pmsPort = freeTcpPort();
    hub.setOption("FiasOption", "Host", "127.0.0.1");
    hub.setOption("FiasOption", "Port", std::to_string(pmsPort));
    hub.setOption("FiasOption", "Encoders", "Encoders.ini"); // as the README's step b) sets it
    hub.setOption("FiasOption", "RoomMap", "Rooms.ini");
    writeWholeFile(hub.file("Rooms.ini"), Rooms);
    std::string encoders;
    for (const std::string& line : encodersIni) {
        encoders +=
            replaced(line, "192.168.1.22:8890", "127.0.0.1:" + std::to_string(servicePort)) +
            "\r\n";
    }
    writeWholeFile(hub.file("Encoders.ini"), encoders);
    hub.start();

    const auto writes = [](const std::vector<std::string>& calls) {
        return std::count_if(calls.begin(), calls.end(), [](const std::string& line) {
            return line.rfind("QJSDK_WriteGuestCard", 0) == 0;
        });
    };
    for (const char* workstation : {"FO1", "FO2"}) {
        SCOPED_TRACE(workstation);
        const auto asked = runProgram(std::string(DOORLOCK_PROGRAM_FOLDER) + "fias-pms",
                                      {"--port", std::to_string(pmsPort), "key-new", "102",
                                       "--departure", formatDateTime("yymmdd", now() + 2), "--ws",
                                       workstation, "--reservation", "8102"});
        EXPECT_EQ(asked.exitCode, 0) << asked.output;
        EXPECT_NE(asked.output.find("|ASOK|"), std::string::npos) << asked.output;
    }
    // One card at the hub's own encoder, one at the station's.
    EXPECT_EQ(writes(hub.journalLines()), 1);
    const auto status = runProgram(std::string(DOORLOCK_PROGRAM_FOLDER) + "encoder-sim",
                                   {"--dir", station.folder(), "status"});
    EXPECT_NE(status.output.find("\nLockID=02\n"), std::string::npos) << status.output;
    EXPECT_EQ(station.stop(), 0) << station.output();
}
