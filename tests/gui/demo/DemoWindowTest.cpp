// The demo window driven through its real buttons, with the real simulated encoder library in a
// temporary encoder folder. What the library was asked is read back from the encoder's journal.

#include "MessageBoxRecorder.h"
#include "TempFolder.h"
#include "Unit1.h"

#include <QApplication>
#include <QDateTime>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QProcess>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

namespace {

// Expected title of every message box; main registers the same string as the application name.
const QString AppTitle = QStringLiteral("QJR7_CN_Demo");

class DemoWindow : public ::testing::Test {
protected:
    void SetUp() override {
        // The library finds its state and journal here instead of beside the executable.
        setenv("ENCODER_SIM_DIR", m_sim.path().c_str(), 1);
        // The form is created only after the variable is set, so anything it does with the library
        // at start-up already sees this test's folder.
        m_form = std::make_unique<TForm1>();
        m_form->show();
    }

    void TearDown() override {
        // Torn down in reverse of SetUp: the window goes before the folder variable is cleared.
        m_form.reset();
        unsetenv("ENCODER_SIM_DIR");
    }

    // Sets up the simulated encoder through its own command-line tool.
    void sim(const QStringList& args) {
        // The tool always gets "--dir <folder>" in front of the caller's arguments. It has 10
        // seconds to finish, and a nonzero exit fails with its standard error. These fatal asserts
        // leave only this helper, not the calling test.
        QProcess process;
        process.start(QStringLiteral(ENCODER_SIM_PATH),
                      QStringList{QStringLiteral("--dir"), QString::fromStdString(m_sim.path())} +
                          args);
        ASSERT_TRUE(process.waitForFinished(10000));
        ASSERT_EQ(process.exitCode(), 0) << process.readAllStandardError().toStdString();
    }

    // Puts a guest card on the pad.
    void putCard(const QString& lock, const QString& start, int unit, int length, int stop,
                 const QString& number) {
        // Example: putCard("0A1B2C3D4E5F", "24050113", 1, 3, 1, "00000ABCDE") runs "card --lock
        // 0A1B2C3D4E5F --start 24050113 --unit 1 --length 3 --stop 1 --number 00000ABCDE".
        sim({"card", "--lock", lock, "--start", start, "--unit", QString::number(unit), "--length",
             QString::number(length), "--stop", QString::number(stop), "--number", number});
    }

    // Re-read from disk on every call. Each line records one library call as "Name(args) =
    // result".
    std::vector<std::string> journal() const { return readLines(m_sim.file("EncoderSim.log")); }

    // The journal lines written since the mark.
    std::vector<std::string> journalSince(size_t mark) const {
        // The mark is clamped to the current length, so a journal shorter than the mark yields an
        // empty list instead of an iterator past the end; mark 5 with 3 lines gives nothing.
        auto lines = journal();
        return {lines.begin() + static_cast<std::ptrdiff_t>(std::min(mark, lines.size())),
                lines.end()};
    }

    QLineEdit* field(const char* name) const {
        auto* edit = m_form->findChild<QLineEdit*>(QString::fromLatin1(name));
        // EXPECT, not ASSERT, so the helper can still return a value. A missing widget is reported
        // by name and the null pointer is returned, so callers that must stop check it themselves.
        EXPECT_NE(edit, nullptr) << name;
        return edit;
    }

    QPushButton* button(const char* name) const {
        auto* push = m_form->findChild<QPushButton*>(QString::fromLatin1(name));
        EXPECT_NE(push, nullptr) << name;
        return push;
    }

    // Presses a button and gives every message box it showed, in order.
    std::vector<MessageBoxRecorder::Box> press(const char* name) {
        // Same recorder pattern as in the language test: only the boxes raised by this one click
        // are returned.
        MessageBoxRecorder recorder;
        QTest::mouseClick(button(name), Qt::LeftButton);
        return recorder.take();
    }

    void setField(const char* name, const QString& text) { field(name)->setText(text); }
    QString text(const char* name) const { return field(name)->text(); }

