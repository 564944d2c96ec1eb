// A large hotel's key journal over the real server's HTTP listener: 1,000,000 entries (the first
// ones made by card operations over HTTP, copied inside the file for the rest), exported as CSV
// over a raw socket. The export is streamed: its first byte comes at once, the server's memory
// grows by a few MiB, not by the export's size, and comes back afterwards.

#include "HttpE2ESupport.h"
#include "LargeJournal.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <atomic>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

using namespace std::chrono_literals;

namespace {

constexpr int64_t MiB = 1024 * 1024;

// The server's resident memory and its peak so far, in bytes.
struct Memory {
    int64_t resident = 0;
    int64_t peak = 0;
};

Memory memoryOf(pid_t pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    Memory memory;
    for (std::string line; std::getline(status, line);) {
        const auto kib = [&](const char* name) {
            return line.rfind(name, 0) == 0 ? std::stoll(line.substr(std::strlen(name))) * 1024
                                            : -1;
        };
        if (const int64_t value = kib("VmRSS:"); value >= 0) {
            memory.resident = value;
        }
        if (const int64_t value = kib("VmHWM:"); value >= 0) {
            memory.peak = value;
        }
    }
    return memory;
}

int64_t nowUtcMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// One GET read from a raw socket: the head, then the chunked body decoded as it arrives,
// keeping only its line count and its first line.
struct Export {
    std::string head;
    std::chrono::milliseconds firstByte{0};
    int64_t bytes = 0;
    int64_t lines = 0;
    std::string firstLines;
    bool complete = false; // the last chunk came
};

Export fetchExport(uint16_t port, const std::string& request) {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        ::close(fd);
        throw std::runtime_error("cannot connect");
    }
    ::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
    const auto sent = std::chrono::steady_clock::now();
    Export result;
    std::string buffer;
    bool inHead = true;
    char chunk[65536];
    // Decoding state: bytes left in the current chunk.
    int64_t left = -1;
    for (;;) {
        const ssize_t got = ::recv(fd, chunk, sizeof chunk, 0);
        if (got <= 0) {
            break;
        }
        if (result.bytes == 0) {
            result.firstByte = std::chrono::duration_cast<std::chrono::milliseconds>(
                std::chrono::steady_clock::now() - sent);
        }
        result.bytes += got;
        buffer.append(chunk, static_cast<std::size_t>(got));
        if (inHead) {
            const std::size_t end = buffer.find("\r\n\r\n");
            if (end == std::string::npos) {
                continue;
            }
            result.head = buffer.substr(0, end + 2);
            buffer.erase(0, end + 4);
            inHead = false;
        }
        std::size_t at = 0;
        for (;;) {
            if (left < 0) {
                const std::size_t line = buffer.find("\r\n", at);
                if (line == std::string::npos) {
                    break;
                }
                left = std::stoll(buffer.substr(at, line - at), nullptr, 16);
                at = line + 2;
                if (left == 0) {
                    result.complete = buffer.compare(at, 2, "\r\n") == 0;
                    ::close(fd);
                    return result;
                }
            }
            const std::size_t take =
                std::min<std::size_t>(static_cast<std::size_t>(left), buffer.size() - at);
            const std::string_view data(buffer.data() + at, take);
            for (const char c : data) {
                result.lines += c == '\n' ? 1 : 0;
            }
            if (result.firstLines.size() < 4096) {
                result.firstLines.append(data.substr(0, 4096));
            }
            at += take;
            left -= static_cast<int64_t>(take);
            if (left > 0 || buffer.size() - at < 2) {
                break;
            }
            at += 2; // the chunk's CRLF
            left = -1;
        }
        buffer.erase(0, at);
    }
    ::close(fd);
    return result;
}

// A raw request whose whole answer, up to the server's close, is returned; `keep` bytes at most
// are read before the client closes the connection itself (0: all of it).
std::string rawExchange(uint16_t port, const std::string& request, std::size_t keep = 0) {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        ::close(fd);
        throw std::runtime_error("cannot connect");
    }
    ::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
    std::string answer;
    char chunk[65536];
    for (ssize_t got; (got = ::recv(fd, chunk, sizeof chunk, 0)) > 0;) {
        answer.append(chunk, static_cast<std::size_t>(got));
        if (keep != 0 && answer.size() >= keep) {
            break;
        }
    }
    ::close(fd);
    return answer;
}

// doorlock-journal --csv on a folder, its output thrown away: its exit code and its peak memory.
std::pair<int, int64_t> journalToolCsv(const std::string& folder) {
    const std::string tool = std::string(DOORLOCK_PROGRAM_FOLDER) + "doorlock-journal";
    const pid_t child = ::fork();
    if (child == 0) {
        const int null = ::open("/dev/null", O_WRONLY);
        ::dup2(null, 1);
        ::execl(tool.c_str(), tool.c_str(), "--folder", folder.c_str(), "--csv",
                static_cast<char*>(nullptr));
        ::_exit(127);
    }
    int status = 0;
    rusage usage{};
    ::wait4(child, &status, 0, &usage);
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, int64_t{usage.ru_maxrss} * 1024};
}

} // namespace

