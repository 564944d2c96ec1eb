// The encoder failing under a running server: unplugged and plugged again, and slow.

#include "FaultSupport.h"
#include "ServerProcess.h"

#include <gtest/gtest.h>

#include <future>

using namespace std::chrono_literals;

TEST(EncoderFault, unpluggedEncoderFailsEachRequestAndRecoversWhenPluggedIn) {
    ServerProcess server;
    server.setOption("DoorlockOption", "SaveDoorlockRecord", "1");
    server.start();

    const PmsClient::Reply issued = server.exchange(issueRequest("U1"));
    ASSERT_EQ(issued.kind, PmsClient::Reply::Message);
    ASSERT_TRUE(issued.text.find("<ResultCode>200</ResultCode>") != std::string::npos)
        << issued.text;
    const int64_t cardNo = cardNoOf(issued.text);
    ASSERT_GT(cardNo, 0);

    server.encoderSimOk({"unplug"});
    EXPECT_EQ(server.exchange(ReadRequest).text, response("500", "读卡失败", 0));
    EXPECT_EQ(server.exchange(EraseRequest).text, response("500", "注销卡失败 ", 0));
    EXPECT_EQ(server.exchange(issueRequest("U2")).text, response("500", "发卡失败", 0));

    // The failed attempt is still recorded, with no card number.
    EXPECT_EQ(queryColumn(server.file("Client.mdb"),
                          "select CardNo from T_IssueCardRecord where RegisterId='U2'"),
              std::vector<std::string>{"0"});
    const std::vector<std::string> log = server.logEntries();
    EXPECT_EQ(countEqual(log, "读卡失败"), 1u);
    EXPECT_EQ(countEqual(log, "注销卡失败"), 1u);
    EXPECT_EQ(countEqual(log, "房间(05)发卡失败"), 1u);
    // Before each outcome, the driver's own line names the fault.
    EXPECT_GE(countContaining(log, "没有找到读卡机"), 3u);

    // Plugged in again, the card written before the fault is read back.
    server.encoderSimOk({"plug"});
    EXPECT_EQ(server.exchange(ReadRequest).text, response("200", "读卡成功", cardNo));
    EXPECT_EQ(server.stop(), 0);
}

TEST(EncoderFault, slowEncoderHoldsNoOtherConnectionAndStopStillEnds) {
    ServerProcess server;
    server.start();
    // Card 662316 on the pad, and every library call taking 3 s.
    server.encoderSimOk({"card", "--lock", "05", "--start", "24050113", "--unit", "1", "--length",
                         "2", "--stop", "1", "--number", "00000A1B2C"});
    server.encoderSimOk({"latency", "3000"});
    const std::string readAnswer = response("200", "读卡成功", 662316);

    // A read that waits on the encoder...
    auto slow = std::async(std::launch::async,
                           [&server] { return server.exchange(std::string(ReadRequest), 60s); });
    ASSERT_TRUE(waitForLog(server, "收到消息", 1));
    // ...while another connection is accepted and served: a request of an unknown type needs no
    // encoder; it gets no answer and its connection is closed.
    const PmsClient::Reply other = server.exchange("<Request type=\"Status\"/>");
    EXPECT_EQ(other.kind, PmsClient::Reply::Closed);
    EXPECT_EQ(slow.wait_for(0s), std::future_status::timeout)
        << "the slow read was over before the other connection was served";
    EXPECT_EQ(slow.get().text, readAnswer);

    // Stopped while a read is inside the encoder: the connection is closed at once, the stop
    // waits for that request to end, and the server ends normally.
    auto cut = std::async(std::launch::async,
                          [&server] { return server.exchange(std::string(ReadRequest), 60s); });
    ASSERT_TRUE(waitForLog(server, "收到消息", 3));
    const auto stopStart = std::chrono::steady_clock::now();
    EXPECT_EQ(server.stop(), 0);
    const auto stopTook = std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::steady_clock::now() - stopStart);
    RecordProperty("stop_ms", static_cast<int>(stopTook.count()));
    EXPECT_EQ(cut.get().kind, PmsClient::Reply::Closed);
    EXPECT_EQ(server.errorOutput().find("Terminate Thread Timeout"), std::string::npos)
        << server.errorOutput();
    // The request cut off by the stop still finished its handling and logged its lost answer.
    EXPECT_EQ(countContaining(server.logEntries(), "完成一次操作"), 3u);
}
