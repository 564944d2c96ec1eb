// The FIAS link's state in the main window's status bar, with a real link to a PMS on loopback.

#include "EncoderServiceSession.h"
#include "FiasInterface.h"
#include "FiasPmsPeer.h"
#include "MainFormUnit.h"
#include "ServerGuiFixture.h"
#include "ServerProcess.h"
#include "platform/TcpServer.h"

#include <QLabel>
#include <QTest>

#include <chrono>
#include <memory>

namespace {

class FiasStatus : public ServerGuiFixture {
protected:
    void TearDown() override {
        // Tears down in the reverse of the order the tests build things: the window first, then
        // the global FiasInterface pointer, then the interface it pointed at, and the fixture's
        // own state last.
        m_form.reset();
        FiasInterface = nullptr;
        m_fias.reset();
        ServerGuiFixture::TearDown();
    }

    // Looked up by object name on every call, so it returns null when the window made no such
    // label; the third test relies on that.
    QLabel* stateLabel() const {
        return m_form->findChild<QLabel*>(QStringLiteral("FiasStateLabel"));
    }

    // Polls the label's text for up to 20 seconds while Qt events are processed; the label must
    // exist, because its pointer is dereferenced on every poll.
    bool waitForText(const QString& text) const {
        return QTest::qWaitFor([&] { return stateLabel()->text() == text; }, 20000);
    }

    std::unique_ptr<TFiasInterface> m_fias;
    std::unique_ptr<TMainForm> m_form;
};

} // namespace

// The label's whole cycle: "off" before Start, "connecting" after Start, "connected" once the
// loopback PMS has accepted and completed the handshake, "connecting" again when the PMS drops the
// link, and "off" after Stop.
TEST_F(FiasStatus, showsConnectingThenAliveThenOff) {
    FiasPmsPeer pms;
    // Option.ini points the FIAS link at the PMS peer's port, and Rooms.ini gives room 101 its
    // building, floor and room codes.
    writeFile(m_folder.file("Option.ini"),
              "[FiasOption]\r\nHost=127.0.0.1\r\nPort=" + std::to_string(pms.port()) + "\r\n");
    writeFile(m_folder.file("Rooms.ini"), "[101]\r\nBuildingCode=00\r\nFloorCode=01\r\n"
                                          "RoomCode=01\r\n");
    m_fias = std::make_unique<TFiasInterface>(m_folder.file("Option.ini"));
    FiasInterface = m_fias.get();
    m_form = std::make_unique<TMainForm>();
    m_form->show();
    ASSERT_NE(stateLabel(), nullptr);
    // Before Start the label already exists and reads "off".
    EXPECT_EQ(stateLabel()->text(), QStringLiteral("FIAS连接：关闭"));

    m_fias->Start();
    EXPECT_TRUE(waitForText(QStringLiteral("FIAS连接：正在连接")));
    ASSERT_TRUE(pms.accept(std::chrono::seconds(20)));
    ASSERT_TRUE(pms.handshake(std::chrono::seconds(20)));
    EXPECT_TRUE(waitForText(QStringLiteral("FIAS连接：已连接")));
    // Closing from the PMS side sends the link back to "connecting", not to "off"; only Stop gives
    // "off".
    pms.closeConnection();
    EXPECT_TRUE(waitForText(QStringLiteral("FIAS连接：正在连接")));
    m_fias->Stop();
    EXPECT_TRUE(waitForText(QStringLiteral("FIAS连接：关闭")));
}

// With an encoder file the status counts the encoders that can be used: this server's own, and
// each station whose encoder service answers.
TEST_F(FiasStatus, showsHowManyEncodersAreReachable) {
    FiasPmsPeer pms;
    // A live encoder station on an ephemeral loopback port, answering with ServeEncoderService.
    auto station = std::make_unique<TcpServer>();
    station->setPort(0);
    station->setListenAddress("127.0.0.1");
    station->setExecute(&ServeEncoderService);
    station->start();
    writeFile(m_folder.file("Option.ini"),
              "[FiasOption]\r\nHost=127.0.0.1\r\nPort=" + std::to_string(pms.port()) +
                  "\r\nEncoders=Encoders.ini\r\n");
    writeFile(m_folder.file("Rooms.ini"), "[101]\r\nBuildingCode=00\r\nFloorCode=01\r\n"
                                          "RoomCode=01\r\n");
    // Three encoders: "local", the live station, and a port nothing listens on. The first two are
    // reachable, so the expected count is 2/3.
    writeFile(m_folder.file("Encoders.ini"),
              "[Encoders]\r\n1=local\r\n2=127.0.0.1:" + std::to_string(station->localPort()) +
                  "\r\n3=127.0.0.1:" + std::to_string(freeTcpPort()) + "\r\n");
    m_fias = std::make_unique<TFiasInterface>(m_folder.file("Option.ini"));
    FiasInterface = m_fias.get();
    m_form = std::make_unique<TMainForm>();
    m_form->show();
    m_fias->Start();
    ASSERT_TRUE(pms.accept(std::chrono::seconds(20)));
    ASSERT_TRUE(pms.handshake(std::chrono::seconds(20)));
    EXPECT_TRUE(waitForText(QStringLiteral("FIAS连接：已连接，发卡器 2/3")))
        << stateLabel()->text().toStdString();
    // A station that stops is noticed while its encoder is idle.
    station->stop();
    EXPECT_TRUE(waitForText(QStringLiteral("FIAS连接：已连接，发卡器 1/3")))
        << stateLabel()->text().toStdString();
    m_fias->Stop();
}

// With no FIAS host written by this test and Start never called, the window creates no state label
// at all.
TEST_F(FiasStatus, nothingIsShownWithoutALink) {
    m_fias = std::make_unique<TFiasInterface>(m_folder.file("Option.ini"));
    FiasInterface = m_fias.get();
    m_form = std::make_unique<TMainForm>();
    EXPECT_EQ(stateLabel(), nullptr);
}
