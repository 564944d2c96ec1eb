// doorlock-bench: the performance figures of the interface server, each beside those of a bare
// server written apart from ours (plain POSIX sockets, the same framing, a thread per
// connection, a fixed answer), and for ReadCard beside our own listener answering the same fixed
// response ("our listener alone"), so that the listener's cost and the handler's show apart, and
// beside a second bare server of the fastest plain design (an epoll loop per core on SO_REUSEPORT
// listeners), against which our listener alone is held.
//
//   doorlock-bench [--seconds N] [--repeat N] [--program-folder DIR]
//                  [--windows-station DIR --windows-server DIR --wine-prefix DIR] [--part
//                  fias|journal|windows]
//
// "--part fias" runs only the FIAS link's figures (with the station for Windows when given), so
// that the Windows station's line can be measured on an idle machine without the whole bench;
// "--part journal" only a large key journal's figures (its CSV export and its removal of old
// entries).
//
// It copies the real server into a temporary program folder (simulated encoder, latency 0,
// log on, local database on), runs each load at least three times against the server and the
// bare baseline in turn, and prints the medians of requests per second, p50 and p99 latency and
// the ratio to the bare baseline, with a warning when the baseline's own rate varied so much
// between runs that the machine was evidently busy. Servers of their own then give the TLS
// listener's figures, the key journal's cost, a large journal's CSV export and removal of old
// entries, and the JSON API's card beside the XML IssueCard;
// last come the FIAS link's.

#include "BareServer.h"
#include "BenchProcess.h"
#include "EpollServer.h"
#include "FiasBench.h"
#include "HttpBench.h"
#include "JournalBench.h"
#include "JournalScaleBench.h"
#include "LoadGenerator.h"
#include "ProgramCopy.h"
#include "RepeatedComparison.h"
#include "TlsBench.h"
#include "WindowsServerBench.h"

#include "platform/DateTime.h"
#include "platform/ProgramFolder.h"
#include "platform/TcpServer.h"

#include <algorithm>
#include <arpa/inet.h>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <netinet/in.h>
#include <sqlite3.h>
#include <string>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/utsname.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

const std::string FixedAnswer = "<DoorResponse><RequestID></RequestID><ResultCode>200</ResultCode>"
                                "<ResultMessage>OK</ResultMessage><CardNo>662316</CardNo>"
                                "</DoorResponse>";

// Our listener alone: read one request, answer the fixed response, close, as the interface
// server does with KeepConnection off. Ends on SIGTERM.
int runListener(uint16_t port) {
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGTERM);
    sigaddset(&signals, SIGINT);
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);
    TcpServer server;
    server.setPort(port);
    server.setExecute([](TcpConnection& connection) {
        connection.readUntilNul();
        std::string bytes = FixedAnswer;
        bytes.push_back('\0');
        connection.write(bytes);
        connection.close();
    });
    server.start();
    int received = 0;
    sigwait(&signals, &received);
    try {
        server.stop();
    } catch (const std::exception& error) {
        std::fprintf(stderr, "%s\n", error.what());
    }
    return 0;
}

uint16_t freePort() {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    socklen_t length = sizeof address;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    ::close(fd);
    return ntohs(address.sin_port);
}

std::string readCardRequest() {
    return "<Request type=\"ReadCard\"/>";
}

// The stay runs from today to two days on: new cards start at the current time (local
// database on), and the encoder refuses a stay longer than 63 days.
const std::string StayBegin = formatDateTime("yyyy-mm-dd", now());
const std::string StayEnd = formatDateTime("yyyy-mm-dd", now() + 2);

std::string issueCardRequest(int client, uint64_t n) {
    char room[16];
    std::snprintf(room, sizeof room, "%02d", client % 100);
    return "<Request type=\"IssueCard\"><Head/><RegisterId>R" + std::to_string(client) + "-" +
           std::to_string(n) + "</RegisterId><BuildingCode>01</BuildingCode><FloorCode>02" +
           "</FloorCode><RoomCode>" + room + "</RoomCode><GuestName>Bench</GuestName>" +
           "<InDate>" + StayBegin + "</InDate><InTime>00:00:00</InTime><OutDate>" + StayEnd +
           "</OutDate>" + "<OutTime>12:00:00</OutTime><IsCopy>" + std::to_string(n % 2) +
           "</IsCopy></Request>";
}