    // Opens the encoder's port the way an operator does first.
    void openPort() {
        // Every test that touches the card buttons calls this first. Its library calls happen
        // before those tests take their journal mark.
        const auto boxes = press("Button1");
        ASSERT_EQ(boxes.size(), 1u);
        ASSERT_EQ(boxes[0].text, QStringLiteral("端口打开成功！"));
    }

    TempFolder m_sim;
    std::unique_ptr<TForm1> m_form;
};

// Checks the count before indexing. A plain message has no icon, the application title and only an
// OK button.
void expectMessage(const std::vector<MessageBoxRecorder::Box>& boxes, const QString& text) {
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].text, text);
    EXPECT_EQ(boxes[0].icon, QMessageBox::NoIcon);
    EXPECT_EQ(boxes[0].title, AppTitle);
    EXPECT_EQ(boxes[0].buttons, QMessageBox::Ok);
}

// Takes a single box, so tests that see several boxes check each one in turn.
void expectError(const MessageBoxRecorder::Box& box, const QString& text) {
    EXPECT_EQ(box.text, text);
    EXPECT_EQ(box.icon, QMessageBox::Critical);
    EXPECT_EQ(box.title, AppTitle);
    EXPECT_EQ(box.buttons, QMessageBox::Ok);
}

// ---- the window ----

TEST_F(DemoWindow, hasItsFixedFrameCaptionAndFont) {
    EXPECT_EQ(m_form->windowTitle(), QStringLiteral("QJ酒店锁接口演示程序(QJR7_CN_Demo)"));
    EXPECT_EQ(m_form->pos(), QPoint(229, 151));
    EXPECT_EQ(m_form->size(), QSize(651, 391));
    // Equal minimum and maximum sizes mean the window cannot be resized.
    EXPECT_EQ(m_form->minimumSize(), m_form->maximumSize());
    const Qt::WindowFlags flags = m_form->windowFlags();
    EXPECT_TRUE(flags.testFlag(Qt::WindowSystemMenuHint));
    EXPECT_FALSE(flags.testFlag(Qt::WindowMinimizeButtonHint));
    EXPECT_FALSE(flags.testFlag(Qt::WindowMaximizeButtonHint));
    EXPECT_EQ(m_form->font().family(), QStringLiteral("宋体"));
    EXPECT_EQ(m_form->font().pointSize(), 9);

    // Unnamed lookup: the first group box found under the form stands for the single group.
    auto* group = m_form->findChild<QGroupBox*>();
    ASSERT_NE(group, nullptr);
    EXPECT_EQ(group->geometry(), QRect(8, 8, 633, 305));
    EXPECT_TRUE(group->title().isEmpty());
}

