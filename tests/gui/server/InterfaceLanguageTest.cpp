// The server's windows in their two languages: Qt's own Chinese texts on the standard buttons of
// its message boxes, every window in English with Language=en, and the same bytes to the PMS,
// the log and Option.ini whatever the windows show.

#include "gui/InterfaceLanguage.h"
#include "AboutFormUnit.h"
#include "ChangePasswordFormUnit.h"
#include "CheckPasswordFormUnit.h"
#include "DatabaseRows.h"
#include "DesktopButtonIcons.h"
#include "DoorlockRecordManagerUnit.h"
#include "DoorlockTestFormUnit.h"
#include "LogEntries.h"
#include "LogFileUnit.h"
#include "MainFormUnit.h"
#include "MessageBoxRecorder.h"
#include "OptionFormUnit.h"
#include "OptionUnit.h"
#include "PmsClient.h"
#include "QJR7DoorlockUnit.h"
#include "ServerGuiFixture.h"
#include "SysOptionUnit.h"
#include "TempFolder.h"
#include "WindowTexts.h"
#include "platform/Gbk.h"
#include "platform/TcpServer.h"

#include <QComboBox>
#include <QLineEdit>
#include <QMenuBar>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>

#include <algorithm>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

// The program name handed to InterfaceLanguage, selecting which program's texts are loaded.
const QString Program = QStringLiteral("QJR7Doorlock");

// Types a wrong password into the password dialog and gives the box that says so.
std::vector<MessageBoxRecorder::Box> wrongPasswordBoxes() {
    // Shown without a parent. The recorder exists only from just before the click, so it holds
    // just the box that the wrong password raises, and take() hands those boxes over.
    TCheckPasswordForm form(nullptr);
    form.show();
    form.findChild<QLineEdit*>(QStringLiteral("edtPswd"))->setText(QStringLiteral("wrong"));
    MessageBoxRecorder recorder;
    QTest::mouseClick(form.findChild<QPushButton*>(QStringLiteral("btnOK")), Qt::LeftButton);
    return recorder.take();
}

class ServerLanguage : public ServerGuiFixture {};

TEST_F(ServerLanguage, boxesHaveQtsChineseStandardButtonsWithoutIcons) {
    // A Chinese setting, an unknown language and an empty setting must all leave the interface
    // Chinese. Button icons are installed on each round, yet the box's standard button must still
    // carry none.
    for (const char* setting : {"zh_CN", "fr", ""}) {
        SCOPED_TRACE(setting);
        DesktopButtonIcons::install();
        const InterfaceLanguage language(setting, Program);
        EXPECT_FALSE(language.english());
        const auto boxes = wrongPasswordBoxes();
        ASSERT_EQ(boxes.size(), 1u);
        EXPECT_EQ(boxes[0].text, QStringLiteral("密码错误 ！"));
        EXPECT_EQ(boxes[0].buttonTexts, QStringList{QStringLiteral("确定")});
        EXPECT_FALSE(boxes[0].buttonIcons);
    }
}

TEST_F(ServerLanguage, everyWindowAndBoxIsEnglishWithLanguageEn) {
    // The spaces and the upper case are deliberate: the setting still counts as English.
    const InterfaceLanguage language(" EN ", Program);
    ASSERT_TRUE(language.english());

    TMainForm main;
    EXPECT_EQ(main.windowTitle(), QStringLiteral("KelvoVantix Door Lock Interface"));
    QStringList menus;
    for (const QAction* menu : main.findChild<QMenuBar*>(QStringLiteral("MainMenu"))->actions()) {
        menus << menu->text();
    }
    EXPECT_EQ(menus, QStringList({"&File", "&Tools", "&Help"}));
    EXPECT_EQ(main.findChild<QPlainTextEdit*>(QStringLiteral("InfoMemo"))->toPlainText(),
              QStringLiteral("The door lock interface listener has started..."));
    // chineseTexts lists any text in the window that still holds Chinese; an empty list means
    // every text was translated.
    EXPECT_EQ(chineseTexts(&main), QStringList());

    // Joined into one string so that a failure prints every clipped text at once rather than one
    // at a time.
    EXPECT_EQ(clippedTexts(&main).join(QLatin1Char('\n')).toStdString(), "");

    TOptionForm options;
    TCheckPasswordForm checkPassword(nullptr);
    TChangePasswordForm changePassword(nullptr);
    TDoorlockTestForm test;
    TAboutForm about;
    for (QWidget* dialog : std::initializer_list<QWidget*>{&options, &checkPassword,
                                                           &changePassword, &test, &about}) {
        SCOPED_TRACE(dialog->objectName().toStdString());
        EXPECT_EQ(chineseTexts(dialog), QStringList());
        // English letters reach below the line and English words are wider: every text whole.
        EXPECT_EQ(clippedTexts(dialog).join(QLatin1Char('\n')).toStdString(), "");
    }
    // The Cancel button is checked by its exact English text, on top of the general Chinese check
    // above.
    EXPECT_EQ(options.findChild<QPushButton*>(QStringLiteral("CancelBtn"))->text(), "Cancel");

    const auto boxes = wrongPasswordBoxes();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].title, QStringLiteral("Notice"));
    EXPECT_EQ(boxes[0].text, QStringLiteral("Wrong password!"));
    EXPECT_EQ(boxes[0].buttonTexts, QStringList{QStringLiteral("OK")});
    EXPECT_FALSE(boxes[0].buttonIcons);
}