bool isSuccess(const std::string& answer) {
    return answer.find("<ResultCode>200</ResultCode>") != std::string::npos;
}

// Waits until the server answers a request; the seconds that took, or a negative value.
double waitUntilServing(uint16_t port, std::chrono::steady_clock::time_point since) {
    std::string answer;
    for (int i = 0; i < 20000; ++i) {
        if (LoadGenerator::exchange(port, readCardRequest(), answer)) {
            return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
        }
        std::this_thread::sleep_for(500us);
    }
    return -1;
}

int64_t countIssueRecords(const std::string& database) {
    sqlite3* db = nullptr;
    int64_t count = -1;
    if (sqlite3_open_v2(database.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
        sqlite3_stmt* statement = nullptr;
        if (sqlite3_prepare_v2(db, "select count(*) from T_IssueCardRecord", -1, &statement,
                               nullptr) == SQLITE_OK &&
            sqlite3_step(statement) == SQLITE_ROW) {
            count = sqlite3_column_int64(statement, 0);
        }
        sqlite3_finalize(statement);
    }
    sqlite3_close(db);
    return count;
}

// The threads of a process, from /proc.
long threadCount(const BenchProcess& process) {
    std::error_code error;
    long count = 0;
    for (fs::directory_iterator entry("/proc/" + std::to_string(process.pid()) + "/task", error);
         !error && entry != fs::directory_iterator(); entry.increment(error)) {
        ++count;
    }
    return count;
}

// Opens `count` connections that send nothing; they stay open until the vector goes.
std::vector<int> openIdleConnections(uint16_t port, int count) {
    std::vector<int> sockets;
    for (int i = 0; i < count; ++i) {
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(port);
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
            ::close(fd);
            break;
        }
        sockets.push_back(fd);
    }
    // Give the servers time to start a thread for each.
    std::this_thread::sleep_for(1s);
    return sockets;
}

void closeAll(std::vector<int>& sockets) {
    for (int fd : sockets) {
        ::close(fd);
    }
    sockets.clear();
}

// What every load needs: the two servers' ports, how long one run lasts and how often it is
// repeated. Further loads take it too, each in a function of its own called from main().
struct Bench {
    const BenchProcess& server;
    uint16_t serverPort;
    const BenchProcess& listener;
    uint16_t listenerPort;
    const BenchProcess& baseline;
    uint16_t baselinePort;
    const BenchProcess& epoll;
    uint16_t epollPort;
    std::chrono::milliseconds duration;
    int repetitions;

    // Contenders of compare(..., withListener = true), after the server (0).
    static constexpr std::size_t Listener = 1;
    static constexpr std::size_t EpollBaseline = 2;

    // The same load, run in turn against the server (and, when asked, our listener alone and the
    // epoll baseline) and the bare baseline, with the processor time each used per request.
    RepeatedComparison compare(int clients, const LoadGenerator::MakeRequest& make,
                               double requestsPerSecond = 0, bool withListener = false) const {
        auto run = [=, this](const BenchProcess& process, uint16_t port) {
            return [=, &process, this] {
                const double cpuBefore = process.cpuSeconds();
                LoadGenerator::Result result =
                    LoadGenerator(port, clients, duration, requestsPerSecond).run(make, isSuccess);
                if (result.requests > 0) {
                    result.serverCpuUs = (process.cpuSeconds() - cpuBefore) * 1e6 /
                                         static_cast<double>(result.requests);
                }
                return result;
            };
        };
        std::vector<RepeatedComparison::Run> contenders{run(server, serverPort)};
        if (withListener) {
            contenders.push_back(run(listener, listenerPort));
            contenders.push_back(run(epoll, epollPort));
        }
        return RepeatedComparison(std::move(contenders), run(baseline, baselinePort), repetitions);
    }
};

