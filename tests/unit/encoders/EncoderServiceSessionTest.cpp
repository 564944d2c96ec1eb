// A station's side of a hub connection, on the real driver over the real simulated encoder: the
// first exchange, refusals that leave the station serving, and answers that carry the driver's
// own outcome.

#include "EncoderServiceSession.h"
#include "DateTimeAt.h"
#include "EncoderServiceAnswer.h"
#include "EncoderServiceRequest.h"
#include "EncoderSimTool.h"
#include "LogEntries.h"
#include "LogFileUnit.h"
#include "OptionUnit.h"
#include "QJLOCKSDK_R7Dll.h"
#include "QJR7DoorlockUnit.h"
#include "TempFolder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <memory>

namespace {

// Fixture with the port already opened in SetUp and one session bound to a peer text and this
// fixture's driver. The peer text appears in the station's log lines.
class StationSession : public ::testing::Test {
protected:
    void SetUp() override {
        ::setenv("ENCODER_SIM_DIR", m_folder.path().c_str(), 1);
        // The library's port belongs to the process, so closing it first drops any port an earlier
        // test left open.
        QJSDK_ClosePort();
        m_log = std::make_unique<TLogFile>(m_folder.file("20240501.LOG"));
        m_option = std::make_unique<TOption>(m_folder.file("Option.ini"));
        LogFile = m_log.get();
        Option = m_option.get();
        ASSERT_TRUE(driver.OpenPort());
    }

    void TearDown() override {
        QJSDK_ClosePort();
        LogFile = nullptr;
        Option = nullptr;
        ::unsetenv("ENCODER_SIM_DIR");
    }

    // Handle returns the reply bytes and sets close when the connection is to be dropped. Every
    // reply, refusals included, must decode as an answer.
    EncoderServiceAnswer send(const std::string& text, bool* closed = nullptr) {
        bool close = false;
        const std::string bytes = session.Handle(text, close);
        if (closed != nullptr) {
            *closed = close;
        }
        EncoderServiceAnswer answer;
        std::string error;
        EXPECT_TRUE(EncoderServiceAnswer::decode(bytes, answer, error)) << error << ": " << bytes;
        return answer;
    }

    void greet() { ASSERT_EQ(send("Hello\nVersion=1").outcome, EncoderServiceAnswer::Outcome::Ok); }

    std::vector<std::string> log() const { return readLogEntries(m_folder.file("20240501.LOG")); }
    const std::string& folder() const { return m_folder.path(); }

    TQJR7Doorlock driver;
    // Declared after driver, so the pointer it takes refers to an object already constructed.
    EncoderServiceSession session{"192.0.2.7:50123", &driver};

private:
    TempFolder m_folder;
    std::unique_ptr<TLogFile> m_log;
    std::unique_ptr<TOption> m_option;
};

} // namespace

TEST_F(StationSession, firstMessageMustBeAHelloOfOurVersion) {
    bool closed = false;
    // A ReadCard before any Hello is refused and asks for the connection to close.
    EncoderServiceAnswer answer = send("ReadCard", &closed);
    EXPECT_EQ(answer.outcome, EncoderServiceAnswer::Outcome::Refused);
    EXPECT_EQ(answer.Text, "the first message must be Hello");
    EXPECT_TRUE(closed);

    // A second session shows a Hello of another version refused with close, naming both versions.
    EncoderServiceSession other("192.0.2.7:50124", &driver);
    bool close = false;
    std::string error;
    ASSERT_TRUE(
        EncoderServiceAnswer::decode(other.Handle("Hello\nVersion=2", close), answer, error))
        << error;
    EXPECT_EQ(answer.outcome, EncoderServiceAnswer::Outcome::Refused);
    EXPECT_EQ(answer.Text, "protocol version 2 is not supported (this station speaks 1)");
    EXPECT_TRUE(close);

    // The first session still takes a correct Hello after its refusal and stays open.
    answer = send("Hello\nVersion=1", &closed);
    EXPECT_EQ(answer.outcome, EncoderServiceAnswer::Outcome::Ok);
    EXPECT_EQ(answer.Version, 1);
    EXPECT_FALSE(closed);
    // The other session's refusal is logged with its peer text and reason. The successful Hello
    // writes no line, so the refusal stays last.
    EXPECT_EQ(log().back(),
              "发卡器服务拒绝：192.0.2.7:50124，protocol version 2 is not supported (this station "
              "speaks 1)");
}

