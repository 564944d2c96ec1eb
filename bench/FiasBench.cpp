/*
 * Builds a hub server, a station server and, on request, a station for Windows under Wine, each in
 * a temporary folder, with the hub's FIAS link connected to the in-process PMS peer. It then times
 * KR to KA exchanges on encoders 1, 2 and 3 beside XML IssueCard requests, interleaved in rounds,
 * and prints their p50 and p99. A single flag, ok, chains every step, so the first failure skips
 * all later steps, yet the servers are still stopped and the folders removed before the result is
 * reported.
 */
#include "FiasBench.h"

#include "BenchProcess.h"
#include "FiasPmsPeer.h"
#include "LoadGenerator.h"
#include "ProgramCopy.h"

#include "platform/DateTime.h"

#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <thread>
#include <vector>

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

// Also the number of per-round ratios whose median is printed for the Windows station.
constexpr int FiasBenchRounds = 5;

// Takes the value at the truncated index p × (n − 1) of a sorted copy. For five values and p =
// 0.99 the index is int(3.96) = 3, the fourth value and not the largest. For four values and p =
// 0.5 it is int(1.5) = 1. An empty vector gives 0.
double percentile(std::vector<double> values, double p) {
    if (values.empty()) {
        return 0;
    }
    std::sort(values.begin(), values.end());
    return values[static_cast<std::size_t>(p * static_cast<double>(values.size() - 1))];
}

uint16_t portOfNothing() {
    // The PMS peer picks its own port; the listener's port is found the same way.
    FiasPmsPeer probe;
    // The probe ends when this function returns, and only its port number is kept.
    return probe.port();
}

// A program folder of its own for one server: the delivered files, its Option.ini and the
// simulated encoder without latency. Empty when it could not be made.
std::string makeServerFolder(const std::string& programFolder, const std::string& optionIni) {
    // mkdtemp fills in the XXXXXX in place, so the pattern has to be a writable array.
    char pattern[] = "/tmp/doorlock-fias-bench-XXXXXX";
    if (mkdtemp(pattern) == nullptr) {
        std::perror("mkdtemp");
        return {};
    }
    // The trailing slash lets callers append file names directly.
    const std::string work = std::string(pattern) + "/";
    if (!copyProgramFiles(programFolder, work)) {
        return {};
    }
    // Binary mode keeps the \r\n line ends exactly as written.
    std::ofstream(work + "Option.ini", std::ios::binary) << optionIni;
    const std::string sim = work + "encoder-sim --dir " + work;
    // Runs the encoder-sim copied into the folder, and its output is discarded. Any nonzero status
    // counts as failure.
    if (std::system((sim + " latency 0 >/dev/null").c_str()) != 0) {
        std::fprintf(stderr, "encoder-sim could not prepare the simulated encoder\n");
        return {};
    }
    return work;
}

