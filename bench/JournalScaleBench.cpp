/*
 * Builds a large key journal and measures two things on it with one server copy in `work`. A first
 * start with 50 IssueCard requests gives the journal entries the server wrote itself. growJournal
 * then fills the file while no server runs. The second start times a CSV export over HTTP with an
 * audit token, while a sampler thread tracks the server's resident memory. Old entries are then
 * added and the server restarted on new ports. Four clients issue cards until the database holds
 * no entries past the cutoff, then for a quiet run of about the same length, so their latencies
 * can be set side by side.
 */
#include "JournalScaleBench.h"

#include "BenchProcess.h"
#include "LargeJournal.h"
#include "ProgramCopy.h"

#include <algorithm>
#include <arpa/inet.h>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <netinet/in.h>
#include <sqlite3.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// Milliseconds in a day, the unit of the journal's UtcMs column.
constexpr int64_t Day = 86400000;
constexpr double MiB = 1024.0 * 1024.0;

// Binding to port 0 lets the kernel choose an unused loopback port, read back with getsockname.
// The socket is closed again so that the server can bind the port.
uint16_t freePort() {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    ::close(fd);
    return ntohs(address.sin_port);
}

// Wall-clock milliseconds since the epoch, the same scale as UtcMs in oldEntries' query.
int64_t nowUtcMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// Rewritten before each start. It carries both ports, turns the journal on and keeps entries for
// `keepDays` days.
void writeOptions(const std::string& folder, uint16_t xmlPort, uint16_t httpPort, int keepDays) {
    std::ofstream ini(folder + "Option.ini", std::ios::binary);
    ini << "[SysOption]\r\nDoorlockPortNo=" << xmlPort << "\r\nWriteLog=1\r\nKeyJournal=1\r\n"
        << "KeyJournalDays=" << keepDays << "\r\n[HttpOption]\r\nPort=" << httpPort << "\r\n";
}

// Up to 1200 tries, 50 ms apart (about 60 s), before the start counts as failed.
bool waitUntilServing(uint16_t port) {
    std::string answer;
    for (int i = 0; i < 1200; ++i) {
        if (LoadGenerator::exchange(port, "<Request type=\"ReadCard\"/>", answer)) {
            return true;
        }
        std::this_thread::sleep_for(50ms);
    }
    return false;
}

// Adds a token named bench-audit with the audit role and takes the first line the tool prints,
// stripped of CR and LF, as the token. It returns empty when the tool cannot be run or prints
// nothing; the caller treats that as fatal.
std::string auditToken(const std::string& folder) {
    const std::string command = folder + "doorlock-settings --folder " + folder +
                                " token add bench-audit --role audit 2>/dev/null";
    std::FILE* output = ::popen(command.c_str(), "r");
    if (output == nullptr) {
        return {};
    }
    std::array<char, 256> line{};
    std::string token;
    if (std::fgets(line.data(), static_cast<int>(line.size()), output) != nullptr) {
        token = line.data();
    }
    ::pclose(output);
    while (!token.empty() && (token.back() == '\n' || token.back() == '\r')) {
        token.pop_back();
    }
    return token;
}

// Counts entries older than `beforeUtcMs`; -1 when the file cannot be read, which never equals 0,
// so a caller waiting for 0 keeps waiting.
int64_t oldEntries(const std::string& file, int64_t beforeUtcMs) {
    sqlite3* db = nullptr;
    int64_t count = -1;
    if (sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
        // The server writes this database while the count runs, so a locked database is waited on
        // for up to a second instead of failing at once.
        sqlite3_busy_timeout(db, 1000);
        sqlite3_stmt* statement = nullptr;
        if (sqlite3_prepare_v2(db, "SELECT count(*) FROM KeyJournal WHERE UtcMs < ?", -1,
                               &statement, nullptr) == SQLITE_OK) {
            sqlite3_bind_int64(statement, 1, beforeUtcMs);
            if (sqlite3_step(statement) == SQLITE_ROW) {
                count = sqlite3_column_int64(statement, 0);
            }
        }
        sqlite3_finalize(statement);
    }
    sqlite3_close(db);
    return count;
}

// firstByteMs stays -1 until something arrives. seconds runs from the send to the connection's
// end. bytes counts the response head as well as the CSV, since the socket is read raw.
struct Export {
    double firstByteMs = -1;
    double seconds = 0;
    int64_t bytes = 0;
};