TEST_F(StationSession, refusesNonsenseAfterHelloAndServesOn) {
    greet();
    // Unknown operations, a second Hello, bytes that are no text and empty text are each refused
    // without closing.
    for (const std::string& nonsense : {std::string("Format"), std::string("Hello\nVersion=1"),
                                        std::string("\xff\xfe"), std::string()}) {
        bool closed = true;
        const EncoderServiceAnswer answer = send(nonsense, &closed);
        EXPECT_EQ(answer.outcome, EncoderServiceAnswer::Outcome::Refused) << nonsense;
        EXPECT_FALSE(answer.Text.empty());
        EXPECT_FALSE(closed) << nonsense;
    }
    encoderSim(folder(),
               {"card", "--lock", "0101", "--start", "24050113", "--number", "00000A1B2C"});
    const EncoderServiceAnswer answer = send("ReadCard");
    EXPECT_EQ(answer.outcome, EncoderServiceAnswer::Outcome::Ok);
    // 0x0A1B2C is 662316, so the session serves normally after the refusals.
    EXPECT_EQ(answer.CardNo, 662316);
    EXPECT_EQ(answer.Code, 0);
}

TEST_F(StationSession, writeUsesTheHubsValuesAndLogsTheHubFirst) {
    greet();
    EncoderServiceRequest write;
    write.operation = EncoderServiceRequest::Operation::WriteCard;
    write.RoomCode = "03";
    // A begin of 13:30 reaches the card as start "24050113", the hour only. 5/1 13:30 to 5/3 13:00
    // is 47.5 hours, one whole day plus one, so length 2. IsCopy sends stop flag 0.
    write.BeginDate = write.BeginTime = at(2024, 5, 1, 13, 30);
    write.EndDate = write.EndTime = at(2024, 5, 3, 13);
    write.IsCopy = true;
    const EncoderServiceAnswer answer = send(write.encode());
    ASSERT_EQ(answer.outcome, EncoderServiceAnswer::Outcome::Ok) << answer.Text;
    EXPECT_GT(answer.CardNo, 0);
    const auto journal = journalLines(folder());
    EXPECT_NE(
        std::find(journal.begin(), journal.end(), "QJSDK_WriteGuestCard(03,24050113,1,2,0) = 0"),
        journal.end())
        << ::testing::PrintToString(journal);
    const auto entries = log();
    ASSERT_GE(entries.size(), 3u);
    // Entry 0 is the OpenPort line from SetUp. The hub's line comes before the driver's own write
    // line.
    EXPECT_EQ(entries.at(1), "发卡器服务：192.0.2.7:50123 写卡");
    EXPECT_EQ(entries.at(2).rfind("门锁编码：03起始时间：24050113卡号：", 0), 0u) << entries.at(2);
}