TEST_F(DemoWindow, fieldsHaveTheirCaptionsDefaultsAndHelp) {
    struct Case {
        const char* name;
        int top;
        const char* caption;
        const char* defaultText; // nullptr: set at start-up, checked on its own
        const char* help;
        bool twoLines;
    };
    const Case cases[] = {
        {"txtComPort", 21, "通讯端口号：", "3",
         "与卡机的连接的端口号(从1开始,1-COM1,2-COM2,3-COM3,..)", false},
        {"txtVerID", 49, "版本号：", "0", "0-P3版，1-PA版，2-P9版", false},
        {"txtStopFlag", 76, "终止标志：", "0", "1 终止旧客人卡,0-不终止旧客人卡", false},
        {"txtLockID", 112, "房间编码：", "3A5E08B1D7F2",
         "房号门锁编码(请运行门锁接口工具[QJR7_CN_SDKTool.exe] 获取)", false},
        {"txtStartDate", 152, "起始时间：", nullptr,
         "开门的有效起始时间,格式15011223表示2015年1月12日23时", false},
        {"txtTimeUnit", 193, "时间单位：", "1", "-1-无效，0-小时，1-天，2-月，3-年", false},
        {"txtTimeLength", 228, "时间长度：", "1",
         "时间单位=小时或天,时间长度就为1-63,时间单位为月时，时间长度就为1-15,"
         "时间单位为年时，时间长度就为1-3",
         true},
        {"txtCardNo", 263, "卡号：", "",
         "唯一的开门卡卡片ID号,此ID号由接口自动完成,用户无需生成，但建议在应用程序中要管理起来",
         true},
    };
    auto* group = m_form->findChild<QGroupBox*>();
    ASSERT_NE(group, nullptr);
    // Collected once and searched for each field below.
    const auto labels = group->findChildren<QLabel*>();

    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QLineEdit* edit = field(c.name);
        ASSERT_NE(edit, nullptr);
        EXPECT_EQ(edit->parentWidget(), group);
        // All fields share x 111 and a 150 by 20 size; only the top differs from case to case.
        EXPECT_EQ(edit->geometry(), QRect(111, c.top, 150, 20));
        // The start date depends on the clock, so its default is checked in
        // startDateHoldsTheHourOfStartUp.
        if (c.defaultText) {
            EXPECT_EQ(edit->text(), QString::fromUtf8(c.defaultText));
        }

        const QLabel* caption = nullptr;
        const QLabel* help = nullptr;
        // The caption is the label whose buddy is the field. The help is the label at x 267 on the
        // field's top line, just right of the field's edge at 111 + 150 = 261.
        for (const QLabel* label : labels) {
            if (label->buddy() == edit) {
                caption = label;
            } else if (label->x() == 267 && label->y() == c.top) {
                help = label;
            }
        }
        ASSERT_NE(caption, nullptr);
        EXPECT_EQ(caption->text(), QString::fromUtf8(c.caption));
        // The caption must end at or before the field's left edge, so the two never overlap.
        EXPECT_LE(caption->geometry().right(), edit->x());
        EXPECT_EQ(caption->y(), c.top);

        ASSERT_NE(help, nullptr);
        EXPECT_EQ(help->text(), QString::fromUtf8(c.help));
        // The whole help text is visible: on one line, or wrapped onto exactly two.
        const QFontMetrics metrics(help->font());
        // Width the help text would need on a single line.
        const int oneLine = metrics.horizontalAdvance(help->text());
        if (c.twoLines) {
            EXPECT_TRUE(help->wordWrap());
            // Two-line help must be too wide for one line. Its wrapped height must fit the label
            // and stay under three line spacings; with a 12-pixel spacing, below 36.
            EXPECT_GT(oneLine, help->width());
            EXPECT_LE(help->heightForWidth(help->width()), help->height());
            EXPECT_LT(help->heightForWidth(help->width()), 3 * metrics.lineSpacing());
        } else {
            EXPECT_LE(oneLine, help->width());
        }
    }
}

TEST_F(DemoWindow, buttonsSitInOneRowBelowTheGroup) {
    struct Case {
        const char* name;
        const char* caption;
        int left;
    };
    const Case cases[] = {
        {"Button1", "获取端口", 24},  {"Button4", "读客人卡", 124}, {"Button7", "写客人卡", 225},
        {"Button5", "清客人卡", 326}, {"Button2", "关闭串口", 427}, {"Button6", "退出", 528},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QPushButton* push = button(c.name);
        ASSERT_NE(push, nullptr);
        EXPECT_EQ(push->parentWidget(), m_form.get());
        EXPECT_EQ(push->text(), QString::fromUtf8(c.caption));
        // Every button shares y 336 and a 95 by 33 size; only the left edge differs.
        EXPECT_EQ(push->geometry(), QRect(c.left, 336, 95, 33));
    }
}

TEST_F(DemoWindow, tabWalksTheButtonsThenTheFields) {
    // Tab focus only moves in the active window, so activation is forced and awaited even on the
    // offscreen platform.
    QApplication::setActiveWindow(m_form.get());
    ASSERT_TRUE(QTest::qWaitForWindowActive(m_form.get()));
    button("Button1")->setFocus(Qt::TabFocusReason);

    // Fourteen entries: starting on Button1, fourteen Tabs must come back to Button1, so the chain
    // is a closed cycle in this order, not left to right.
    const QStringList expected = {
        "Button2",       "Button4",      "Button5",   "Button6",   "Button7",
        "txtComPort",    "txtStopFlag",  "txtLockID", "txtCardNo", "txtTimeUnit",
        "txtTimeLength", "txtStartDate", "txtVerID",  "Button1",
    };
    QStringList visited;
    for (qsizetype i = 0; i < expected.size(); ++i) {
        // Each Tab goes to whichever widget holds focus at that moment.
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        visited << QApplication::focusWidget()->objectName();
    }
    EXPECT_EQ(visited, expected);
}

