// Requests that the fuzz targets found to break the server, each run through the real handler,
// driver and simulated encoder library as the fuzzer ran them.

#include "DoorlockMessageHandlerUnit.h"
#include "LogFileUnit.h"
#include "QJR7DoorlockUnit.h"
#include "SysOptionUnit.h"
#include "TempFolder.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <limits>
#include <string>
#include <vector>

namespace {

class RecordingWriter : public ResponseWriter {
public:
    void Write(std::string_view bytes) override { writes.emplace_back(bytes); }
    std::vector<std::string> writes;
};

// The server's settings, log and driver over a temporary folder, with the encoder's port open.
class FuzzFound : public ::testing::Test {
protected:
    void SetUp() override {
        ::setenv("ENCODER_SIM_DIR", m_folder.path().c_str(), 1);
        SysOption = &m_sysOption;
        LogFile = &m_log;
        ASSERT_TRUE(m_driver.OpenPort());
        Doorlock = &m_driver;
    }
    void TearDown() override {
        m_driver.ClosePort();
        Doorlock = nullptr;
        LogFile = nullptr;
        SysOption = nullptr;
        ::unsetenv("ENCODER_SIM_DIR");
    }

    // The start date the driver handed to the library for the last card written.
    std::string lastStartDate() const {
        const std::string journal = readFile(m_folder.file("EncoderSim.log"));
        const std::string call = "QJSDK_WriteGuestCard(";
        const std::size_t at = journal.rfind(call);
        if (at == std::string::npos) {
            return "";
        }
        const std::size_t begin = journal.find(',', at) + 1;
        return journal.substr(begin, journal.find(',', begin) - begin);
    }

    TempFolder m_folder;
    TSysOption m_sysOption{m_folder.file("Option.ini")};
    TLogFile m_log{m_folder.file("test.LOG"), &m_sysOption};
    TQJR7Doorlock m_driver;
};

} // namespace

// DelayMinutes -2147483648 in Option.ini: moving the check-in "earlier" by it negated the
// setting, which overflowed. Earlier by a negative amount is later: 2024-05-01 14:00 plus
// 2147483648 minutes is 6107-05-25 16:08, written to the card as "07052516". The encoder then
// refuses the stay's length, and the PMS gets the failure answer.
TEST_F(FuzzFound, mostNegativeDelayMinutesMovesTheCheckInLater) {
    m_sysOption.DelayMinutes = std::numeric_limits<int32_t>::min();
    m_sysOption.DelayMinutes2 = std::numeric_limits<int32_t>::min();
    const std::string request =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?><Request type=\"IssueCard\"><P0>hotel</P0>"
        "<P1>R001</P1><P2>A</P2><P3>03</P3><P4>05</P4><P5>张三</P5><P6>2024-05-01</P6>"
        "<P7>14:00:00</P7><P8>2024-05-03</P8><P9>12:00:00</P9><P10>TRUE</P10></Request>";

    RecordingWriter connection;
    TDoorlockMessageHandler().HandleMessage(connection, request);

    EXPECT_EQ(lastStartDate(), "07052516");
    ASSERT_EQ(connection.writes.size(), 1u);
    EXPECT_EQ(connection.writes[0],
              std::string("<DoorResponse><RequestID></RequestID><ResultCode>500</ResultCode>"
                          "<ResultMessage>发卡失败</ResultMessage><CardNo>0</CardNo>"
                          "</DoorResponse>") +
                  '\0');
}