TEST_F(StationSession, failuresCarryTheEncodersCodeAndTheDriversText) {
    greet();
    encoderSim(folder(), {"remove"});
    // ReadGuestCard is accepted as an operation. With no card on the encoder it fails with code 22
    // and the driver's text, and the answer carries no card.
    EncoderServiceAnswer answer = send("ReadGuestCard");
    EXPECT_EQ(answer.outcome, EncoderServiceAnswer::Outcome::Failed);
    EXPECT_EQ(answer.Code, 22);
    EXPECT_EQ(answer.Text, "没有找到可用的卡片");
    EXPECT_FALSE(answer.HasCard);

    encoderSim(folder(), {"unplug"});
    // Unplugged, the erase fails with 20 and the driver logs its own failure line.
    answer = send("EraseCard");
    EXPECT_EQ(answer.outcome, EncoderServiceAnswer::Outcome::Failed);
    EXPECT_EQ(answer.Code, 20);
    EXPECT_EQ(answer.Text, "没有找到读卡机");
    EXPECT_EQ(log().back(), "销卡失败：没有找到读卡机");

    encoderSim(folder(), {"plug"});
    // With a full card set up, the answer carries the card's fields as well as its number.
    encoderSim(folder(), {"card", "--lock", "0102", "--start", "24050113", "--unit", "1",
                          "--length", "2", "--stop", "1", "--number", "00000A1B2C"});
    answer = send("ReadGuestCard");
    ASSERT_EQ(answer.outcome, EncoderServiceAnswer::Outcome::Ok) << answer.Text;
    ASSERT_TRUE(answer.HasCard);
    EXPECT_EQ(answer.Card.LockCode, "0102");
    EXPECT_EQ(answer.Card.TimeLength, 2);
    EXPECT_EQ(answer.CardNo, 662316);
}

// The test dialog's port and beep buttons carried from a hub: the station's own driver does them
// and logs its own lines after the hub's; each answer tells whether the port is open afterwards.
TEST_F(StationSession, portAndBeepCommandsAreTheDriversOwnAndTellThePortsState) {
    // Each command logs the hub's line first and then the driver's, except Beep, which adds none.
    // PortOpen tells the state after the command, so a Beep after ClosePort reports 0.
    greet();
    struct Case {
        const char* request;
        const char* hubLine;
        const char* driverLine; // nullptr: the driver writes none (Beep)
        int portOpen;
    };
    const Case cases[] = {
        {"ClosePort", "发卡器服务：192.0.2.7:50123 关闭串口", "端口关闭成功", 0},
        {"Beep", "发卡器服务：192.0.2.7:50123 Beep", nullptr, 0},
        {"OpenPort", "发卡器服务：192.0.2.7:50123 打开串口", "端口打开成功！", 1},
        {"Beep", "发卡器服务：192.0.2.7:50123 Beep", nullptr, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.request);
        const std::size_t before = log().size();
        const EncoderServiceAnswer answer = send(c.request);
        EXPECT_EQ(answer.outcome, EncoderServiceAnswer::Outcome::Ok) << answer.Text;
        EXPECT_EQ(answer.PortOpen, c.portOpen);
        EXPECT_EQ(answer.Model, "QJ R7");
        const auto entries = log();
        ASSERT_EQ(entries.size(), before + (c.driverLine != nullptr ? 2 : 1));
        EXPECT_EQ(entries.at(before), c.hubLine);
        if (c.driverLine != nullptr) {
            EXPECT_EQ(entries.at(before + 1), c.driverLine);
        }
    }
    // With the port closed by the hub, a card operation finds no encoder, as at the dialog.
    send("ClosePort");
    // The port closed by the hub gives the same code 20 as an unplugged encoder.
    EXPECT_EQ(send("ReadCard").Code, 20);
}

// An answer with fields a reader does not know still reads: a hub of an earlier build takes a
// newer station's answers, and the port's state is told only when the station told it.
TEST(EncoderServiceAnswerText, portStateIsOptionalAndUnknownFieldsAreSkipped) {
    // PortOpen and Model are read when present, and the unknown Later field is skipped. Without
    // PortOpen the field reads as -1, and -1 is left out of the encoded text.
    EncoderServiceAnswer answer;
    std::string error;
    ASSERT_TRUE(EncoderServiceAnswer::decode(
        "Answer\nOutcome=OK\nCardNo=0\nCode=0\nText=\nPortOpen=1\nModel=QJ R7\nLater=x", answer,
        error))
        << error;
    EXPECT_EQ(answer.PortOpen, 1);
    EXPECT_EQ(answer.Model, "QJ R7");
    ASSERT_TRUE(
        EncoderServiceAnswer::decode("Answer\nOutcome=OK\nCardNo=5\nCode=0\nText=", answer, error));
    EXPECT_EQ(answer.PortOpen, -1);
    EXPECT_EQ(answer.encode().find("PortOpen"), std::string::npos);
}