// (a) and (b): ReadCard, a new connection for each request, with 8 and 32 clients sending as fast
// as they are answered, and the same 32 clients paced at half the server's flat-out rate. Our
// listener alone is also held against the epoll baseline (target 0.8 of its rate).
void benchReadCard(const Bench& bench) {
    auto readCard = [](int, uint64_t) { return readCardRequest(); };
    const std::string listenerAlone = "    our listener alone";
    const std::string epollBaseline = "    epoll baseline (loop per core)";
    const std::string listenerToEpoll = "our listener alone / epoll baseline:";
    const double listenerTarget = 0.8;
    const RepeatedComparison few = bench.compare(8, readCard, 0, true);
    few.print(stdout,
              {"(a) ReadCard, new connection each, 8 clients", listenerAlone, epollBaseline});
    few.printRatioBetween(stdout, Bench::Listener, Bench::EpollBaseline, listenerToEpoll,
                          listenerTarget);
    const RepeatedComparison saturated = bench.compare(32, readCard, 0, true);
    saturated.print(
        stdout, {"(b) ReadCard, new connection each, 32 clients", listenerAlone, epollBaseline});
    saturated.printRatioBetween(stdout, Bench::Listener, Bench::EpollBaseline, listenerToEpoll,
                                listenerTarget);
    // The same 32 clients at one common rate (half of what the server managed flat out): the
    // latency each server adds, rather than how long requests queue for the processors.
    const double paced = saturated.server().requestsPerSecond() / 2;
    char pacedName[64];
    std::snprintf(pacedName, sizeof pacedName, "    same 32 clients paced at %.0f/s together",
                  paced);
    bench.compare(32, readCard, paced, true)
        .print(stdout, {pacedName, listenerAlone, epollBaseline});
}

// (c) IssueCard with both record settings on, new cards and copies in turn; the cards the
// server answered with 200, for the durability check.
uint64_t benchIssueCard(const Bench& bench) {
    const RepeatedComparison issued = bench.compare(8, issueCardRequest);
    issued.print(stdout, {"(c) IssueCard, records on, new+copy, 8 clients"});
    uint64_t answered = 0;
    for (const LoadGenerator::Result& run : issued.serverRuns()) {
        answered += run.requests;
    }
    return answered;
}

void raiseFileLimit() {
    rlimit limit{};
    if (getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < limit.rlim_max) {
        limit.rlim_cur = limit.rlim_max;
        setrlimit(RLIMIT_NOFILE, &limit);
    }
}

} // namespace

