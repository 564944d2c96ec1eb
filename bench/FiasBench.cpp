#include "FiasBench.h"

#include "BenchProcess.h"
#include "FiasPmsPeer.h"
#include "LoadGenerator.h"

#include "platform/DateTime.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <vector>

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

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
    return probe.port();
}

} // namespace

bool RunFiasBench(const std::string& programFolder, int requests) {
    char pattern[] = "/tmp/doorlock-fias-bench-XXXXXX";
    if (mkdtemp(pattern) == nullptr) {
        std::perror("mkdtemp");
        return false;
    }
    const std::string work = std::string(pattern) + "/";
    for (const char* file : {"QJR7Doorlock", "libQJLOCKSDK_R7.so", "encoder-sim", "Client.mdb"}) {
        std::error_code error;
        fs::copy_file(programFolder + file, work + file, error);
        if (error) {
            std::fprintf(stderr, "cannot copy %s%s: %s\n", programFolder.c_str(), file,
                         error.message().c_str());
            return false;
        }
    }
    FiasPmsPeer pms;
    const uint16_t xmlPort = portOfNothing();
    {
        std::ofstream ini(work + "Option.ini", std::ios::binary);
        ini << "[SysOption]\r\nDoorlockPortNo=" << xmlPort << "\r\nWriteLog=1\r\n"
            << "[DoorlockOption]\r\nSaveDoorlockRecord=1\r\n"
            << "[FiasOption]\r\nHost=127.0.0.1\r\nPort=" << pms.port() << "\r\n";
        std::ofstream rooms(work + "Rooms.ini", std::ios::binary);
        rooms << "[101]\r\nBuildingCode=01\r\nFloorCode=02\r\nRoomCode=03\r\n";
    }
    const std::string sim = work + "encoder-sim --dir " + work;
    if (std::system((sim + " latency 0 >/dev/null").c_str()) != 0) {
        std::fprintf(stderr, "encoder-sim could not prepare the simulated encoder\n");
        return false;
    }

    BenchProcess server(work + "QJR7Doorlock", {});
    bool ok = pms.accept(std::chrono::seconds(30)) && pms.handshake(std::chrono::seconds(30));
    const std::string begin = formatDateTime("yyyy-mm-dd", now());
    const std::string end = formatDateTime("yyyy-mm-dd", now() + 2);
    const std::string departure = formatDateTime("yymmdd", now() + 2);
    std::vector<double> fias;
    std::vector<double> xml;
    for (int i = 0; ok && i < requests; ++i) {
        FiasRecord request = FiasPmsPeer::stamped("KR");
        request.add("KC", "1").add("KT", i % 2 ? "D" : "N").add("RN", "101").add("WS", "B");
        request.add("G#", std::to_string(i)).add("GD", departure).add("GN", "Bench");
        pms.send(request);
        const auto sent = Clock::now();
        const auto answer = pms.receiveOf("KA", std::chrono::seconds(30));
        const auto answered = Clock::now();
        ok = answer && answer->field("AS") == "OK";
        fias.push_back(std::chrono::duration<double, std::milli>(answered - sent).count());

        const std::string issue =
            "<Request type=\"IssueCard\"><Head/><RegisterId>X" + std::to_string(i) +
            "</RegisterId><BuildingCode>01</BuildingCode><FloorCode>02</FloorCode><RoomCode>03"
            "</RoomCode><GuestName>Bench</GuestName><InDate>" +
            begin + "</InDate><InTime>00:00:00</InTime><OutDate>" + end +
            "</OutDate><OutTime>12:00:00</OutTime><IsCopy>" + std::to_string(i % 2) +
            "</IsCopy></Request>";
        std::string reply;
        const auto xmlSent = Clock::now();
        ok = ok && LoadGenerator::exchange(xmlPort, issue, reply) &&
             reply.find("<ResultCode>200</ResultCode>") != std::string::npos;
        xml.push_back(std::chrono::duration<double, std::milli>(Clock::now() - xmlSent).count());
    }
    server.stop(30);
    std::error_code error;
    fs::remove_all(work, error);
    if (!ok) {
        std::fprintf(stderr, "(f) the FIAS link or the server did not answer\n");
        return false;
    }
    std::printf("\n(f) card issue, one at a time, %d each     p50         p99\n", requests);
    std::printf("    FIAS KR last byte to KA first byte   %8.3f ms  %8.3f ms\n",
                percentile(fias, 0.5), percentile(fias, 0.99));
    std::printf("    XML IssueCard (connect to answer)     %8.3f ms  %8.3f ms\n",
                percentile(xml, 0.5), percentile(xml, 0.99));
    return true;
}
