// The demo and a running server share one simulated encoder: a card the operator writes with
// the demo is the card the PMS then reads through the server.

#include "MessageBoxRecorder.h"
#include "ServerProcess.h"
#include "Unit1.h"

#include <QApplication>
#include <QDateTime>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

namespace {

class DemoWithServer : public ::testing::Test {
protected:
    void SetUp() override {
        m_server.start();
        // The demo's library uses the server's program folder, as it would beside it.
        setenv("ENCODER_SIM_DIR", m_server.folder().c_str(), 1);
    }
    void TearDown() override { unsetenv("ENCODER_SIM_DIR"); }

    std::vector<MessageBoxRecorder::Box> press(TForm1& form, const char* name) {
        MessageBoxRecorder recorder;
        QTest::mouseClick(form.findChild<QPushButton*>(QString::fromLatin1(name)), Qt::LeftButton);
        return recorder.take();
    }

    ServerProcess m_server;
};

TEST_F(DemoWithServer, cardWrittenByTheDemoIsReadByThePmsClient) {
    TForm1 form;
    form.show();
    ASSERT_EQ(press(form, "Button1").size(), 1u); // "端口打开成功！"
    form.findChild<QLineEdit*>("txtLockID")->setText("0305");
    form.findChild<QLineEdit*>("txtStartDate")
        ->setText(QDateTime::currentDateTime().toString("yyMMddhh"));
    form.findChild<QLineEdit*>("txtTimeUnit")->setText("1");
    form.findChild<QLineEdit*>("txtTimeLength")->setText("2");

    const auto boxes = press(form, "Button7");
    ASSERT_EQ(boxes.size(), 1u);
    const QString hex = form.findChild<QLineEdit*>("txtCardNo")->text();
    ASSERT_EQ(boxes[0].text, QStringLiteral("写卡成功！卡号：") + hex);
    const long long expected = std::stoll(hex.toStdString(), nullptr, 16);

    const auto read = runProgram(m_server.file("doorlock-client"),
                                 {"--port", std::to_string(m_server.port()), "read"});
    EXPECT_EQ(read.exitCode, 0) << read.output;
    EXPECT_NE(read.output.find("<ResultCode>200</ResultCode>"), std::string::npos) << read.output;
    EXPECT_NE(read.output.find("<CardNo>" + std::to_string(expected) + "</CardNo>"),
              std::string::npos)
        << read.output;
    // The server's driver logged the same card with the demo's lock code.
    bool logged = false;
    const std::string line = "读卡成功！卡号：" + std::to_string(expected) + "  开始时间：";
    for (const std::string& entry : m_server.waitForLog("完成一次操作")) {
        if (entry.find(line) != std::string::npos &&
            entry.find("门锁编码：0305") != std::string::npos) {
            logged = true;
        }
    }
    EXPECT_TRUE(logged);
}

} // namespace

int main(int argc, char* argv[]) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("QJR7_CN_Demo"));
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
