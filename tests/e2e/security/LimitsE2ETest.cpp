// The listener's limits against the real server: the connection limit, the idle timeout and a
// burst of connections made at once.

#include "PmsClient.h"
#include "ServerProcess.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <sys/resource.h>
#include <thread>
#include <vector>

using namespace std::chrono_literals;

namespace {

const char* const ReadCardRequest = "<DoorRequest type=\"ReadCard\"></DoorRequest>";

bool isDoorResponse(const PmsClient::Reply& reply) {
    return reply.kind == PmsClient::Reply::Message && reply.text.rfind("<DoorResponse>", 0) == 0;
}

// The "Max open files" line of a process: its soft and its hard limit as written there.
std::pair<std::string, std::string> openFileLimits(pid_t pid) {
    std::ifstream limits("/proc/" + std::to_string(pid) + "/limits");
    std::string line;
    while (std::getline(limits, line)) {
        if (line.rfind("Max open files", 0) == 0) {
            std::istringstream fields(line.substr(14));
            std::string soft, hard;
            fields >> soft >> hard;
            return {soft, hard};
        }
    }
    return {};
}

TEST(Limits, theServerRaisesItsOpenFileLimitToTheHardLimit) {
    rlimit own{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &own), 0);
    if (own.rlim_max <= 1024) {
        GTEST_SKIP() << "the hard limit leaves nothing to raise";
    }
    // The server inherits a low soft limit, as from a login shell.
    rlimit low = own;
    low.rlim_cur = 1024;
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &low), 0);
    ServerProcess server;
    server.start();
    ::setrlimit(RLIMIT_NOFILE, &own);
    const auto [soft, hard] = openFileLimits(server.pid());
    EXPECT_EQ(soft, hard);
    EXPECT_EQ(hard, own.rlim_max == RLIM_INFINITY ? "unlimited" : std::to_string(own.rlim_max));
    EXPECT_EQ(server.stop(), 0);
}

TEST(Limits, connectionsBeyondTheLimitAreClosedAndServingGoesOn) {
    ServerProcess server;
    server.setOption("SysOption", "MaxConnections", "50");
    server.start();
    // The start-up probe's connection has surely ended once a request after it is complete. That
    // request's own connection gives its slot back just after the server closed it, a moment
    // after its answer: a loaded machine once let the test count it as one of the fifty.
    ASSERT_TRUE(isDoorResponse(server.exchange(ReadCardRequest)));
    server.waitForLog("完成一次操作");
    std::this_thread::sleep_for(500ms);

    std::vector<std::unique_ptr<PmsClient>> idle;
    for (int i = 0; i < 80; ++i) {
        idle.push_back(std::make_unique<PmsClient>(server.port()));
    }
    for (std::size_t i = 50; i < idle.size(); ++i) {
        EXPECT_EQ(idle[i]->read(20s).kind, PmsClient::Reply::Closed) << "connection " << i + 1;
    }
    for (std::size_t i = 0; i < 50; ++i) {
        EXPECT_EQ(idle[i]->read(10ms).kind, PmsClient::Reply::Timeout) << "connection " << i + 1;
    }
    const std::vector<std::string> entries = server.waitForLog("连接数已满");
    EXPECT_EQ(std::count(entries.begin(), entries.end(), "连接数已满"), 1);

    // Once the idle ones are gone, a new connection is served again (their threads end soon
    // after the close, not at once).
    idle.clear();
    bool answered = false;
    for (int attempt = 0; attempt < 300 && !answered; ++attempt) {
        answered = isDoorResponse(server.exchange(ReadCardRequest));
        if (!answered) {
            std::this_thread::sleep_for(100ms);
        }
    }
    EXPECT_TRUE(answered);
    EXPECT_EQ(server.stop(), 0);
}

TEST(Limits, theIdleTimeoutClosesAWaitingConnectionButNotOneBeingServed) {
    ServerProcess server;
    server.setOption("SysOption", "IdleTimeoutSeconds", "1");
    server.start();
    // Handling takes longer than the timeout: that is not idleness.
    server.encoderSimOk({"latency", "2500"});

    PmsClient idle(server.port());
    PmsClient unfinished(server.port());
    unfinished.send("<DoorRequest type=\"Rea"); // never completed
    PmsClient busy(server.port());
    busy.send(std::string(ReadCardRequest) + '\0');

    const auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(idle.read(20s).kind, PmsClient::Reply::Closed);
    EXPECT_GE(std::chrono::steady_clock::now() - started, 900ms) << "closed before its time";
    EXPECT_EQ(unfinished.read(20s).kind, PmsClient::Reply::Closed);
    EXPECT_TRUE(isDoorResponse(busy.read(20s)));
    EXPECT_EQ(server.stop(), 0);
}

TEST(Limits, aBurstOfConnectionsIsServedWithoutWaitingForRetries) {
    ServerProcess server;
    server.start();
    server.encoderSimOk({"latency", "0"});
    // Connecting completes in the kernel once the listen queue has room; a full queue drops the
    // SYN, and the client then waits a whole second for its retry.
    constexpr int Burst = 300;
    std::vector<std::unique_ptr<PmsClient>> clients;
    auto slowest = std::chrono::steady_clock::duration::zero();
    for (int i = 0; i < Burst; ++i) {
        const auto before = std::chrono::steady_clock::now();
        clients.push_back(std::make_unique<PmsClient>(server.port()));
        slowest = std::max(slowest, std::chrono::steady_clock::now() - before);
    }
    EXPECT_LT(slowest, 1s) << "a connect waited for a SYN retry";
    for (auto& client : clients) {
        client->send(std::string(ReadCardRequest) + '\0');
    }
    int answered = 0;
    for (auto& client : clients) {
        answered += isDoorResponse(client->read(60s)) ? 1 : 0;
    }
    EXPECT_EQ(answered, Burst);
    EXPECT_EQ(server.stop(), 0);
}

} // namespace
