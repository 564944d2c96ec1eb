// TQJR7Doorlock driving the real simulated encoder: the driver's result, its log lines and the
// library calls in the encoder's journal.

#include "DateTimeAt.h"
#include "EncoderSimTool.h"
#include "LogEntries.h"
#include "LogFileUnit.h"
#include "OptionUnit.h"
#include "QJLOCKSDK_R7Dll.h"
#include "QJR7DoorlockUnit.h"
#include "TempFolder.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <limits>
#include <memory>
#include <thread>

namespace {

using Lines = std::vector<std::string>;

// Fixture that points the simulated encoder at a temporary folder through ENCODER_SIM_DIR. It
// installs the process-wide LogFile and Option at objects it owns, and the driver logs and reads
// its settings through those globals.
class Driver : public ::testing::Test {
protected:
    void SetUp() override {
        ::setenv("ENCODER_SIM_DIR", m_folder.path().c_str(), 1);
        // The library's port belongs to the process: an earlier test may have left it open.
        QJSDK_ClosePort();
        m_log = std::make_unique<TLogFile>(m_folder.file("20240501.LOG"));
        m_option = std::make_unique<TOption>(m_folder.file("Option.ini"));
        // Set before any driver call, and cleared in TearDown before the objects they point to go
        // away.
        LogFile = m_log.get();
        Option = m_option.get();
        forget();
    }

    void TearDown() override {
        QJSDK_ClosePort();
        LogFile = nullptr;
        Option = nullptr;
        ::unsetenv("ENCODER_SIM_DIR");
    }

    // Starts the log and the journal afresh, so that a test sees only its own lines.
    void forget() {
        // The log file name carries a fixed day. Removing both files means a test reads only lines
        // written after this call.
        std::remove(m_folder.file("20240501.LOG").c_str());
        std::remove(m_folder.file("EncoderSim.log").c_str());
    }

    void openPort() {
        ASSERT_TRUE(driver.OpenPort());
        // Forgetting after the port opens keeps the open's calls and log line out of every test's
        // expectations.
        forget();
    }

    Lines log() const { return readLogEntries(m_folder.file("20240501.LOG")); }
    Lines journal() const { return journalLines(m_folder.path()); }
    const std::string& folder() const { return m_folder.path(); }

    bool writeCard(const std::string& room, TDateTime begin, TDateTime end, bool isCopy,
                   int64_t& cardNo) {
        // Register "R1", building "00" and floor "01" are fixed. The begin and end values each go
        // in as both date and time.
        return driver.WriteCard("R1", "00", "01", room, "Guest", begin, begin, end, end, isCopy,
                                cardNo);
    }