TEST_F(DemoWindow, startDateHoldsTheHourOfStartUp) {
    // Taken on both sides of the window's creation, so that an hour turning over in between
    // cannot fail the test.
    const QString before = QDateTime::currentDateTime().toString(QStringLiteral("yyMMddhh"));
    // A separate window from the fixture's, created between the two clock readings.
    TForm1 form;
    const QString after = QDateTime::currentDateTime().toString(QStringLiteral("yyMMddhh"));

    const QString shown = form.findChild<QLineEdit*>(QStringLiteral("txtStartDate"))->text();
    // "yyMMddhh" always gives eight digits; 1 May 2024 at 13 h becomes "24050113".
    EXPECT_EQ(shown.size(), 8);
    EXPECT_TRUE(shown == before || shown == after) << shown.toStdString();
}

TEST_F(DemoWindow, exitClosesTheWindow) {
    ASSERT_TRUE(m_form->isVisible());
    // Exit shows no box at all.
    EXPECT_TRUE(press("Button6").empty());
    EXPECT_FALSE(m_form->isVisible());
}

// ---- the port ----

TEST_F(DemoWindow, getPortWithoutEncoderReportsItShowsPortTwoAndStillOpensIt) {
    // Even with the encoder unplugged, the window puts 2 in the port field and still calls
    // OpenPort(2). Both calls return 20, and each failure gets its own error box.
    sim({"unplug"});
    // Marked after the setup, so the comparison covers only what the button press asked of the
    // library.
    const size_t mark = journal().size();

    const auto boxes = press("Button1");

    EXPECT_EQ(text("txtComPort"), QStringLiteral("2"));
    ASSERT_EQ(boxes.size(), 2u);
    expectError(boxes[0], QStringLiteral("没有找到读卡机"));
    expectError(boxes[1], QStringLiteral("没有找到读卡机"));
    const std::vector<std::string> calls = {"QJSDK_GetReaderPort() = 20", "QJSDK_OpenPort(2) = 20"};
    EXPECT_EQ(journalSince(mark), calls);
}

TEST_F(DemoWindow, getPortShowsTheEncodersPortAndOpensIt) {
    sim({"plug", "--port", "7"});
    // A non-number is filled in first, so the 7 can only have come from the library.
    setField("txtComPort", QStringLiteral("not read"));
    const size_t mark = journal().size();

    const auto boxes = press("Button1");

    expectMessage(boxes, QStringLiteral("端口打开成功！"));
    EXPECT_EQ(text("txtComPort"), QStringLiteral("7"));
    const std::vector<std::string> calls = {"QJSDK_GetReaderPort() = 0", "QJSDK_OpenPort(7) = 0"};
    EXPECT_EQ(journalSince(mark), calls);
}

TEST_F(DemoWindow, closePortReportsSuccess) {
    openPort();
    const size_t mark = journal().size();
    expectMessage(press("Button2"), QStringLiteral("端口关闭成功！"));
    EXPECT_EQ(journalSince(mark), std::vector<std::string>{"QJSDK_ClosePort() = 0"});
}

// ---- the card buttons ----

