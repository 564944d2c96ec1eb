/*
 * Compares the Windows build of the interface server, run under Wine, with the Debian server. Both
 * get a fresh temporary folder, their own ports, a simulated encoder and a desk token. The bench
 * times IssueCard over XML and then a card POST over HTTP. The two servers take turns request by
 * request, each request on a new connection, and the first ten rounds are left out of the figures.
 * It also reads the Windows process's resident memory when idle and with 100 extra connections
 * open. Both processes are then stopped and the folders removed before the figures are printed.
 */
#include "WindowsServerBench.h"

#include "BenchProcess.h"
#include "HttpExchange.h"
#include "ProgramCopy.h"
#include "platform/DateTime.h"

#include <asio/connect.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/read_until.hpp>
#include <asio/write.hpp>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <thread>
#include <vector>

namespace fs = std::filesystem;

namespace {

bool listening(uint16_t port) {
    // Waits up to about 30 seconds (300 tries, 100 ms apart). A successful connect is enough here;
    // no request is sent.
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

// Each call gets its own RegisterId, "W" followed by n. The in and out dates are made from now()
// and now() + 2, in yyyy-mm-dd form.
std::string request(uint64_t n) {
    return "<Request type=\"IssueCard\"><Head/><RegisterId>W" + std::to_string(n) +
           "</RegisterId><BuildingCode>01</BuildingCode><FloorCode>02</FloorCode><RoomCode>03"
           "</RoomCode><GuestName>Bench</GuestName><InDate>" +
           formatDateTime("yyyy-mm-dd", now()) + "</InDate><InTime>00:00:00</InTime><OutDate>" +
           formatDateTime("yyyy-mm-dd", now() + 2) +
           "</OutDate><OutTime>12:00:00</OutTime><IsCopy>0</IsCopy></Request>";
}

// One IssueCard on a new connection: its milliseconds, or a negative value when it failed.
double issueOnce(uint16_t port, uint64_t n) {
    // The time covers connect, send and the answer. Each step runs only if the step before it left
    // no error.
    const auto start = std::chrono::steady_clock::now();
    asio::io_context io;
    asio::ip::tcp::socket socket(io);
    asio::error_code error;
    socket.connect({asio::ip::make_address("127.0.0.1"), port}, error);
    std::string bytes = request(n);
    bytes += '\0';
    std::string answer;
    if (!error) {
        asio::write(socket, asio::buffer(bytes), error);
    }
    if (!error) {
        asio::read_until(socket, asio::dynamic_buffer(answer), '\0', error);
    }
    const double ms =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    // A request counts as a success only if there was no transport error and the answer contains
    // ResultCode 200. Anything else returns -1.
    return !error && answer.find("<ResultCode>200</ResultCode>") != std::string::npos ? ms : -1;
}

// Picks the sorted value at index p * (n - 1), truncated. With 100 values, p 0.99 gives index 98
// and p 0.5 gives index 49. An empty series gives 0.
double percentile(std::vector<double> values, double p) {
    std::sort(values.begin(), values.end());
    return values.empty() ? 0 : values[static_cast<size_t>(p * (values.size() - 1))];
}

std::string wine64() {
    // Uses the first of the two paths that exists. If neither does, the bare name "wine64" is
    // returned.
    for (const char* candidate : {"/usr/bin/wine64", "/usr/lib/wine/wine64"}) {
        if (fs::exists(candidate)) {
            return candidate;
        }
    }
    return "wine64";
}

std::string folderFor(const char* name, uint16_t port, uint16_t httpPort) {
    // mkdtemp replaces the XXXXXX in place, which is why the pattern is a writable string. The
    // returned folder ends with a separator so file names can simply be appended to it.
    std::string pattern = std::string("/tmp/doorlock-bench-") + name + "-XXXXXX";
    if (mkdtemp(pattern.data()) == nullptr) {
        return {};
    }
    const std::string folder = pattern + "/";
    std::ofstream(folder + "Option.ini", std::ios::binary)
        << "[SysOption]\r\nDoorlockPortNo=" << port << "\r\n[HttpOption]\r\nPort=" << httpPort
        << "\r\n";
    return folder;
}

// A desk token in `folder`'s Accounts.ini, made by the Debian doorlock-settings (both servers
// read the same file); empty when it failed.
std::string makeToken(const std::string& programFolder, const std::string& folder) {
    const std::string command = programFolder + "doorlock-settings --folder " + folder +
                                " token add bench --role desk 2>/dev/null";
    std::FILE* output = ::popen(command.c_str(), "r");
    if (output == nullptr) {
        return {};
    }
    std::array<char, 256> line{};
    std::string token;
    // Only the first line of the command's output is kept as the token.
    if (std::fgets(line.data(), static_cast<int>(line.size()), output) != nullptr) {
        token = line.data();
    }
    // A command that exits with a non-zero status gives no token, even if it printed a line.
    if (::pclose(output) != 0) {
        return {};
    }
    // Strips a trailing LF or CRLF so the token can go straight into a request header.
    while (!token.empty() && (token.back() == '\n' || token.back() == '\r')) {
        token.pop_back();
    }
    return token;
}

// The same stay as the XML IssueCard's, as a PMS posts it to the JSON API.
std::string cardBody(uint64_t n) {
    return "{\"building\":\"01\",\"floor\":\"02\",\"room\":\"03\",\"checkIn\":\"" +
           formatDateTime("yyyy-mm-dd", now()) + "T00:00:00\",\"checkOut\":\"" +
           formatDateTime("yyyy-mm-dd", now() + 2) +
           "T12:00:00\",\"copy\":false,\"guest\":\"Bench\",\"registerId\":\"H" + std::to_string(n) +
           "\"}";
}

// One POST of a card on a new connection: its milliseconds, or a negative value when no card
// was written.
double postOnce(uint16_t httpPort, const std::string& token, uint64_t n) {
    HttpExchange http(httpPort, 1, false);
    const std::string request =
        http.request("POST", "/api/v1/encoders/local/cards", token, cardBody(n));
    std::string answer;
    const auto start = std::chrono::steady_clock::now();
    const bool ok = http.exchange(0, request, answer);
    const double ms =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    // A post counts as written only if the answer starts with "201\n" and contains a "cardNo"
    // field. Anything else returns -1.
    return ok && answer.rfind("201\n", 0) == 0 && answer.find("\"cardNo\"") != std::string::npos
               ? ms
               : -1;
}

// Both servers' p50 and p99 of one kind of request and the ratio against the 2x target.
void printFigures(const char* what, const std::vector<double>& debianMs,
                  const std::vector<double>& windowsMs) {
    // The ratio is the Windows p50 over the Debian p50. A value of 2 or less meets the target.
    const double ratio = percentile(windowsMs, 0.5) / percentile(debianMs, 0.5);
    std::printf("    %-29s    p50          p99\n", what);
    std::printf("    Debian server                %8.3f ms  %8.3f ms\n", percentile(debianMs, 0.5),
                percentile(debianMs, 0.99));
    std::printf("    Windows server (Wine)        %8.3f ms  %8.3f ms   p50 %.2fx the Debian "
                "server's (target at most 2x: %s)\n",
                percentile(windowsMs, 0.5), percentile(windowsMs, 0.99), ratio,
                ratio <= 2 ? "met" : "NOT met");
}

} // namespace

bool RunWindowsServerBench(const std::string& programFolder, const std::string& windowsPrograms,
                           const std::string& winePrefix, int requests) {
    std::printf("\nThe interface server for Windows under Wine beside the Debian server "
                "(IssueCard over XML, then POST .../cards over HTTP, %d each, taking turns, a new "
                "connection each)\n",
                requests);
    // Without a Windows program folder, this part of the bench is reported as not measured and
    // still counts as a success.
    if (windowsPrograms.empty()) {
        std::printf("    not measured (no --windows-server)\n");
        return true;
    }
    // Four different ports: each acceptor is held open until all four are chosen (one closed
    // before the next is bound may well be handed out again).
    asio::io_context portIo;
    std::vector<std::unique_ptr<asio::ip::tcp::acceptor>> held;
    std::vector<uint16_t> ports;
    for (int i = 0; i < 4; ++i) {
        held.push_back(std::make_unique<asio::ip::tcp::acceptor>(
            portIo, asio::ip::tcp::endpoint{asio::ip::make_address("127.0.0.1"), 0}));
        ports.push_back(held.back()->local_endpoint().port());
    }
    // The four ports are all known before any acceptor is closed, so no two of them can be the
    // same.
    held.clear();
    const uint16_t debianPort = ports[0];
    const uint16_t windowsPort = ports[1];
    const uint16_t debianHttpPort = ports[2];
    const uint16_t windowsHttpPort = ports[3];
    const std::string debianFolder = folderFor("debian", debianPort, debianHttpPort);
    const std::string windowsFolder = folderFor("windows", windowsPort, windowsHttpPort);
    // Only the Debian folder gets the full set of program files. The Windows folder gets just
    // Client.mdb, because its program runs from `windowsPrograms`.
    bool ok = !debianFolder.empty() && !windowsFolder.empty() &&
              copyProgramFiles(programFolder, debianFolder);
    std::error_code error;
    fs::copy_file(windowsPrograms + "/Client.mdb", windowsFolder + "Client.mdb", error);
    ok = ok && !error;
    // Both folders get a simulated encoder set up by the Debian encoder-sim with zero latency.
    // Once ok is false, the rest of the steps are skipped.
    for (const std::string& folder : {debianFolder, windowsFolder}) {
        ok = ok &&
             std::system((programFolder + "encoder-sim --dir " + folder + " latency 0 >/dev/null")
                             .c_str()) == 0;
    }
    const std::string debianToken = ok ? makeToken(programFolder, debianFolder) : "";
    const std::string windowsToken = ok ? makeToken(programFolder, windowsFolder) : "";
    ok = ok && !debianToken.empty() && !windowsToken.empty();
    if (!ok) {
        std::fprintf(stderr, "the bench's folders could not be made\n");
        return false;
    }
    ::setenv("WINEPREFIX", winePrefix.c_str(), 1);
    ::setenv("WINEDEBUG", "-all", 1);
    ::setenv("WINEDLLOVERRIDES", "mscoree,mshtml=", 1);
    // The Wine variables set above are in the environment when both processes start.
    auto debian =
        std::make_unique<BenchProcess>(debianFolder + "QJR7Doorlock", std::vector<std::string>{});
    auto windows = std::make_unique<BenchProcess>(
        wine64(), std::vector<std::string>{windowsPrograms + "/QJR7Doorlock.exe", "run", "--folder",
                                           windowsFolder});
    // All four listeners must accept before any request is sent. If one does not, ok is false and
    // both request loops are skipped.
    ok = listening(debianPort) && listening(windowsPort) && listening(debianHttpPort) &&
         listening(windowsHttpPort);
    std::vector<double> debianMs;
    std::vector<double> windowsMs;
    // There are requests + 10 rounds, and in each round both servers get the same n, one after the
    // other. The first failure from either server ends the loop and the bench.
    for (int i = 0; ok && i < requests + 10; ++i) {
        const double d = issueOnce(debianPort, static_cast<uint64_t>(i));
        const double w = issueOnce(windowsPort, static_cast<uint64_t>(i));
        ok = d >= 0 && w >= 0;
        // Rounds 0 to 9 are timed but left out, so each series holds exactly `requests` values
        // when all rounds succeed.
        if (i >= 10) { // the first few warm both up
            debianMs.push_back(d);
            windowsMs.push_back(w);
        }
    }
    std::vector<double> debianHttpMs;
    std::vector<double> windowsHttpMs;
    // The HTTP rounds follow the same pattern as the XML rounds: same counts, same warm-up, same
    // stop on the first failure.
    for (int i = 0; ok && i < requests + 10; ++i) {
        const double d = postOnce(debianHttpPort, debianToken, static_cast<uint64_t>(i));
        const double w = postOnce(windowsHttpPort, windowsToken, static_cast<uint64_t>(i));
        ok = d >= 0 && w >= 0;
        if (i >= 10) {
            debianHttpMs.push_back(d);
            windowsHttpMs.push_back(w);
        }
    }
    long idleKiB = 0;
    long busyKiB = 0;
    if (ok) {
        // The one-second pauses give the process time to settle before each memory reading.
        std::this_thread::sleep_for(std::chrono::seconds(1));
        idleKiB = windows->residentKiB();
        asio::io_context io;
        std::vector<std::unique_ptr<asio::ip::tcp::socket>> open;
        for (int i = 0; i < 100; ++i) {
            auto socket = std::make_unique<asio::ip::tcp::socket>(io);
            // Connect errors are not checked here. These sockets only have to be open while the
            // second reading is taken.
            socket->connect({asio::ip::make_address("127.0.0.1"), windowsPort}, error);
            open.push_back(std::move(socket));
        }
        std::this_thread::sleep_for(std::chrono::seconds(1));
        busyKiB = windows->residentKiB();
    }
    // Both processes are stopped and both folders removed before the figures are printed. Errors
    // from the removal are ignored.
    windows.reset();
    debian.reset();
    fs::remove_all(debianFolder, error);
    fs::remove_all(windowsFolder, error);
    if (!ok) {
        std::printf("    FAILED: a server did not start or did not issue a card (XML or HTTP)\n");
        return false;
    }
    printFigures("IssueCard over XML", debianMs, windowsMs);
    printFigures("POST .../cards over HTTP", debianHttpMs, windowsHttpMs);
    std::printf("    Windows server's memory: %ld KiB idle, %ld KiB with 100 connections open\n",
                idleKiB, busyKiB);
    return true;
}
