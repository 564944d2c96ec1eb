// The HTTP listener of the real server under load from many clients at once: sign-ins posted as
// fast as they are answered, a thousand connections that send nothing. Run alone (RUN_SERIAL):
// they load the machine, and their figures hold only for a machine not busy with other tests.

#include "DatabaseRows.h"
#include "HttpE2ESupport.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <fstream>
#include <iostream>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

using Response = HttpClient::Response;

Response signIn(HttpClient& client, const std::string& name, const std::string& password) {
    return client.request("POST", "/api/v1/session", {{"Content-Type", "application/json"}},
                          R"({"name":")" + name + R"(","password":")" + password + R"("})");
}

// Resident memory of a process, in bytes, from /proc.
long residentBytes(pid_t pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(status, line);) {
        if (line.rfind("VmRSS:", 0) == 0) {
            return std::stol(line.substr(6)) * 1024;
        }
    }
    return 0;
}

// Clients that post sign-ins as fast as they are answered, each from an address of its own:
// half with the right password (every one a password check), half with a new unknown name each
// time. The server's memory stays within 200 MiB of what it was, the PMS's ReadCard stays
// quick, and every refusal is a journal entry.
TEST(HttpLoad, boundsThePasswordChecksUnderThirtyTwoClients) {
#ifdef DOORLOCK_SANITIZED_BUILD
    GTEST_SKIP() << "a figure of the uninstrumented server: measured in the development build";
#endif
    HttpServer server;
    server.start();
    {
        HttpClient warm = server.client();
        server.signIn(warm);
    }
    ASSERT_EQ(server.process().exchange(R"(<DoorRequest type="ReadCard"/>)").kind,
              PmsClient::Reply::Message);
    // A second server beside it that nobody signs in to: its ReadCard waits are what this
    // machine gives at the same moment (the disk's syncs are shared with whatever else runs).
    ServerProcess control;
    control.setOption("SysOption", "KeyJournal", "1");
    control.start();
    // ReadCard's waits over XML on `target`, in milliseconds, for `time`; their 99th percentile.
    const auto readCardP99 = [](const ServerProcess& target, std::chrono::seconds time,
                                std::vector<double>& waits) {
        const auto until = std::chrono::steady_clock::now() + time;
        while (std::chrono::steady_clock::now() < until) {
            const auto sent = std::chrono::steady_clock::now();
            const auto reply = target.exchange(R"(<DoorRequest type="ReadCard"/>)");
            waits.push_back(
                std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - sent)
                    .count());
            EXPECT_EQ(reply.kind, PmsClient::Reply::Message);
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        std::sort(waits.begin(), waits.end());
        return waits.empty() ? 0.0 : waits[std::min(waits.size() - 1, waits.size() * 99 / 100)];
    };
    const pid_t pid = server.process().pid();
    const long before = residentBytes(pid);

    std::atomic<bool> stop{false};
    std::mutex countMutex;
    std::map<int, int> statuses; // answers by status
    int failures = 0;
    std::vector<std::thread> clients;
    for (int i = 0; i < 32; ++i) {
        clients.emplace_back([&, i] {
            HttpClient::Options options;
            options.source = "127.0.0." + std::to_string(10 + i);
            HttpClient client = server.client(options);
            for (int n = 0; !stop; ++n) {
                int status = 0;
                try {
                    const Response answer =
                        i % 2 == 0
                            ? signIn(client, HttpServer::DeskName, HttpServer::DeskPassword)
                            : signIn(client, "ghost" + std::to_string(i) + "-" + std::to_string(n),
                                     "wrong password");
                    // A refusal says when to try again.
                    const bool told = answer.header("Retry-After") == "1";
                    status = answer.status == 503 && !told ? -1 : answer.status;
                } catch (const std::runtime_error&) {
                }
                std::lock_guard lock(countMutex);
                status == 0 ? ++failures : ++statuses[status];
            }
        });
    }
    long peak = before;
    std::thread sampler([&] {
        while (!stop) {
            peak = std::max(peak, residentBytes(pid));
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    });
    std::vector<double> waits;
    std::vector<double> quiet;
    double quietP99 = 0;
    std::thread beside([&] { quietP99 = readCardP99(control, std::chrono::seconds(10), quiet); });
    const double p99 = readCardP99(server.process(), std::chrono::seconds(10), waits);
    beside.join();
    stop = true;
    for (std::thread& client : clients) {
        client.join();
    }
    sampler.join();

    EXPECT_LE(peak - before, 200L * 1024 * 1024)
        << "from " << before / 1024 / 1024 << " MiB to " << peak / 1024 / 1024 << " MiB";
    // Under 50 ms more than the p99 of the server beside it without sign-ins.
    EXPECT_LT(p99, 50.0 + quietP99)
        << waits.size() << " ReadCards, p99 " << p99 << " ms (" << quietP99
        << " ms beside it without sign-ins), longest " << waits.back()
        << " ms; answers 200: " << statuses[200] << ", 401: " << statuses[401]
        << ", 429: " << statuses[429] << ", 503: " << statuses[503];
    std::cout << "memory " << before / 1024 / 1024 << " -> " << peak / 1024 / 1024
              << " MiB; ReadCard p99 " << p99 << " ms (" << quietP99
              << " ms beside it); answers 200: " << statuses[200] << ", 401: " << statuses[401]
              << ", 503: " << statuses[503] << "\n";
    EXPECT_EQ(failures, 0);
    EXPECT_EQ(statuses[-1], 0); // a 503 without Retry-After
    EXPECT_GT(statuses[200], 0);

    EXPECT_EQ(server.process().stop(), 0);
    const auto rows = databaseRows(server.process().file("KeyJournal.db"),
                                   "SELECT Code, COUNT(*) FROM KeyJournal WHERE Operation = "
                                   "'signin' GROUP BY Code");
    std::map<int, int> journalled;
    for (const auto& row : rows) {
        journalled[std::stoi(row[0])] = std::stoi(row[1]);
    }
    for (const int status : {200, 401, 429, 503}) {
        // The warm-up's sign-in is one more.
        EXPECT_EQ(journalled[status], statuses[status] + (status == 200)) << status;
    }
}

TEST(HttpLoad, keepsTheConsoleForOtherHostsWhileOneHoldsAThousandSilentConnections) {
    HttpServer server; // the defaults: MaxConnections=1000, no idle timeout for the XML listener
    server.start();
    std::vector<int> silent;
    // From ports below the system's ephemeral range, so that a thousand held ports do not take
    // one that a server started at the same moment was told is free.
    uint16_t localPort = 20000;
    for (int i = 0; i < 1000; ++i) {
        const int socket = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in local{};
        local.sin_family = AF_INET;
        local.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        do {
            local.sin_port = htons(localPort++);
        } while (::bind(socket, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0 &&
                 localPort < 32000);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(server.port());
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ASSERT_EQ(::connect(socket, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
        silent.push_back(socket);
    }
    // The host's first 32 are kept; every one after them is closed at once.
    const auto stillOpen = [&silent] {
        int open = 0;
        for (const int socket : silent) {
            char byte = 0;
            const ssize_t n = ::recv(socket, &byte, 1, MSG_DONTWAIT | MSG_PEEK);
            open += n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK);
        }
        return open;
    };
    int open = stillOpen();
    for (int attempt = 0; attempt < 100 && open > 32; ++attempt) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        open = stillOpen();
    }
    EXPECT_EQ(open, 32);
    server.process().waitForLog("连接数已满");

    HttpClient::Options fromSecond;
    fromSecond.source = "127.0.0.2";
    HttpClient other = server.client(fromSecond);
    EXPECT_EQ(other.get("/").status, 200);
    EXPECT_EQ(other.get("/healthz").status, 200);
    for (const int socket : silent) {
        ::close(socket);
    }
}

} // namespace