TEST_F(DemoWindow, readFillsTheFieldsAndAWriteAfterItPassesThemBack) {
    openPort();
    putCard("0A1B2C3D4E5F", "24050113", 1, 3, 1, "00000ABCDE");
    // The version field reaches the library as the first SetLockVer argument.
    setField("txtVerID", QStringLiteral("2"));
    size_t mark = journal().size();

    expectMessage(press("Button4"), QStringLiteral("读卡成功！卡号：00000ABCDE  开始时间：24050113"
                                                   "  门锁编码：0A1B2C3D4E5F"));
    EXPECT_EQ(text("txtLockID"), QStringLiteral("0A1B2C3D4E5F"));
    EXPECT_EQ(text("txtStartDate"), QStringLiteral("24050113"));
    EXPECT_EQ(text("txtTimeUnit"), QStringLiteral("1"));
    EXPECT_EQ(text("txtTimeLength"), QStringLiteral("3"));
    EXPECT_EQ(text("txtStopFlag"), QStringLiteral("1"));
    EXPECT_EQ(text("txtCardNo"), QStringLiteral("00000ABCDE"));
    // Each card button first calls SetLockVer with the version field, then its own card call.
    std::vector<std::string> calls = {"QJSDK_SetLockVer(2,0,0) = 0", "QJSDK_ReadGuestCard() = 0"};
    EXPECT_EQ(journalSince(mark), calls);

    // New mark, so the write's calls are checked on their own. The write passes back what the read
    // filled in: lock, start, unit 1, length 3, stop 1.
    mark = journal().size();
    const auto boxes = press("Button7");

    calls = {"QJSDK_SetLockVer(2,0,0) = 0",
             "QJSDK_WriteGuestCard(0A1B2C3D4E5F,24050113,1,3,1) = 0"};
    EXPECT_EQ(journalSince(mark), calls);
    ASSERT_EQ(boxes.size(), 1u);
    const QString written = text("txtCardNo");
    // The new card number varies, so only its shape is checked: ten characters, unlike the read
    // card and unlike all F's.
    EXPECT_EQ(written.size(), 10);
    EXPECT_NE(written, QStringLiteral("00000ABCDE"));
    EXPECT_NE(written, QStringLiteral("FFFFFFFFFF"));
    expectMessage(boxes, QStringLiteral("写卡成功！卡号：") + written);
}

TEST_F(DemoWindow, writeTrimsTextsAndPassesOutOfRangeValuesUnchanged) {
    openPort();
    // Surrounding spaces are trimmed before the call. Length 64 is passed unchanged, past the 1–63
    // that the help allows for hours. The library answers 39, shown as an error box, and the card
    // field stays empty.
    setField("txtLockID", QStringLiteral("  3A5E08B1D7F2 "));
    setField("txtStartDate", QStringLiteral(" 24050113"));
    setField("txtTimeUnit", QStringLiteral("0"));
    setField("txtTimeLength", QStringLiteral("64"));
    const size_t mark = journal().size();

    const auto boxes = press("Button7");

    const std::vector<std::string> calls = {
        "QJSDK_SetLockVer(0,0,0) = 0", "QJSDK_WriteGuestCard(3A5E08B1D7F2,24050113,0,64,0) = 39"};
    EXPECT_EQ(journalSince(mark), calls);
    ASSERT_EQ(boxes.size(), 1u);
    expectError(boxes[0], QStringLiteral("时间长度错误"));
    EXPECT_TRUE(text("txtCardNo").isEmpty());
}

TEST_F(DemoWindow, clearErasesTheCardOnThePad) {
    openPort();
    putCard("3A5E08B1D7F2", "24050113", 1, 1, 0, "0000000042");
    size_t mark = journal().size();

    expectMessage(press("Button5"), QStringLiteral("销卡成功！"));
    const std::vector<std::string> calls = {"QJSDK_SetLockVer(0,0,0) = 0",
                                            "QJSDK_ClearGuestCard() = 0"};
    EXPECT_EQ(journalSince(mark), calls);

    // The erased card now reads as such.
    const auto boxes = press("Button4");
    ASSERT_EQ(boxes.size(), 1u);
    expectError(boxes[0], QStringLiteral("这张卡是已注销的卡"));
}

