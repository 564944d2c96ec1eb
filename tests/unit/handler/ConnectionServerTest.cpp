/*
 * Runs ServeConnectionRequest behind a TcpServer on a port the system picks, and talks to it with
 * PmsClient as the PMS does. Requests end in a NUL byte. After each answer the connection closes
 * unless the shared KeepConnection flag is set, and an IssueCard request can change that flag for
 * every open connection.
 */
#include "ConnectionServer.h"
#include "DoorlockMessageHandlerUnit.h"
#include "EncoderSimTool.h"
#include "HandlerFixture.h"
#include "PmsClient.h"
#include "platform/TcpServer.h"

#include <gtest/gtest.h>

namespace {

using namespace std::chrono_literals;

const std::string ReadCardAnswer = "<DoorResponse><RequestID></RequestID><ResultCode>200"
                                   "</ResultCode><ResultMessage>读卡成功</ResultMessage><CardNo>"
                                   "662316</CardNo></DoorResponse>";

// The request cycle served by an in-process listener on a free port.
class ConnectionServerTest : public HandlerFixture {
protected:
    void SetUp() override {
        HandlerFixture::SetUp();
        // This is the card the encoder simulates; its number 00000A1B2C is 0xA1B2C = 662316, the
        // CardNo in ReadCardAnswer.
        encoder({"card", "--lock", "0101", "--start", "24050114", "--number", "00000A1B2C"});
        // Port 0 lets the system choose; port() reads back the one it chose.
        m_server.setPort(0);
        m_server.setExecute(ServeConnectionRequest);
        m_server.start();
    }
    void TearDown() override {
        m_server.stop();
        HandlerFixture::TearDown();
    }
    uint16_t port() const { return m_server.localPort(); }

    TcpServer m_server;
};

// A ReadCard request of exactly `size` bytes.
std::string readCardOfSize(std::size_t size) {
    const std::string head = "<r type=\"ReadCard\">";
    const std::string tail = "</r>";
    // size must be at least 23, the 19 bytes of head and the 4 of tail, or the subtraction wraps.
    return head + std::string(size - head.size() - tail.size(), ' ') + tail;
}

std::string nul(const std::string& text) {
    return text + std::string(1, '\0');
}

} // namespace

TEST_F(ConnectionServerTest, requestOfAtMost16384BytesIsHandled) {
    const auto handled = exchange(port(), readCardOfSize(16384));
    EXPECT_EQ(handled.kind, PmsClient::Reply::Message);
    EXPECT_EQ(handled.text, ReadCardAnswer);

    // One byte over 16384 closes the connection without an answer.
    const auto tooLong = exchange(port(), readCardOfSize(16385));
    EXPECT_EQ(tooLong.kind, PmsClient::Reply::Closed);
    EXPECT_EQ(tooLong.text, "");
}

TEST_F(ConnectionServerTest, secondRequestInOneWriteIsAnsweredOnlyWhileKept) {
    const std::string two = nul("<r type=\"ReadCard\"/>") + nul("<r type=\"EraseCard\"/>");
    {
        PmsClient client(port());
        client.send(two);
        EXPECT_EQ(client.read().text, ReadCardAnswer);
        // Without KeepConnection, the second request in the same write is dropped along with the
        // connection.
        EXPECT_EQ(client.read().kind, PmsClient::Reply::Closed);
    }
    KeepConnection = true;
    {
        PmsClient client(port());
        client.send(two);
        EXPECT_EQ(client.read().text, ReadCardAnswer);
        EXPECT_EQ(client.read().text, "<DoorResponse><RequestID></RequestID><ResultCode>200"
                                      "</ResultCode><ResultMessage>注销卡成功 </ResultMessage>"
                                      "<CardNo>0</CardNo></DoorResponse>");
        // Still open: an unknown type gets no answer, and the next request still does.
        client.send(nul("<r type=\"Hello\"/>") + nul("<r type=\"ReadCard\"/>"));
        const auto third = client.read();
        EXPECT_EQ(third.kind, PmsClient::Reply::Message);
        EXPECT_NE(third.text.find("<ResultCode>500</ResultCode>"), std::string::npos);
    }
}

TEST_F(ConnectionServerTest, requestEndedEarlyClosesTheConnectionEvenWhileKept) {
    KeepConnection = true;
    for (const std::string request : {"not xml", "<r type=\"IssueCard\"><a/></r>", "\xD5\xC5"}) {
        PmsClient client(port());
        // Each first request is abandoned, and the ReadCard queued behind it is never answered.
        client.send(nul(request) + nul("<r type=\"ReadCard\"/>"));
        const auto reply = client.read();
        EXPECT_EQ(reply.kind, PmsClient::Reply::Closed) << request;
        EXPECT_EQ(reply.text, "") << request;
    }
}

TEST_F(ConnectionServerTest, oneIssueCardKeepsEveryConnectionOpenUntilAnotherClearsIt) {
    // KeepConnection is shared, so setting it from one connection keeps this one, opened earlier,
    // open for two requests.
    PmsClient other(port()); // open before the flag is set, no request yet
    auto keep = stayValues();
    // The value after the stay values is position 11, the keep flag.
    keep.push_back("true");
    auto release = stayValues();
    release.push_back("0");

    PmsClient setter(port());
    setter.send(nul(issueRequest(keep)));
    EXPECT_EQ(setter.read().kind, PmsClient::Reply::Message);
    for (int i = 0; i < 2; ++i) {
        other.send(nul("<r type=\"ReadCard\"/>"));
        EXPECT_EQ(other.read().kind, PmsClient::Reply::Message) << i;
    }

    setter.send(nul(issueRequest(release)));
    EXPECT_EQ(setter.read().kind, PmsClient::Reply::Message);
    // Clearing the flag closes the setter's own connection after its answer.
    EXPECT_EQ(setter.read().kind, PmsClient::Reply::Closed);

    // The other connection may have passed its check before the flag was cleared: it closes
    // after its next request at the latest.
    try {
        other.send(nul("<r type=\"ReadCard\"/>"));
    } catch (const std::runtime_error&) {
        return; // already closed
    }
    auto reply = other.read();
    if (reply.kind == PmsClient::Reply::Message) {
        reply = other.read();
    }
    EXPECT_EQ(reply.kind, PmsClient::Reply::Closed);
}
