// PMS connections that break the protocol: gone in the middle of a request, or sending without
// end. Each is closed; nothing else is disturbed.

#include "FaultSupport.h"
#include "ServerProcess.h"

#include <gtest/gtest.h>

#include <stdexcept>

using namespace std::chrono_literals;

TEST(ConnectionFault, clientGoneBeforeItsRequestEndsLeavesNoTrace) {
    ServerProcess server;
    server.start();

    {
        PmsClient client(server.port());
        client.send("<Request type=\"ReadCard\">"); // no NUL, then an orderly close
    }
    sendAndReset(server.port(), "<Request type=\"Erase"); // no NUL, then a reset

    EXPECT_EQ(server.exchange(ReadRequest).text, response("500", "读卡失败", 0));
    const std::vector<std::string> log = server.logEntries();
    EXPECT_EQ(countContaining(log, "收到消息"), 1u);
    EXPECT_EQ(countContaining(log, "Erase"), 0u);
    EXPECT_EQ(server.stop(), 0);
}

TEST(ConnectionFault, clientGoneWhileItsCardIsWrittenKeepsTheRecord) {
    ServerProcess server;
    server.setOption("DoorlockOption", "SaveDoorlockRecord", "1");
    server.start();
    server.encoderSimOk({"latency", "500"});

    // The client drops off once its request is being handled; the answer cannot be sent.
    const int socket = connectTo(server.port());
    sendAll(socket, issueRequest("GONE") + '\0');
    ASSERT_TRUE(waitForLog(server, "执行操作->"));
    resetAndClose(socket);
    ASSERT_TRUE(waitForLog(server, "完成一次操作"));

    // The card was written and recorded; the failed send is one log line before "返回数据:".
    const std::vector<std::string> log = server.logEntries();
    std::size_t outcome = 0;
    while (outcome < log.size() && log[outcome] != "房间(05)发卡成功") {
        ++outcome;
    }
    ASSERT_LT(outcome + 2, log.size());
    EXPECT_EQ(log[outcome + 2].rfind("返回数据:", 0), 0u) << log[outcome + 2];
    EXPECT_FALSE(log[outcome + 1].empty());
    EXPECT_EQ(queryColumn(server.file("Client.mdb"),
                          "select count(*) from T_IssueCardRecord where RegisterId='GONE'"),
              std::vector<std::string>{"1"});

    // The server serves on.
    server.encoderSimOk({"latency", "0"});
    EXPECT_EQ(cardNoOf(server.exchange(ReadRequest).text), cardNoOf(log[outcome + 2]));
    EXPECT_EQ(server.stop(), 0);
}

TEST(ConnectionFault, megabyteWithoutNulIsCutOffAndServingGoesOn) {
    ServerProcess server;
    server.start();

    PmsClient flood(server.port());
    try {
        flood.send(std::string(1 << 20, 'A'));
    } catch (const std::runtime_error&) {
        // The server may close before everything is sent: that is the point.
    }
    const PmsClient::Reply reply = flood.read(30s);
    EXPECT_EQ(reply.kind, PmsClient::Reply::Closed);
    EXPECT_EQ(reply.text, "");

    EXPECT_EQ(server.exchange(ReadRequest).text, response("500", "读卡失败", 0));
    EXPECT_EQ(countContaining(server.logEntries(), "收到消息"), 1u);
    EXPECT_EQ(server.stop(), 0);
}