TEST_F(DemoWindow, failedReadShowsTheCodesTextAndChangesNoField) {
    struct Case {
        int code;
        const char* message;
    };
    // Known codes get their own text. Any other code, negative included, gets a generic text with
    // the number appended, so 19 ends in ":19".
    const Case cases[] = {
        {22, "没有找到可用的卡片"},       {26, "卡机错误"},
        {33, "这张卡是已注销的卡"},       {39, "时间长度错误"},
        {19, "不知道的错误,错误代码:19"}, {-5, "不知道的错误,错误代码:-5"},
    };
    openPort();
    // A card is on the pad, so a read that went ahead despite the failure would overwrite the
    // fields with its values.
    putCard("0A1B2C3D4E5F", "24050113", 2, 4, 1, "00000ABCDE");
    const QStringList names = {"txtStopFlag", "txtLockID",     "txtStartDate",
                               "txtTimeUnit", "txtTimeLength", "txtCardNo"};
    QStringList before;
    for (const QString& name : names) {
        before << text(name.toLatin1().constData());
    }

    for (const Case& c : cases) {
        SCOPED_TRACE(c.code);
        // Armed anew for each case, so every press meets its own failing code.
        sim({"fail", QString::number(c.code), "--times", "1", "--on", "read"});
        const auto boxes = press("Button4");
        ASSERT_EQ(boxes.size(), 1u);
        expectError(boxes[0], QString::fromUtf8(c.message));
        QStringList after;
        for (const QString& name : names) {
            after << text(name.toLatin1().constData());
        }
        EXPECT_EQ(after, before);
    }
}

// ---- number fields ----

TEST_F(DemoWindow, badVerIdStopsEveryCardButtonBeforeAnyLibraryCall) {
    openPort();
    // The field is reset before each button, and the journal must stay empty: the version is
    // checked before any library call, SetLockVer included.
    for (const char* name : {"Button4", "Button5", "Button7"}) {
        SCOPED_TRACE(name);
        setField("txtVerID", QStringLiteral("P3"));
        const size_t mark = journal().size();

        const auto boxes = press(name);

        ASSERT_EQ(boxes.size(), 1u);
        // Conversion errors quote the text exactly as typed.
        expectError(boxes[0], QStringLiteral("'P3' is not a valid integer value"));
        EXPECT_TRUE(journalSince(mark).empty());
    }
}

TEST_F(DemoWindow, badNumberStopsTheWriteAfterSetLockVer) {
    struct Case {
        const char* timeLength;
        const char* timeUnit;
        const char* stopFlag;
        const char* reported;
    };
    // The fields are converted length, unit, stop flag: the first bad one is reported.
    const Case cases[] = {
        {"1", "1", "yes", "'yes' is not a valid integer value"},
        {"1", "", "0", "'' is not a valid integer value"},
        {"1.5", "day", "0", "'1.5' is not a valid integer value"},
        {"2147483648", "1", "0", "'2147483648' is not a valid integer value"},
    };
    openPort();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.reported);
        setField("txtTimeLength", QString::fromUtf8(c.timeLength));
        setField("txtTimeUnit", QString::fromUtf8(c.timeUnit));
        setField("txtStopFlag", QString::fromUtf8(c.stopFlag));
        const size_t mark = journal().size();

        const auto boxes = press("Button7");

        ASSERT_EQ(boxes.size(), 1u);
        expectError(boxes[0], QString::fromUtf8(c.reported));
        // SetLockVer already ran before the number fields are converted, so the journal holds
        // exactly that one call.
        EXPECT_EQ(journalSince(mark), std::vector<std::string>{"QJSDK_SetLockVer(0,0,0) = 0"});
    }
}

TEST_F(DemoWindow, wholeNumbersInAnyUsualSpellingReachTheLibrary) {
    struct Case {
        const char* typed;
        const char* passed;
    };
    const Case cases[] = {
        {"1", "1"}, {" 2 ", "2"}, {"+1", "1"}, {"-1", "-1"}, {"-2147483648", "-2147483648"}};
    openPort();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.typed);
        setField("txtVerID", QString::fromUtf8(c.typed));
        const size_t mark = journal().size();
        // Clear is used because its first call is SetLockVer. Only that first journal line is
        // checked, whatever the clear itself returns.
        press("Button5");
        const auto calls = journalSince(mark);
        ASSERT_FALSE(calls.empty());
        EXPECT_EQ(calls[0], std::string("QJSDK_SetLockVer(") + c.passed + ",0,0) = 0");
    }
}

} // namespace

int main(int argc, char* argv[]) {
    // Runs offscreen unless the caller chose a platform, so the tests need no display.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    QApplication app(argc, argv);
    // Set before any test runs, because every box is expected to carry this title.
    QApplication::setApplicationName(AppTitle);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