    TQJR7Doorlock driver;
    std::unique_ptr<TOption> m_option;

private:
    TempFolder m_folder;
    std::unique_ptr<TLogFile> m_log;
};

TEST_F(Driver, writeCardWritesReadsBackAndLogs) {
    // With this version name, auth code and card type, the journal shows SetLockVer(1,0,0) before
    // the write and SetLockVer(1,7,1) before each read.
    m_option->SetVerIDName("PA版");
    m_option->SetAuthCode(7);
    m_option->SetCardTypeName("EM卡");
    openPort();
    int64_t cardNo = -5;
    // 2024-05-01 13:00 becomes the start "24050113". The 47 hours to the end round down to 1 day,
    // and adding one gives length 2. The last argument, 1, is the stop flag of a non-copy. Two
    // read-backs follow the write.
    ASSERT_TRUE(writeCard("01", at(2024, 5, 1, 13), at(2024, 5, 3, 12), false, cardNo));
    EXPECT_EQ(cardNo, 1);
    // Only the read passes the hotel identifier and the card type.
    EXPECT_EQ(journal(),
              (Lines{"QJSDK_SetLockVer(1,0,0) = 0", "QJSDK_WriteGuestCard(01,24050113,1,2,1) = 0",
                     "QJSDK_SetLockVer(1,7,1) = 0", "QJSDK_ReadGuestCard() = 0",
                     "QJSDK_SetLockVer(1,7,1) = 0", "QJSDK_ReadGuestCard() = 0"}));
    // The write line pads the card number to ten digits. Each read-back logs its own line before
    // the final success line.
    EXPECT_EQ(log(),
              (Lines{"门锁编码：01起始时间：24050113卡号：0000000001",
                     "读卡成功！卡号：1  开始时间：24050113  门锁编码：01",
                     "读卡成功！卡号：1  开始时间：24050113  门锁编码：01", "写卡成功，卡号：1"}));
}

struct StayCase {
    const char* name;
    TDateTime begin;
    TDateTime end;
    bool isCopy;
    std::string writeCall;
    bool result;
    std::string lastLog;
};

// Length is the whole days between begin and end, sign ignored, plus one. Equal times give 1, 47
// hours gives 2, 62 days 23:59 gives 63, and exactly 63 days gives 64, which the encoder refuses
// with 39. Minutes are dropped from the start, and a copy sends stop flag 0.
TEST_F(Driver, writeCardTurnsTheStayIntoStartLengthAndStopFlag) {
    const StayCase cases[] = {
        {"equal begin and end", at(2024, 5, 1, 13), at(2024, 5, 1, 13), false,
         "QJSDK_WriteGuestCard(01,24050113,1,1,1) = 0", true, "写卡成功，卡号：1"},
        {"end before begin", at(2024, 5, 3, 12), at(2024, 5, 1, 13), false,
         "QJSDK_WriteGuestCard(01,24050312,1,2,1) = 0", true, "写卡成功，卡号：1"},
        {"a copy", at(2024, 12, 31, 23, 59), at(2025, 1, 1, 12), true,
         "QJSDK_WriteGuestCard(01,24123123,1,1,0) = 0", true, "写卡成功，卡号：1"},
        {"just under 63 days", at(2024, 5, 1, 13), at(2024, 7, 3, 12, 59), false,
         "QJSDK_WriteGuestCard(01,24050113,1,63,1) = 0", true, "写卡成功，卡号：1"},
        {"exactly 63 days", at(2024, 5, 1, 13), at(2024, 7, 3, 13), false,
         "QJSDK_WriteGuestCard(01,24050113,1,64,1) = 39", false, "写卡失败：时间长度错误"},
    };
    for (const StayCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Removing the simulator's state file starts it afresh, which is why every case's card
        // comes out as number 1.
        std::remove((folder() + "EncoderSim.ini").c_str());
        openPort();
        int64_t cardNo = -5;
        EXPECT_EQ(writeCard("01", c.begin, c.end, c.isCopy, cardNo), c.result);
        // A failed write leaves the caller's card number untouched.
        EXPECT_EQ(cardNo, c.result ? 1 : -5);
        const Lines lines = journal();
        ASSERT_GE(lines.size(), 2u);
        // lines[0] is the lock setting, so the write call comes second.
        EXPECT_EQ(lines[1], c.writeCall);
        ASSERT_FALSE(log().empty());
        EXPECT_EQ(log().back(), c.lastLog);
    }
}

TEST_F(Driver, refusedWriteLogsTheEncodersReason) {
    openPort();
    int64_t cardNo = -5;
    // The lock code goes to the library in the legacy code page, as single-byte text.
    EXPECT_FALSE(writeCard("房01", at(2024, 5, 1, 13), at(2024, 5, 2, 12), false, cardNo));
    // The encoder refuses this code with 34. The driver logs the text for that code and tries no
    // read-back.
    EXPECT_EQ(journal()[1], "QJSDK_WriteGuestCard(\xB7\xBF"
                            "01,24050113,1,1,1) = 34");
    EXPECT_EQ(log(), Lines{"写卡失败：房号编码格式有错误"});

    encoderSim(folder(), {"remove"});
    forget();
    // With no card on the encoder the write fails. Only two journal lines means no read-back was
    // tried.
    EXPECT_FALSE(writeCard("01", at(2024, 5, 1, 13), at(2024, 5, 2, 12), false, cardNo));
    EXPECT_EQ(log(), Lines{"写卡失败：没有找到可用的卡片"});
    EXPECT_EQ(journal().size(), 2u);
    EXPECT_EQ(cardNo, -5);
}

TEST_F(Driver, failedReadBacksMakeTheWriteFailWithTheCardWritten) {
    openPort();
    // Both read-backs fail with code 24. The write reports failure and leaves cardNo alone, even
    // though the card now holds a guest entry.
    encoderSim(folder(), {"fail", "24", "--times", "2", "--on", "read"});
    int64_t cardNo = -5;
    EXPECT_FALSE(writeCard("01", at(2024, 5, 1, 13), at(2024, 5, 2, 12), false, cardNo));
    EXPECT_EQ(cardNo, -5);
    EXPECT_EQ(log(), (Lines{"门锁编码：01起始时间：24050113卡号：0000000001", "读卡失败：读卡失败",
                            "读卡失败：读卡失败"}));
    EXPECT_EQ(encoderStatus(folder()).at("Card"), "guest");

    // Only the second read decides.
    encoderSim(folder(), {"fail", "24", "--on", "read"});
    forget();
    // This time only the first read fails and the second succeeds, so the next card number, 2,
    // comes back.
    EXPECT_TRUE(writeCard("01", at(2024, 5, 1, 13), at(2024, 5, 2, 12), false, cardNo));
    EXPECT_EQ(cardNo, 2);
    EXPECT_EQ(log().back(), "写卡成功，卡号：2");
}

struct NumberCase {
    std::string text;
    bool result;
    int64_t cardNo;
    std::string logLine;
};

TEST_F(Driver, readCardConvertsTheHexadecimalCardNumber) {
    // The number is read as up to sixteen hex digits, in either case, into a signed 64-bit value:
    // 7FFF... is the maximum, FFFF... is -1 and 8000... is the minimum. Empty text, other
    // characters, a leading space, a '$' of its own and a seventeenth digit all fail. The logged
    // message shows the text behind a '$', and cardNo stays 42.
    const NumberCase cases[] = {
        {"00000A1B2C", true, 662316, "读卡成功！卡号：662316  开始时间：24050113  门锁编码：0101"},
        {"00000a1b2c", true, 662316, "读卡成功！卡号：662316  开始时间：24050113  门锁编码：0101"},
        {"7FFFFFFFFFFFFFFF", true, std::numeric_limits<int64_t>::max(),
         "读卡成功！卡号：9223372036854775807  开始时间：24050113  门锁编码：0101"},
        {"FFFFFFFFFFFFFFFF", true, -1, "读卡成功！卡号：-1  开始时间：24050113  门锁编码：0101"},
        {"8000000000000000", true, std::numeric_limits<int64_t>::min(),
         "读卡成功！卡号：-9223372036854775808  开始时间：24050113  门锁编码：0101"},
        {"", false, 42, "'$' is not a valid integer value"},
        {"XYZ", false, 42, "'$XYZ' is not a valid integer value"},
        {" 1A", false, 42, "'$ 1A' is not a valid integer value"},
        {"$1A", false, 42, "'$$1A' is not a valid integer value"},
        {"10000000000000000", false, 42, "'$10000000000000000' is not a valid integer value"},
    };
    openPort();
    for (const NumberCase& c : cases) {
        SCOPED_TRACE(c.text);
        encoderSim(folder(), {"card", "--lock", "0101", "--start", "24050113", "--number", c.text});
        forget();
        int64_t cardNo = 42;
        EXPECT_EQ(driver.ReadCard(cardNo), c.result);
        EXPECT_EQ(cardNo, c.cardNo);
        EXPECT_EQ(log(), Lines{c.logLine});
    }
}

struct CodeCase {
    std::vector<std::string> setup;
    std::string logLine;
};

TEST_F(Driver, readFailuresAreLoggedWithTheCodesText) {
    // Unknown codes such as 40, -1 and 19 get a generic line that names the code.
    const CodeCase cases[] = {
        {{"blank"}, "读卡失败：这张卡是新的用户卡"},
        {{"remove"}, "读卡失败：没有找到可用的卡片"},
        {{"fail", "33"}, "读卡失败：这张卡是已注销的卡"},
        {{"fail", "40"}, "读卡失败：不知道的错误,错误代码:40"},
        {{"fail", "-1"}, "读卡失败：不知道的错误,错误代码:-1"},
        {{"fail", "19"}, "读卡失败：不知道的错误,错误代码:19"},
    };
    openPort();
    for (const CodeCase& c : cases) {
        SCOPED_TRACE(c.logLine);
        // Reset first so the previous case's card or failure does not carry over.
        encoderSim(folder(), {"reset"});
        encoderSim(folder(), c.setup);
        forget();
        int64_t cardNo = 42;
        EXPECT_FALSE(driver.ReadCard(cardNo));
        EXPECT_EQ(cardNo, 42);
        EXPECT_EQ(log(), Lines{c.logLine});
    }
}

TEST_F(Driver, openPortAsksForThePortFirst) {
    encoderSim(folder(), {"unplug"});
    // Unplugged, the port query fails with 20 and OpenPort is never called.
    EXPECT_FALSE(driver.OpenPort());
    EXPECT_EQ(log(), Lines{"获取端口失败：没有找到读卡机"});
    EXPECT_EQ(journal(), Lines{"QJSDK_GetReaderPort() = 20"});

    encoderSim(folder(), {"plug", "--port", "5"});
    forget();
    // The port the reader reports, 5, is the one opened.
    EXPECT_TRUE(driver.OpenPort());
    EXPECT_EQ(log(), Lines{"端口打开成功！"});
    EXPECT_EQ(journal(), (Lines{"QJSDK_GetReaderPort() = 0", "QJSDK_OpenPort(5) = 0"}));

    forget();
    EXPECT_TRUE(driver.ClosePort());
    // Closing a port that is already closed fails and logs the no-reader text.
    EXPECT_FALSE(driver.ClosePort());
    EXPECT_EQ(log(), (Lines{"端口关闭成功", "端口关闭失败：没有找到读卡机"}));
}

TEST_F(Driver, eraseCardClearsTheCard) {
    m_option->SetVerIDName("P9版");
    m_option->SetAuthCode(7);
    openPort();
    encoderSim(folder(), {"card", "--lock", "0101", "--start", "24050113"});
    EXPECT_TRUE(driver.EraseCard());
    // This version name gives 2 as the first lock argument. The clear passes neither the auth code
    // nor a card type.
    EXPECT_EQ(journal(), (Lines{"QJSDK_SetLockVer(2,0,0) = 0", "QJSDK_ClearGuestCard() = 0"}));
    EXPECT_EQ(encoderStatus(folder()).at("Card"), "erased");

    encoderSim(folder(), {"remove"});
    EXPECT_FALSE(driver.EraseCard());
    EXPECT_EQ(log(), (Lines{"销卡成功", "销卡失败：没有找到可用的卡片"}));
}

TEST_F(Driver, beepAndShowOptionCallNoLibraryFunction) {
    openPort();
    // Neither makes a library call nor writes a log line. ShowOption runs the handler only while
    // one is set, and an empty handler puts it back to doing nothing.
    driver.Beep();
    driver.ShowOption();
    int shown = 0;
    SetShowOptionHandler([&shown] { ++shown; });
    driver.ShowOption();
    SetShowOptionHandler({});
    driver.ShowOption();
    EXPECT_EQ(shown, 1);
    EXPECT_EQ(journal(), Lines{});
    EXPECT_EQ(log(), Lines{});
}

TEST(BaseDoorlock, failsEveryCardOperationAndLeavesTheNumber) {
    // The base class refuses every card operation and never writes cardNo.
    TBaseDoorlock base;
    int64_t cardNo = 42;
    base.ShowOption();
    base.Beep();
    EXPECT_FALSE(base.OpenPort());
    EXPECT_FALSE(base.ClosePort());
    EXPECT_FALSE(base.WriteCard("R1", "00", "01", "01", "Guest", 45413.5, 45413.5, 45414.5, 45414.5,
                                false, cardNo));
    EXPECT_FALSE(base.ReadCard(cardNo));
    EXPECT_FALSE(base.EraseCard());
    EXPECT_EQ(cardNo, 42);
}

// Each operation's lock setting is directly followed by its own card call, whatever the other
// threads do meanwhile.
TEST_F(Driver, concurrentOperationsNeverSplitALockSettingFromItsCardCall) {
    m_option->SetAuthCode(7);
    openPort();
    // Eight threads of fifteen rounds each cycle through write, read and erase by (t + i) % 3.
    constexpr int Threads = 8;
    constexpr int Rounds = 15;
    std::vector<std::thread> threads;
    for (int t = 0; t < Threads; ++t) {
        threads.emplace_back([this, t] {
            for (int i = 0; i < Rounds; ++i) {
                int64_t cardNo = 0;
                switch ((t + i) % 3) {
                case 0:
                    writeCard("0" + std::to_string(t), at(2024, 5, 1, 13), at(2024, 5, 2, 12),
                              false, cardNo);
                    break;
                case 1:
                    driver.ReadCard(cardNo);
                    break;
                default:
                    driver.EraseCard();
                    break;
                }
            }
        });
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    const Lines lines = journal();
    // Each lock setting is followed by exactly one card call, so the journal holds pairs. A
    // setting with auth 7 precedes a read, including a write's read-backs. A setting of 0,0,0
    // precedes a write or a clear.
    ASSERT_EQ(lines.size() % 2, 0u);
    size_t writes = 0;
    for (size_t i = 0; i < lines.size(); i += 2) {
        SCOPED_TRACE(i);
        const std::string& call = lines[i + 1];
        if (lines[i] == "QJSDK_SetLockVer(0,7,0) = 0") {
            EXPECT_EQ(call.rfind("QJSDK_ReadGuestCard(", 0), 0u) << call;
        } else {
            EXPECT_EQ(lines[i], "QJSDK_SetLockVer(0,0,0) = 0");
            const bool writeOrClear = call.rfind("QJSDK_WriteGuestCard(", 0) == 0 ||
                                      call.rfind("QJSDK_ClearGuestCard(", 0) == 0;
            EXPECT_TRUE(writeOrClear) << call;
            writes += call.rfind("QJSDK_WriteGuestCard(", 0) == 0 ? 1 : 0;
        }
    }
    // Fifteen rounds hit each residue of three five times per thread, so 8 × 15 / 3 = 40 write
    // calls, whatever their outcome.
    EXPECT_EQ(writes, static_cast<size_t>(Threads * Rounds / 3));
}

} // namespace