int main(int argc, char** argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    if (args.size() == 2 && args[0] == "--baseline") {
        return runBareServer(static_cast<uint16_t>(std::stoi(args[1])));
    }
    if (args.size() == 2 && args[0] == "--epoll-baseline") {
        return runEpollServer(static_cast<uint16_t>(std::stoi(args[1])));
    }
    if (args.size() == 2 && args[0] == "--listener") {
        return runListener(static_cast<uint16_t>(std::stoi(args[1])));
    }
    std::string folder = programFolder();
    std::string windowsStation;
    std::string windowsServer;
    std::string winePrefix;
    int seconds = 3;
    int repetitions = 3;
    bool fiasOnly = false;
    bool journalOnly = false;
    bool windowsOnly = false;
    for (size_t i = 0; i + 1 < args.size(); i += 2) {
        if (args[i] == "--seconds") {
            seconds = std::max(1, std::atoi(args[i + 1].c_str()));
        } else if (args[i] == "--repeat") {
            repetitions = std::max(3, std::atoi(args[i + 1].c_str()));
        } else if (args[i] == "--program-folder") {
            folder = args[i + 1] + "/";
        } else if (args[i] == "--windows-station") {
            windowsStation = args[i + 1];
        } else if (args[i] == "--windows-server") {
            windowsServer = args[i + 1];
        } else if (args[i] == "--part" && args[i + 1] == "windows") {
            windowsOnly = true;
        } else if (args[i] == "--wine-prefix") {
            winePrefix = args[i + 1];
        } else if (args[i] == "--part" && args[i + 1] == "fias") {
            fiasOnly = true;
        } else if (args[i] == "--part" && args[i + 1] == "journal") {
            journalOnly = true;
        } else {
            std::fprintf(stderr,
                         "usage: doorlock-bench [--seconds N] [--repeat N] [--program-folder DIR] "
                         "[--windows-station DIR --windows-server DIR --wine-prefix DIR] [--part "
                         "fias|journal|windows]\n");
            return 64;
        }
    }
    if (args.size() % 2 != 0) {
        std::fprintf(stderr,
                     "usage: doorlock-bench [--seconds N] [--repeat N] [--program-folder DIR] "
                     "[--windows-station DIR --windows-server DIR --wine-prefix DIR] [--part "
                     "fias|journal|windows]\n");
        return 64;
    }
    raiseFileLimit();
    signal(SIGPIPE, SIG_IGN);
    if (fiasOnly) {
        return RunFiasBench(folder, 200, windowsStation, winePrefix) ? 0 : 1;
    }
    if (windowsOnly) {
        return RunWindowsServerBench(folder, windowsServer, winePrefix, 200) ? 0 : 1;
    }

    // A temporary program folder with the real server and the simulated encoder.
    char pattern[] = "/tmp/doorlock-bench-XXXXXX";
    if (mkdtemp(pattern) == nullptr) {
        std::perror("mkdtemp");
        return 1;
    }
    const std::string work = std::string(pattern) + "/";
    if (journalOnly) {
        const bool done =
            runJournalScaleBench(folder, work + "journalscale/", issueCardRequest, isSuccess);
        std::error_code error;
        fs::remove_all(work, error);
        return done ? 0 : 1;
    }
    if (!copyProgramFiles(folder, work)) {
        return 1;
    }
    const uint16_t serverPort = freePort();
    const uint16_t baselinePort = freePort();
    const uint16_t listenerPort = freePort();
    const uint16_t epollPort = freePort();
    {
        std::ofstream ini(work + "Option.ini", std::ios::binary);
        ini << "[SysOption]\r\nDoorlockPortNo=" << serverPort << "\r\nWriteLog=1\r\n"
            << "[DoorlockOption]\r\nUseNativeDoorlockDb=1\r\nSaveDoorlockRecord=1\r\n";
    }
    const std::string sim = work + "encoder-sim --dir " + work;
    if (std::system((sim +
                     " card --lock 01 --start 24050113 --unit 1 --length 2 --stop 1 "
                     "--number 00000A1B2C >/dev/null && " +
                     sim + " latency 0 >/dev/null")
                        .c_str()) != 0) {
        std::fprintf(stderr, "encoder-sim could not prepare the simulated encoder\n");
        return 1;
    }

    utsname machine{};
    uname(&machine);
    std::printf("doorlock-bench: %d s per run, %d runs per load, %u cores, %s %s\n", seconds,
                repetitions, std::thread::hardware_concurrency(), machine.sysname, machine.release);

    // (e) from process start to the first answered request.
    const auto started = std::chrono::steady_clock::now();
    BenchProcess server(work + "QJR7Doorlock", {});
    const double startup = waitUntilServing(serverPort, started);
    const auto baselineStarted = std::chrono::steady_clock::now();
    BenchProcess baseline("/proc/self/exe", {"--baseline", std::to_string(baselinePort)});
    const double baselineStartup = waitUntilServing(baselinePort, baselineStarted);
    BenchProcess listener("/proc/self/exe", {"--listener", std::to_string(listenerPort)});
    const double listenerStartup = waitUntilServing(listenerPort, std::chrono::steady_clock::now());
    BenchProcess epoll("/proc/self/exe", {"--epoll-baseline", std::to_string(epollPort)});
    const double epollStartup = waitUntilServing(epollPort, std::chrono::steady_clock::now());
    if (startup < 0 || baselineStartup < 0 || listenerStartup < 0 || epollStartup < 0) {
        std::fprintf(stderr,
                     "a server did not answer (server %.3f s, baseline %.3f s, listener %.3f s, "
                     "epoll baseline %.3f s)\n",
                     startup, baselineStartup, listenerStartup, epollStartup);
        return 1;
    }

    const Bench bench{server,       serverPort, listener,
                      listenerPort, baseline,   baselinePort,
                      epoll,        epollPort,  std::chrono::milliseconds(seconds * 1000),
                      repetitions};
    std::printf("\n%-46s %10s %11s %11s %8s %7s %12s\n", "load (median of the runs)", "requests",
                "p50", "p99", "failed", "ratio", "added p99");
    const int64_t recordsBefore = countIssueRecords(work + "Client.mdb");
    benchReadCard(bench);
    const uint64_t issued = benchIssueCard(bench);

    // The server's threads right after the loads, and once its threads have waited longer than
    // their spare time (30 s) for another connection.
    const long threadsAfterLoad = threadCount(server);
    std::this_thread::sleep_for(31s);
    const long threadsWhenIdle = threadCount(server);

    // (d) idle connections held open.
    const long serverBefore = server.residentKiB();
    const long baselineBefore = baseline.residentKiB();
    std::vector<int> idleServer = openIdleConnections(serverPort, 1000);
    std::vector<int> idleBaseline = openIdleConnections(baselinePort, 1000);
    const long serverAfter = server.residentKiB();
    const long baselineAfter = baseline.residentKiB();
    const size_t openedServer = idleServer.size();
    const size_t openedBaseline = idleBaseline.size();
    const double serverStop = server.stop(30);
    const double baselineStop = baseline.stop(30);
    closeAll(idleServer);
    closeAll(idleBaseline);

    listener.stop(30);
    epoll.stop(30);
    std::printf("\n(d) server's threads: %ld right after the loads, %ld after 31 s without a "
                "connection\n",
                threadsAfterLoad, threadsWhenIdle);
    std::printf("\n(d) idle connections held open    server                bare baseline\n");
    std::printf("    connections open         %10zu            %10zu\n", openedServer,
                openedBaseline);
    std::printf("    resident memory before   %10ld KiB        %10ld KiB\n", serverBefore,
                baselineBefore);
    std::printf("    resident memory after    %10ld KiB        %10ld KiB\n", serverAfter,
                baselineAfter);
    std::printf(
        "    per idle connection      %10.1f KiB        %10.1f KiB   (ratio %.2f)\n",
        (serverAfter - serverBefore) / static_cast<double>(std::max<size_t>(openedServer, 1)),
        (baselineAfter - baselineBefore) / static_cast<double>(std::max<size_t>(openedBaseline, 1)),
        baselineAfter > baselineBefore ? static_cast<double>(serverAfter - serverBefore) /
                                             static_cast<double>(baselineAfter - baselineBefore)
                                       : 0.0);
    std::printf("    stop with them open      %10.3f s          %10.3f s     (SIGTERM to exit)\n",
                serverStop, baselineStop);
    std::printf("\n(e) process start to first answer %7.3f s          %10.3f s     (ratio %.2f)\n",
                startup, baselineStartup, baselineStartup > 0 ? startup / baselineStartup : 0.0);

    const int64_t recordsAfter = countIssueRecords(work + "Client.mdb");
    std::printf("\n(c) durability: %llu cards answered 200, %lld issue records in Client.mdb "
                "after the server stopped (%s)\n",
                static_cast<unsigned long long>(issued),
                static_cast<long long>(recordsAfter - recordsBefore),
                recordsAfter - recordsBefore >= static_cast<int64_t>(issued)
                    ? "every answered card recorded"
                    : "RECORDS MISSING");
    runTlsBench(folder, work + "tls/", std::chrono::milliseconds(seconds * 1000));
    runJournalBench(folder, work + "keyjournal/", freePort(), freePort(),
                    std::chrono::milliseconds(seconds * 1000), repetitions, issueCardRequest,
                    isSuccess);
    const bool http = runHttpBench(folder, work + "http/", freePort(), freePort(),
                                   std::chrono::milliseconds(seconds * 1000), repetitions,
                                   issueCardRequest, isSuccess);
    runJournalScaleBench(folder, work + "journalscale/", issueCardRequest, isSuccess);
    std::error_code error;
    fs::remove_all(work, error);
    const bool fias = RunFiasBench(folder, 200, windowsStation, winePrefix);
    const bool windowsServerFigures = RunWindowsServerBench(folder, windowsServer, winePrefix, 200);
    return http && fias && windowsServerFigures ? 0 : 1;
}