// Waits until something accepts connections on the port (the station's encoder service starts
// just after its window).
bool waitForPort(uint16_t port) {
    // 300 tries 100 ms apart, about 30 seconds in all. Each try uses a fresh io_context and
    // socket.
    for (int i = 0; i < 300; ++i) {
        asio::io_context io;
        asio::ip::tcp::socket socket(io);
        asio::error_code error;
        socket.connect({asio::ip::make_address("127.0.0.1"), port}, error);
        if (!error) {
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return false;
}

// The data folder of a station for Windows: its Option.ini (the hub allowed) and a simulated
// encoder without latency, set by the Debian encoder-sim, which shares its files.
std::string makeWindowsStationFolder(const std::string& programFolder, uint16_t servicePort) {
    char pattern[] = "/tmp/doorlock-fias-bench-windows-XXXXXX";
    if (mkdtemp(pattern) == nullptr) {
        std::perror("mkdtemp");
        return {};
    }
    const std::string folder = std::string(pattern) + "/";
    // This folder gets no program files. encoder-sim is run from programFolder and pointed at this
    // folder with --dir.
    std::ofstream(folder + "Option.ini", std::ios::binary)
        << "[SysOption]\r\nEncoderServicePort=" << servicePort
        << "\r\nAllowedClients=127.0.0.1\r\n";
    if (std::system(
            (programFolder + "encoder-sim --dir " + folder + " latency 0 >/dev/null").c_str()) !=
        0) {
        std::fprintf(stderr, "encoder-sim could not prepare the Windows station's encoder\n");
        return {};
    }
    return folder;
}

// Wine's own program for x86-64 programs: not on the PATH in Debian's package.
std::string wine64() {
    // Returns the first existing path, and otherwise the bare name.
    for (const char* candidate : {"/usr/bin/wine64", "/usr/lib/wine/wine64"}) {
        if (fs::exists(candidate)) {
            return candidate;
        }
    }
    return "wine64";
}

} // namespace

bool RunFiasBench(const std::string& programFolder, int requests, const std::string& windowsStation,
                  const std::string& winePrefix) {
    // The PMS peer exists first because its port goes into the hub's Option.ini.
    FiasPmsPeer pms;
    const uint16_t xmlPort = portOfNothing();
    const uint16_t stationPort = portOfNothing();
    const uint16_t servicePort = portOfNothing();
    const std::string station = makeServerFolder(
        programFolder, "[SysOption]\r\nDoorlockPortNo=" + std::to_string(stationPort) +
                           "\r\nEncoderServicePort=" + std::to_string(servicePort) +
                           "\r\nAllowedClients=127.0.0.1\r\n");
    // The hub: XML listener on xmlPort, logs and records on, and its FIAS link aimed at the PMS
    // peer.
    const std::string work = makeServerFolder(
        programFolder, "[SysOption]\r\nDoorlockPortNo=" + std::to_string(xmlPort) +
                           "\r\nWriteLog=1\r\n" + "[DoorlockOption]\r\nSaveDoorlockRecord=1\r\n" +
                           "[FiasOption]\r\nHost=127.0.0.1\r\nPort=" + std::to_string(pms.port()) +
                           "\r\nEncoders=Encoders.ini\r\n");
    if (station.empty() || work.empty()) {
        return false;
    }
    // Room 101 is the RN of every KR, and its codes 01/02/03 are the ones the XML IssueCard sends.
    std::ofstream(work + "Rooms.ini", std::ios::binary)
        << "[101]\r\nBuildingCode=01\r\nFloorCode=02\r\nRoomCode=03\r\n";
    // A port is taken even without a Windows station, so Encoders.ini always lists encoder 3. Only
    // the KC "3" requests are skipped.
    const uint16_t windowsPort = portOfNothing();
    const std::string windowsFolder = windowsStation.empty()
                                          ? std::string()
                                          : makeWindowsStationFolder(programFolder, windowsPort);
    // The encoder numbers here are the KC values keyRequest sends: 1 is the hub's own, 2 is the
    // Debian station, and 3 is the Windows station.
    std::ofstream(work + "Encoders.ini", std::ios::binary)
        << "[Encoders]\r\n1=local\r\n2=127.0.0.1:" << servicePort
        << "\r\n3=127.0.0.1:" << windowsPort << "\r\n";

    // The station starts, and is waited for, before the hub, so that encoder 2 can be reached once
    // the hub runs.
    BenchProcess stationServer(station + "QJR7Doorlock", {});
    bool ok = waitForPort(servicePort);
    std::unique_ptr<BenchProcess> windowsServer;
    if (!windowsFolder.empty()) {
        ::setenv("WINEPREFIX", winePrefix.c_str(), 1);
        ::setenv("WINEDEBUG", "-all", 1);
        ::setenv("WINEDLLOVERRIDES", "mscoree,mshtml=", 1);
        windowsServer = std::make_unique<BenchProcess>(
            wine64(), std::vector<std::string>{windowsStation + "/doorlock-station.exe", "run",
                                               "--folder", windowsFolder});
        ok = ok && waitForPort(windowsPort);
    }
    // Started last. The PMS peer then waits up to 30 s for the hub's link and up to 30 s for the
    // handshake.
    BenchProcess server(work + "QJR7Doorlock", {});
    ok = ok && pms.accept(std::chrono::seconds(30)) && pms.handshake(std::chrono::seconds(30));
    const std::string begin = formatDateTime("yyyy-mm-dd", now());
    const std::string end = formatDateTime("yyyy-mm-dd", now() + 2);
    const std::string departure = formatDateTime("yymmdd", now() + 2);
    std::vector<double> fias;
    std::vector<double> remote;
    std::vector<double> windows;
    std::vector<double> xml;
    // Times from just after the send to just after receiveOf returns, and records the time even
    // when the answer fails. KT alternates N and D by the card's parity, and only AS "OK" counts
    // as success.
    const auto keyRequest = [&](const char* kc, std::vector<double>& times, int i) {
        FiasRecord request = FiasPmsPeer::stamped("KR");
        request.add("KC", kc).add("KT", i % 2 ? "D" : "N").add("RN", "101").add("WS", "B");
        request.add("G#", std::to_string(i)).add("GD", departure).add("GN", "Bench");
        pms.send(request);
        const auto sent = Clock::now();
        const auto answer = pms.receiveOf("KA", std::chrono::seconds(30));
        const auto answered = Clock::now();
        times.push_back(std::chrono::duration<double, std::milli>(answered - sent).count());
        return answer && answer->field("AS") == "OK";
    };
    // The measured time covers the whole exchange, connection included. IsCopy alternates 0 and 1
    // by the card's parity.
    const auto xmlIssue = [&](int i) {
        const std::string issue =
            "<Request type=\"IssueCard\"><Head/><RegisterId>X" + std::to_string(i) +
            "</RegisterId><BuildingCode>01</BuildingCode><FloorCode>02</FloorCode><RoomCode>03"
            "</RoomCode><GuestName>Bench</GuestName><InDate>" +
            begin + "</InDate><InTime>00:00:00</InTime><OutDate>" + end +
            "</OutDate><OutTime>12:00:00</OutTime><IsCopy>" + std::to_string(i % 2) +
            "</IsCopy></Request>";
        std::string reply;
        const auto xmlSent = Clock::now();
        const bool answered = LoadGenerator::exchange(xmlPort, issue, reply) &&
                              reply.find("<ResultCode>200</ResultCode>") != std::string::npos;
        xml.push_back(std::chrono::duration<double, std::milli>(Clock::now() - xmlSent).count());
        return answered;
    };
    // Rounds of `requests` cards of each kind. Within a round the kinds take turns, the first
    // one a place later at each card, so that none always follows the same other (the first
    // after a pause pays for waking the processors). The Windows station's ratio is the median
    // of the rounds' own ratios, so that one busy spell does not decide it.
    std::vector<double> roundRatios;
    // Counts across rounds, so every G# and RegisterId in the run is distinct.
    int card = 0;
    for (int round = 0; ok && round < FiasBenchRounds; ++round) {
        const std::size_t remoteFrom = remote.size();
        const std::size_t windowsFrom = windows.size();
        for (int i = 0; ok && i < requests; ++i, ++card) {
            for (int turn = 0; ok && turn < 4; ++turn) {
                // Rotates the order: card 0 goes fias, remote, windows, xml; card 1 goes remote,
                // windows, xml, fias; card 4 repeats card 0.
                switch ((i + turn) % 4) {
                case 0:
                    ok = keyRequest("1", fias, card);
                    break;
                case 1:
                    ok = keyRequest("2", remote, card);
                    break;
                case 2:
                    // Without a Windows server this turn keeps ok true and costs no time.
                    ok = !windowsServer || keyRequest("3", windows, card);
                    break;
                default:
                    ok = xmlIssue(card);
                    break;
                }
            }
        }
        if (ok && windowsServer) {
            // The slices start at the sizes noted when the round began, so they hold only this
            // round's times.
            const std::vector<double> remoteRound(remote.begin() + remoteFrom, remote.end());
            const std::vector<double> windowsRound(windows.begin() + windowsFrom, windows.end());
            // The 1e-9 floor keeps a zero remote median from dividing by zero.
            roundRatios.push_back(percentile(windowsRound, 0.5) /
                                  std::max(percentile(remoteRound, 0.5), 1e-9));
        }
    }
    // The hub stops first, then the station. reset runs the Windows process's destructor, which
    // stops it with a 10 s timeout.
    server.stop(30);
    stationServer.stop(30);
    windowsServer.reset();
    // The error_code overload keeps a failed removal from throwing.
    std::error_code error;
    fs::remove_all(work, error);
    fs::remove_all(station, error);
    if (!windowsFolder.empty()) {
        fs::remove_all(windowsFolder, error);
    }
    if (!ok) {
        std::fprintf(stderr, "(f) the FIAS link, the station or the server did not answer\n");
        return false;
    }
    std::printf("\n(f) card issue, one at a time, %d rounds of %d each  p50         p99\n",
                FiasBenchRounds, requests);
    std::printf("    FIAS KR last byte to KA first byte   %8.3f ms  %8.3f ms\n",
                percentile(fias, 0.5), percentile(fias, 0.99));
    std::printf("    the same through a station (loopback) %7.3f ms  %8.3f ms\n",
                percentile(remote, 0.5), percentile(remote, 0.99));
    if (!windows.empty()) {
        std::string rounds;
        // Each ratio is written to two decimals, separated by single spaces.
        for (const double ratio : roundRatios) {
            char text[16];
            std::snprintf(text, sizeof text, "%s%.2f", rounds.empty() ? "" : " ", ratio);
            rounds += text;
        }
        std::printf("    through the station for Windows (Wine) %6.3f ms  %8.3f ms   "
                    "(p50 %.2f of the Debian station's, the median of the rounds' %s; "
                    "target <= 2)\n",
                    percentile(windows, 0.5), percentile(windows, 0.99),
                    percentile(roundRatios, 0.5), rounds.c_str());
    } else {
        std::printf(
            "    through the station for Windows        not measured (no --windows-station)\n");
    }
    std::printf("    XML IssueCard (connect to answer)     %8.3f ms  %8.3f ms\n",
                percentile(xml, 0.5), percentile(xml, 0.99));
    return true;
}