// What peers and files see of one session: the responses to a run of PMS requests, the log's
// entries, the encoder's journal, Option.ini after the options dialog's OK and the card records.
struct SessionBytes {
    // Each entry is the reply's kind number, a colon, and the reply's text.
    std::vector<std::string> responses;
    std::vector<std::string> log;
    std::vector<std::string> journal;
    // The raw bytes of the file, compared byte for byte between the two runs.
    std::string optionIni;
    std::vector<std::vector<std::string>> records; // without the time of issue
};

// The log entry that ends each request; waitForEntry counts how many of them have appeared.
const std::string DoneEntry = "完成一次操作";

// Polls the log every 10 ms for up to 30 seconds until the entry appears at least count times. On
// timeout it records a failure but returns anyway, so the session still runs to its end.
void waitForEntry(const std::string& log, const std::string& entry, size_t count) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (std::chrono::steady_clock::now() < deadline) {
        const auto entries = readLogEntries(log);
        if (static_cast<size_t>(std::count(entries.begin(), entries.end(), entry)) >= count) {
            return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ADD_FAILURE() << "the log never held " << count << " times " << entry;
}

QPushButton* button(const QWidget* form, const char* name) {
    return form->findChild<QPushButton*>(QString::fromLatin1(name));
}

// The same requests and dialog actions, in a fresh program folder, with the windows in the given
// language.
SessionBytes runSession(const std::string& setting) {
    // Every session gets a fresh folder. ENCODER_SIM_DIR points there so the encoder's state and
    // EncoderSim.log stay separate between the two runs.
    TempFolder folder;
    ::setenv("ENCODER_SIM_DIR", folder.path().c_str(), 1);
    writeFile(folder.file("Client.mdb"), readFile(DOORLOCK_PROGRAM_FOLDER "Client.mdb"));
    // SaveDoorlockRecord=1 makes the server write card records, which are then compared through
    // T_IssueCardRecord.
    writeFile(folder.file("Option.ini"), "[DoorlockOption]\r\nSaveDoorlockRecord=1\r\n");
    TOption option(folder.file("Option.ini"));
    option.Load();
    Option = &option;
    TSysOption sysOption(folder.file("Option.ini"));
    sysOption.Load();
    // The language is set after Load, so the only difference between the two runs is the language
    // the windows use.
    sysOption.Language = setting;
    // Each run listens on a port that is free at the time, instead of any port Option.ini may
    // hold.
    sysOption.DoorlockPortNo = freeTcpPort();
    SysOption = &sysOption;
    // The same log file name in both runs, so both runs' entries are read from the same path.
    auto log = std::make_unique<TLogFile>(folder.file("20240501.LOG"), SysOption);
    LogFile = log.get();
    OpenDoorlockRecordManager(folder.path());
    auto driver = std::make_unique<TQJR7Doorlock>();
    driver->OpenPort();
    Doorlock = driver.get();

    SessionBytes bytes;
    {
        // Scoped with the recorder and the windows, so all of them are gone before the globals are
        // cleared below.
        const InterfaceLanguage language(sysOption.Language, Program);
        MessageBoxRecorder recorder;
        TMainForm main;
        // The port the main window's listener actually bound, taken from its TCP server.
        const uint16_t port = main.TCPServer()->localPort();
        const std::string issue =
            "<?xml version=\"1.0\" encoding=\"UTF-8\"?><Request type=\"IssueCard\">"
            "<Hotel>h</Hotel><RegisterId>R1</RegisterId><BuildingCode>A</BuildingCode>"
            "<FloorCode>03</FloorCode><RoomCode>05</RoomCode><GuestName>张三</GuestName>"
            "<InDate>2030-05-01</InDate><InTime>14:00:00</InTime><OutDate>2030-05-03</OutDate>"
            "<OutTime>12:00:00</OutTime><IsCopy>0</IsCopy></Request>";
        // Five requests in a fixed order: an issue, a read, an erase, a read, and an unknown type.
        // Each one goes over its own exchange with a 30-second limit.
        for (const std::string& request :
             {issue, std::string("<r type=\"ReadCard\"/>"), std::string("<r type=\"EraseCard\"/>"),
              std::string("<r type=\"ReadCard\"/>"), std::string("<r type=\"Unknown\"/>")}) {
            const PmsClient::Reply reply = exchange(port, request, std::chrono::seconds(30));
            bytes.responses.push_back(std::to_string(reply.kind) + ":" + reply.text);
            // The server logs its last entry after answering: the next request waits for it, so
            // that the log's order is the same in every run.
            waitForEntry(folder.file("20240501.LOG"), DoneEntry, bytes.responses.size());
        }

        // Fixed check-in and check-out times, so the card that the test dialog writes has the same
        // record in both runs. That card is the second of the two records expected at the end.
        TDoorlockTestForm test;
        test.findChild<QLineEdit*>(QStringLiteral("CheckInDateTimeTxt"))
            ->setText(QStringLiteral("2030-05-01 14:00:00"));
        test.findChild<QLineEdit*>(QStringLiteral("CheckOutDateTimeTxt"))
            ->setText(QStringLiteral("2030-05-03 12:00:00"));
        for (const char* name : {"OpenPortBtn", "beepBtn", "WriteCardBtn", "ReadCardBtn",
                                 "EraseCardBtn", "ReadCardBtn", "ClosePortBtn", "OpenPortBtn"}) {
            QTest::mouseClick(button(&test, name), Qt::LeftButton);
        }

        TOptionForm options;
        // By the checks at the end of the test, these choices store PortName=COM2, VerIDName=PA版
        // and CardTypeName=EM卡, and the authorisation code becomes 7.
        options.findChild<QComboBox*>(QStringLiteral("PortNameCmb"))->setCurrentIndex(2);
        options.findChild<QComboBox*>(QStringLiteral("cbbVerIDName"))->setCurrentIndex(1);
        options.findChild<QComboBox*>(QStringLiteral("cbbCardTypeName"))->setCurrentIndex(1);
        options.findChild<QLineEdit*>(QStringLiteral("edtAuthCode"))->setText(QStringLiteral("7"));
        QTest::mouseClick(button(&options, "OKBtn"), Qt::LeftButton);
        // The options dialog's OK raises exactly one box, the restart notice, and nothing else.
        EXPECT_EQ(recorder.take().size(), 1u) << "the restart notice";
    }

    // Released in reverse order. Each global is set to null before the object it points at is
    // destroyed.
    driver->ClosePort();
    Doorlock = nullptr;
    driver.reset();
    CloseDoorlockRecordManager();
    LogFile = nullptr;
    log.reset();
    SysOption = nullptr;
    Option = nullptr;
    ::unsetenv("ENCODER_SIM_DIR");

    // The files are read only after everything that wrote them has been closed.
    bytes.log = readLogEntries(folder.file("20240501.LOG"));
    bytes.journal = readLines(folder.file("EncoderSim.log"));
    bytes.optionIni = readFile(folder.file("Option.ini"));
    bytes.records = databaseRows(folder.file("Client.mdb"),
                                 "select RegisterId, CardNo, RoomNo, CardType, LastCheckInTime, "
                                 "CheckInTime, CheckOutTime, IsCopy, GuestName "
                                 "from T_IssueCardRecord order by rowid");
    return bytes;
}

TEST(ServerLanguageBytes, theWireTheLogAndOptionIniAreTheSameInEnglish) {
    const SessionBytes chinese = runSession("zh_CN");
    const SessionBytes english = runSession("en");

    // Five responses in the Chinese run, so the equality checks below cannot pass on two empty
    // sessions.
    ASSERT_EQ(chinese.responses.size(), 5u);
    EXPECT_EQ(english.responses, chinese.responses);
    EXPECT_EQ(english.log, chinese.log);
    EXPECT_EQ(english.journal, chinese.journal);
    EXPECT_EQ(english.optionIni, chinese.optionIni);
    EXPECT_EQ(english.records, chinese.records);

    // The session did reach every place, with the system's Chinese texts.
    EXPECT_NE(chinese.responses[0].find("<ResultCode>200</ResultCode>"), std::string::npos)
        << chinese.responses[0];
    // Lower bounds showing that the session actually wrote to the log and to the encoder journal.
    EXPECT_GE(chinese.log.size(), 20u);
    EXPECT_GE(chinese.journal.size(), 10u);
    ASSERT_EQ(english.records.size(), 2u); // the PMS's card and the test dialog's
    // Column 8 is GuestName in the select's column order, so the Chinese guest name from the PMS
    // request must be stored unchanged.
    EXPECT_EQ(english.records[0][8], "张三");
    // Option.ini is stored in GBK and is converted to UTF-8 before its Chinese values are
    // searched.
    const std::string ini = gbkToUtf8(english.optionIni);
    EXPECT_NE(ini.find("VerIDName=PA版"), std::string::npos) << ini;
    EXPECT_NE(ini.find("CardTypeName=EM卡"), std::string::npos) << ini;
    EXPECT_NE(ini.find("PortName=COM2"), std::string::npos) << ini;
}

} // namespace