TEST(JournalExportE2E, millionEntryCsvIsStreamedWithinTheMemoryFigure) {
#ifdef DOORLOCK_SANITIZED_BUILD
    GTEST_SKIP() << "a figure of the uninstrumented server: measured in the development build";
#endif
    HttpServer server;
    server.start();
    {
        HttpClient desk = server.client();
        const HttpClient::Headers headers = {{"Cookie", server.signIn(desk)},
                                             {"Origin", "http://" + desk.hostHeader()},
                                             {"Content-Type", "application/json"}};
        for (int i = 0; i < 20; ++i) {
            const auto answer = desk.request(
                "POST", "/api/v1/encoders/local/cards", headers,
                R"({"building":"00","floor":"03","room":"0)" + std::to_string(i % 10) +
                    R"(","checkIn":"2026-12-16T14:00:00","checkOut":"2026-12-18T12:00:00"})");
            ASSERT_EQ(answer.status, 201) << answer.body;
        }
    }
    ASSERT_EQ(server.process().stop(), 0);
    growJournal(server.process().file("KeyJournal.db"), 1000000, 0, nowUtcMs());
    // The log holds the first start's line already: the second one says the listener is back.
    server.process().start();
    server.process().waitForLog("HTTP服务已启动：端口" + std::to_string(server.port()), 2);

    const std::string request = "GET /api/v1/journal HTTP/1.1\r\nHost: 127.0.0.1\r\n"
                                "Accept: text/csv\r\nAuthorization: Bearer " +
                                server.token() + "\r\nConnection: close\r\n\r\n";
    // A first small export warms the server's threads and caches.
    fetchExport(server.port(), "GET /api/v1/journal?room=000300 HTTP/1.1\r\nHost: 127.0.0.1\r\n"
                               "Accept: text/csv\r\nAuthorization: Bearer " +
                                   server.token() + "\r\nConnection: close\r\n\r\n");
    const pid_t pid = server.process().pid();
    const Memory before = memoryOf(pid);
    std::atomic<bool> done{false};
    std::atomic<int64_t> highest{before.resident};
    std::thread sampler([&] {
        while (!done) {
            highest = std::max(highest.load(), memoryOf(pid).resident);
            std::this_thread::sleep_for(20ms);
        }
    });
    const Export csv = fetchExport(server.port(), request);
    done = true;
    sampler.join();

    EXPECT_NE(csv.head.find(" 200 "), std::string::npos) << csv.head;
    EXPECT_NE(csv.head.find("Transfer-Encoding: chunked\r\n"), std::string::npos) << csv.head;
    EXPECT_EQ(csv.head.find("Content-Length"), std::string::npos) << csv.head;
    EXPECT_TRUE(csv.complete);
    EXPECT_EQ(csv.lines, 1000001); // the header and every entry
    EXPECT_EQ(csv.firstLines.rfind("\xEF\xBB\xBFTime,Channel,Who,", 0), 0u);
    EXPECT_LT(csv.firstByte, 1000ms);
    const int64_t grown = std::max(highest.load(), memoryOf(pid).peak) - before.resident;
    EXPECT_LT(grown, 20 * MiB) << "grew " << grown / MiB << " MiB for " << csv.bytes / MiB
                               << " MiB of CSV";
    // The memory comes back once the export is over.
    std::this_thread::sleep_for(200ms);
    EXPECT_LT(memoryOf(pid).resident - before.resident, 8 * MiB);

    // A client that goes away in the middle of the export costs the server nothing more: it
    // serves on.
    const std::string cut = rawExchange(server.port(), request, 256 * 1024);
    EXPECT_NE(cut.find(" 200 "), std::string::npos);
    HttpClient after = server.client();
    EXPECT_EQ(after.get("/healthz").status, 200);

    // doorlock-journal writes the same export as it reads it: its whole memory stays small.
    const auto [exitCode, peak] = journalToolCsv(server.process().folder());
    EXPECT_EQ(exitCode, 0);
    EXPECT_LT(peak, 32 * MiB) << "doorlock-journal --csv peaked at " << peak / MiB << " MiB";
}

// The streamed export to an HTTP/1.0 client, which knows no chunks: no length, the body ended by
// the close; a kept-alive HTTP/1.1 connection serves on after the last chunk.
TEST(JournalExportE2E, streamedExportIsFramedForEachKindOfRequest) {
    HttpServer server;
    server.start();
    const std::string auth = "Accept: text/csv\r\nAuthorization: Bearer " + server.token() + "\r\n";
    const std::string old = rawExchange(
        server.port(), "GET /api/v1/journal HTTP/1.0\r\nHost: 127.0.0.1\r\n" + auth + "\r\n");
    const std::size_t end = old.find("\r\n\r\n");
    ASSERT_NE(end, std::string::npos) << old;
    const std::string head = old.substr(0, end + 2);
    EXPECT_EQ(head.rfind("HTTP/1.1 200 ", 0), 0u) << head;
    EXPECT_EQ(head.find("Transfer-Encoding"), std::string::npos) << head;
    EXPECT_EQ(head.find("Content-Length"), std::string::npos) << head;
    EXPECT_NE(head.find("Connection: close\r\n"), std::string::npos) << head;
    // The body is the CSV itself, from its first byte.
    EXPECT_EQ(old.substr(end + 4).rfind("\xEF\xBB\xBFTime,Channel,Who,", 0), 0u) << old;

    // Two requests on one connection: the export, then the status, both answered in order.
    const std::string both = rawExchange(
        server.port(),
        "GET /api/v1/journal HTTP/1.1\r\nHost: 127.0.0.1\r\n" + auth +
            "\r\nGET /healthz HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n");
    const std::size_t last = both.find("\r\n0\r\n\r\n");
    ASSERT_NE(last, std::string::npos) << both;
    EXPECT_EQ(both.find("HTTP/1.1 200 ", last), last + 7) << both;
}