// The whole CSV read from a raw socket (the connection closed after it).
Export fetchCsv(uint16_t port, const std::string& token) {
    // On a failed connect the result comes back with 0 bytes and firstByteMs -1.
    Export result;
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        ::close(fd);
        return result;
    }
    const std::string request = "GET /api/v1/journal HTTP/1.1\r\nHost: 127.0.0.1\r\n"
                                "Accept: text/csv\r\nAuthorization: Bearer " +
                                token + "\r\nConnection: close\r\n\r\n";
    ::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
    // Timing starts after the send, so connecting is not counted.
    const auto sent = std::chrono::steady_clock::now();
    std::vector<char> buffer(1 << 16);
    for (;;) {
        const ssize_t got = ::recv(fd, buffer.data(), buffer.size(), 0);
        // The server closing the connection ends the export; a receive error ends the read the
        // same way.
        if (got <= 0) {
            break;
        }
        if (result.bytes == 0) {
            result.firstByteMs =
                std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - sent)
                    .count();
        }
        result.bytes += got;
    }
    result.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - sent).count();
    ::close(fd);
    return result;
}

} // namespace

bool runJournalScaleBench(const std::string& programFolder, const std::string& work,
                          const LoadGenerator::MakeRequest& makeRequest,
                          const LoadGenerator::CheckAnswer& checkAnswer) {
    fs::create_directories(work);
    // Only the named files are copied into `work`, which then holds the server, the journal and
    // the tools together.
    if (!copyProgramFiles(programFolder, work,
                          {"QJR7Doorlock", "libQJLOCKSDK_R7.so", "encoder-sim", "Client.mdb",
                           "doorlock-settings"})) {
        return false;
    }
    if (std::system((work + "encoder-sim --dir " + work + " latency 0 >/dev/null").c_str()) != 0) {
        std::fprintf(stderr, "encoder-sim could not prepare the simulated encoder\n");
        return false;
    }
    const std::string journal = work + "KeyJournal.db";
    // The token is made before any server starts; doorlock-settings works on the folder directly.
    const std::string token = auditToken(work);
    if (token.empty()) {
        std::fprintf(stderr, "doorlock-settings could not make a token\n");
        return false;
    }
    uint16_t xmlPort = freePort();
    uint16_t httpPort = freePort();
    writeOptions(work, xmlPort, httpPort, 30);
    {
        BenchProcess server(work + "QJR7Doorlock", {});
        if (!waitUntilServing(xmlPort)) {
            std::fprintf(stderr, "the server for the journal's scale did not answer\n");
            return false;
        }
        std::string answer;
        // 50 IssueCard requests as client 0, n from 0 to 49, with answers ignored; they leave
        // entries in the journal written by the server itself.
        for (int i = 0; i < 50; ++i) {
            LoadGenerator::exchange(xmlPort, makeRequest(0, static_cast<uint64_t>(i)), answer);
        }
        // Stopped before growJournal, so the file is not written by a running server at the same
        // time.
        server.stop(30);
    }
    growJournal(journal, 1000000, 0, nowUtcMs());

    std::printf("\n(i) the key journal's CSV export, 1,000,000 entries, over HTTP (target: first "
                "byte within 1 s, server memory +20 MiB at most)\n");
    {
        BenchProcess server(work + "QJR7Doorlock", {});
        if (!waitUntilServing(xmlPort)) {
            std::fprintf(stderr, "the server for the journal's scale did not answer\n");
            return false;
        }
        // One untimed export first, so that the measured one is not the first.
        fetchCsv(httpPort, token); // the threads and caches warmed once
        // A pause so memory settles before the baseline reading.
        std::this_thread::sleep_for(500ms);
        const double before = static_cast<double>(server.residentKiB()) * 1024;
        std::atomic<bool> done{false};
        // Starts at the current reading. Only the sampler stores into it, so its separate load and
        // store lose nothing. Rises shorter than the 10 ms polling can be missed.
        std::atomic<long> highest{server.residentKiB()};
        std::thread sampler([&] {
            while (!done) {
                highest = std::max(highest.load(), server.residentKiB());
                std::this_thread::sleep_for(10ms);
            }
        });
        const Export csv = fetchCsv(httpPort, token);
        // Set only after the export has returned; the join makes the last sample visible before
        // `highest` is read.
        done = true;
        sampler.join();
        // A second pause so memory released after the export shows in the "after" figure.
        std::this_thread::sleep_for(500ms);
        const double after = static_cast<double>(server.residentKiB()) * 1024;
        // Figures in MiB relative to the baseline: for example 50 MiB before and a 62 MiB peak
        // print +12.0 MiB at peak.
        std::printf("    first byte %.1f ms, %.1f MiB in %.2f s; server memory +%.1f MiB at peak, "
                    "%+.1f MiB after\n",
                    csv.firstByteMs, static_cast<double>(csv.bytes) / MiB, csv.seconds,
                    (static_cast<double>(highest.load()) * 1024 - before) / MiB,
                    (after - before) / MiB);
        server.stop(30);
    }

    // 300,000 entries 31 days old: the next start removes them while the cards go on.
    growJournal(journal, 1000000, 300000, nowUtcMs() - 31 * Day);
    // New ports are chosen for this start and written to Option.ini.
    xmlPort = freePort();
    httpPort = freePort();
    writeOptions(work, xmlPort, httpPort, 30);
    std::printf("\n(j) removal of 300,000 entries past KeyJournalDays at start, 4 clients sending "
                "IssueCard meanwhile (target: no card waits more than 100 ms for the journal)\n");
    BenchProcess server(work + "QJR7Doorlock", {});
    // Taken right after the start, so the removal time printed below includes the server's
    // start-up.
    const auto started = std::chrono::steady_clock::now();
    if (!waitUntilServing(xmlPort)) {
        std::fprintf(stderr, "the server for the journal's scale did not answer\n");
        return false;
    }
    // Thirty days back, matching KeyJournalDays=30: the entries written 31 days old fall before it
    // and the recent ones after it.
    const int64_t cutoff = nowUtcMs() - 30 * Day;
    // 4 clients sending IssueCard until `stop` returns true: the answers' times, and the count.
    struct Load {
        double p99Ms = 0;
        double longestMs = 0;
        uint64_t cards = 0;
        uint64_t failures = 0;
    };
    // Each of 4 threads keeps every request time, passed or failed, in its own vector, so no lock
    // is needed. The failure count is a shared atomic. The p99 index is size × 99 / 100, clamped
    // to the last element: 1000 times gives index 990, and one time gives index 0.
    const auto load = [&](const std::function<bool()>& stop) {
        std::atomic<bool> over{false};
        std::atomic<uint64_t> failures{0};
        std::vector<std::vector<double>> times(4);
        std::vector<std::thread> clients;
        for (int c = 0; c < 4; ++c) {
            clients.emplace_back([&, c] {
                // `over` is read before each request, so a thread ends after finishing the request
                // it has in flight.
                for (uint64_t n = 0; !over; ++n) {
                    std::string answer;
                    const auto before = std::chrono::steady_clock::now();
                    const bool ok = LoadGenerator::exchange(xmlPort, makeRequest(c, n), answer) &&
                                    checkAnswer(answer);
                    times[static_cast<std::size_t>(c)].push_back(
                        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() -
                                                                  before)
                            .count());
                    failures += ok ? 0 : 1;
                }
            });
        }
        // stop is polled every 100 ms, so the end of the load lags the condition by up to that
        // plus the time stop itself takes.
        while (!stop()) {
            std::this_thread::sleep_for(100ms);
        }
        over = true;
        for (std::thread& client : clients) {
            client.join();
        }
        std::vector<double> all;
        for (const auto& client : times) {
            all.insert(all.end(), client.begin(), client.end());
        }
        Load result;
        if (!all.empty()) {
            std::sort(all.begin(), all.end());
            result.p99Ms = all[std::min(all.size() - 1, all.size() * 99 / 100)];
            result.longestMs = all.back();
        }
        result.cards = all.size() - failures.load();
        result.failures = failures.load();
        return result;
    };
    // Loads until no entry older than the cutoff remains; a -1 from an unreadable file keeps the
    // load going.
    const Load during = load([&] { return oldEntries(journal, cutoff) == 0; });
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    std::error_code missing;
    const double walMiB = static_cast<double>(fs::file_size(journal + "-wal", missing)) / MiB;
    // The same load as long again without a removal: what the longest answer is anyway.
    const auto quietEnd =
        std::chrono::steady_clock::now() + std::min<std::chrono::steady_clock::duration>(
                                               std::chrono::steady_clock::now() - started, 10s);
    // The quiet run lasts as long as the removal run took from the start, capped at 10 s. Removal
    // seen after 4.2 s gives about 4.2 s more; after 25 s, 10 s.
    const Load quiet = load([&] { return std::chrono::steady_clock::now() >= quietEnd; });
    std::printf("    removed within %.1f s of the start; %llu cards meanwhile (%llu failed), p99 "
                "%.1f ms, the longest %.1f ms; with no removal p99 %.1f ms, the longest %.1f ms; "
                "write-ahead log afterwards %.1f MiB\n",
                seconds, static_cast<unsigned long long>(during.cards),
                static_cast<unsigned long long>(during.failures), during.p99Ms, during.longestMs,
                quiet.p99Ms, quiet.longestMs, walMiB);
    server.stop(30);
    return true;
}
