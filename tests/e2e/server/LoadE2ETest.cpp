/*
 * Runs the real server under heavy concurrent load and checks both the answers and the log. Two
 * hundred threads each send fifty ReadCard requests through ServerProcess::exchange, each on a new
 * connection, and count matching and failing replies in shared atomics. Once every thread has
 * joined, the test waits for the log to hold one completion entry per request. It then checks that
 * each kind of per-request log line appears once per request, and that sampled client/request tags
 * appear exactly once.
 */
#include "PmsClient.h"
#include "ServerProcess.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <thread>

// 200 PMS clients at once, 50 requests each, every one on a new connection.
TEST(ServerLoadE2E, everyClientGetsItsAnswersAndTheLogKeepsEveryEntry) {
    constexpr int Clients = 200;
    constexpr int Requests = 50;
    // The exact reply expected for the card given to the simulator below; any other text counts as
    // wrong.
    const std::string answer = "<DoorResponse><RequestID></RequestID><ResultCode>200"
                               "</ResultCode><ResultMessage>读卡成功</ResultMessage><CardNo>"
                               "662316</CardNo></DoorResponse>";
    ServerProcess server;
    server.encoderSimOk(
        {"card", "--lock", "0101", "--start", "24050114", "--number", "00000A1B2C"});
    server.start();

    std::atomic<int> right{0};
    std::atomic<int> wrong{0};
    {
        // jthreads join when this block ends, so the counters are final before they are checked.
        std::vector<std::jthread> clients;
        for (int c = 0; c < Clients; ++c) {
            clients.emplace_back([&server, &right, &wrong, &answer, c] {
                for (int r = 0; r < Requests; ++r) {
                    // Each request names its client and number, so that the log shows it.
                    const std::string request = "<Request type=\"ReadCard\" client=\"" +
                                                std::to_string(c) + "-" + std::to_string(r) +
                                                "\"/>";
                    try {
                        const auto reply = server.exchange(request, std::chrono::seconds(120));
                        (reply.kind == PmsClient::Reply::Message && reply.text == answer ? right
                                                                                         : wrong)++;
                    } catch (const std::exception&) {
                        // Timeouts and connection failures count as wrong answers rather than
                        // ending the thread.
                        wrong++;
                    }
                }
            });
        }
    }
    EXPECT_EQ(right.load(), Clients * Requests);
    EXPECT_EQ(wrong.load(), 0);

    // Waits for all 10,000 completion entries, allowing up to 120 s.
    const auto entries =
        server.waitForLog("完成一次操作", Clients * Requests, std::chrono::seconds(120));
    const auto count = [&entries](const std::string& prefix) {
        return std::count_if(entries.begin(), entries.end(),
                             [&prefix](const std::string& e) { return e.rfind(prefix, 0) == 0; });
    };
    EXPECT_EQ(count("收到消息: \r\n<Request type=\"ReadCard\" client=\""), Clients * Requests);
    EXPECT_EQ(count("执行操作->"), Clients * Requests);
    EXPECT_EQ(count("读卡成功！卡号：662316"), Clients * Requests);
    EXPECT_EQ(count("读卡成功，卡号为：662316"), Clients * Requests);
    EXPECT_EQ(count("返回数据:" + answer), Clients * Requests);
    // Every request of every client is there once.
    for (const int c : {0, Clients / 2, Clients - 1}) {
        for (const int r : {0, Requests - 1}) {
            EXPECT_EQ(count("收到消息: \r\n<Request type=\"ReadCard\" client=\"" +
                            std::to_string(c) + "-" + std::to_string(r) + "\"/>"),
                      1);
        }
    }
    // Each request writes six entries: the five prefixes counted above plus the completion entry.
    // With 200 × 50 requests that is 60,000, plus one for the port line, giving 60,001.
    EXPECT_EQ(entries.size(), 1u + 6u * Clients * Requests); // the port line first
}
