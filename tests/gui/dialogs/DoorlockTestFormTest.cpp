// The door-lock test dialog with the real simulated encoder and a copy of the delivered
// Client.mdb: what reaches the encoder (its journal) and what the card records keep.

#include "CardOperationMetrics.h"
#include "DatabaseRows.h"
#include "DialogFixture.h"
#include "DoorlockRecordManagerUnit.h"
#include "DoorlockTestFormUnit.h"
#include "KeyJournal.h"
#include "platform/DateTime.h"

#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QStyle>
#include <QStyleOptionFrame>

namespace {

// TDateTime counts days as a double, so one second is 1/86400 of a day. The millisecond gives room
// for rounding when times are compared.
constexpr TDateTime OneSecond = 1.0 / 86400;
constexpr TDateTime OneMillisecond = OneSecond / 1000;

class DoorlockTestDialog : public DialogFixture {
protected:
    void SetUp() override {
        DialogFixture::SetUp();
        // The form is built after the base SetUp, so at construction it already finds the
        // fixture's settings and driver.
        m_form = std::make_unique<TDoorlockTestForm>();
        m_form->show();
    }

    QLineEdit* field(const char* name) const {
        auto* edit = m_form->findChild<QLineEdit*>(QString::fromLatin1(name));
        EXPECT_NE(edit, nullptr) << name;
        return edit;
    }
    void setCopy(bool copy) { m_form->findChild<QCheckBox*>("IsCopyCheckBox")->setChecked(copy); }

    std::vector<MessageBoxRecorder::Box> press(const char* name) {
        return click(m_form.get(), name);
    }
    void openPort() { ASSERT_TRUE(press("OpenPortBtn").empty()); }

    // Text that does not parse records a failure and returns 0.
    TDateTime timeOf(const char* name) const {
        TDateTime value = 0;
        EXPECT_TRUE(tryParseDateTime(field(name)->text().toStdString(), value)) << name;
        return value;
    }

    // The journal line of a guest card write with the given start and end.
    static std::string writeCall(const char* lockCode, TDateTime begin, TDateTime end, bool copy) {
        // Builds the expected line: the start as yymmddhh, a fixed 1, the day count from
        // daysBetween plus one, then 0 for a copy and 1 for a new card. For example, a start of
        // 2024-05-01 13:00:00 becomes 24050113.
        return std::string("QJSDK_WriteGuestCard(") + lockCode + "," +
               formatDateTime("yymmddhh", begin) + ",1," +
               std::to_string(daysBetween(begin, end) + 1) + "," + (copy ? "0" : "1") + ") = 0";
    }

    std::vector<std::string> writeCalls() const {
        std::vector<std::string> calls;
        for (const auto& line : journal()) {
            // rfind with position 0 only tests whether the line starts with the prefix. Port, read
            // and erase lines are dropped.
            if (line.rfind("QJSDK_WriteGuestCard(", 0) == 0) {
                calls.push_back(line);
            }
        }
        return calls;
    }

    std::vector<std::vector<std::string>> roomRows() const {
        return rows("select RoomNo, LastCheckInTime from T_Room");
    }
    std::vector<std::vector<std::string>> issueRows() const {
        // Columns come back as text in select order. The tests index them as 1 CardNo, 2 RoomNo, 4
        // LastCheckInTime, 5 CheckInTime, 7 IsCopy and 9 OpratingTime.
        return rows("select RegisterId, CardNo, RoomNo, CardType, LastCheckInTime, CheckInTime, "
                    "CheckOutTime, IsCopy, GuestName, OpratingTime from T_IssueCardRecord");
    }

    std::unique_ptr<TDoorlockTestForm> m_form;
};

TEST_F(DoorlockTestDialog, hasTheCaptionFrameControlsAndTabOrderOfItsForm) {
    EXPECT_EQ(m_form->windowTitle(), QStringLiteral("测试"));
    EXPECT_EQ(m_form->size(), QSize(599, 394));
    EXPECT_EQ(m_form->minimumSize(), m_form->maximumSize());
    EXPECT_FALSE(m_form->windowFlags().testFlag(Qt::WindowMaximizeButtonHint));
    EXPECT_EQ(m_form->font().family(), QStringLiteral("MS Sans Serif"));
    EXPECT_EQ(m_form->font().pointSize(), 8);

    // Labels are sized to their text: only their corner is fixed.
    const struct {
        const char* name;
        QRect geometry;
        const char* text;
    } controls[] = {
        {"OpenPortBtn", {144, 24, 75, 25}, "打开串口"},
        {"beepBtn", {280, 24, 75, 25}, "Beep"},
        {"ClosePortBtn", {424, 24, 75, 25}, "关闭串口"},
        {"Label2", {104, 152, 0, 0}, "楼号:"},
        {"RoomBuildingCodeTxt", {160, 152, 71, 21}, "00"},
        {"Label3", {248, 152, 0, 0}, "楼层:"},
        {"RoomFloorCodeTxt", {280, 152, 71, 21}, "01"},
        {"Label4", {392, 152, 0, 0}, "房号:"},
        {"RoomNoTxt", {424, 152, 71, 21}, "01"},
        {"Label7", {96, 200, 0, 0}, "起始时间："},
        {"CheckInDateTimeTxt", {160, 200, 121, 21}, nullptr},
        {"Label8", {304, 200, 0, 0}, "到"},
        {"CheckOutDateTimeTxt", {336, 200, 121, 21}, nullptr},
        {"IsCopyCheckBox", {320, 256, 57, 17}, "复制"},
        {"WriteCardBtn", {424, 248, 75, 25}, "写卡"},
        {"Label1", {104, 312, 0, 0}, "卡号"},
        {"CardNoTxt", {160, 304, 121, 21}, ""},
        {"ReadCardBtn", {320, 304, 75, 25}, "读卡"},
        {"EraseCardBtn", {424, 304, 75, 25}, "销卡"},
    };
    for (const auto& c : controls) {
        auto* widget = m_form->findChild<QWidget*>(QString::fromLatin1(c.name));
        ASSERT_NE(widget, nullptr) << c.name;
        // Labels stop at the continue, so the zero sizes in their rows are never compared.
        if (auto* label = qobject_cast<QLabel*>(widget)) {
            EXPECT_EQ(label->pos(), c.geometry.topLeft()) << c.name;
            EXPECT_EQ(label->text(), QString::fromUtf8(c.text)) << c.name;
            EXPECT_GE(label->width(), label->sizeHint().width()) << c.name;
            continue;
        }
        EXPECT_EQ(widget->geometry(), c.geometry) << c.name;
        if (auto* button = qobject_cast<QAbstractButton*>(widget)) {
            EXPECT_EQ(button->text(), QString::fromUtf8(c.text)) << c.name;
        } else if (c.text != nullptr) {
            // Every entry that is neither a label nor a button is a line edit, so the cast result
            // is used directly.
            EXPECT_EQ(qobject_cast<QLineEdit*>(widget)->text(), QString::fromUtf8(c.text))
                << c.name;
        }
    }
    // The copy box starts unchecked, so a write issues a new card by default.
    EXPECT_FALSE(m_form->findChild<QCheckBox*>("IsCopyCheckBox")->isChecked());

    // Thirteen steps after the first widget give 14 names. The list ends back on OpenPortBtn, so
    // the order forms one cycle over all 13 focusable controls.
    EXPECT_EQ(tabWalk(m_form.get(), "OpenPortBtn", 13),
              QStringList({"OpenPortBtn", "ClosePortBtn", "CardNoTxt", "RoomNoTxt",
                           "RoomFloorCodeTxt", "RoomBuildingCodeTxt", "ReadCardBtn", "WriteCardBtn",
                           "EraseCardBtn", "CheckInDateTimeTxt", "CheckOutDateTimeTxt", "beepBtn",
                           "IsCopyCheckBox", "OpenPortBtn"}));
}

TEST_F(DoorlockTestDialog, timeBoxesHoldAnHourAgoAndTwoDaysAheadToTheSecond) {
    // The fixture's form was built before these time marks were taken. The replacement is made
    // between before and after, so the times in its boxes must fall inside that window.
    m_form.reset();
    const TDateTime before = now();
    m_form = std::make_unique<TDoorlockTestForm>();
    const TDateTime after = now();

    // The text must be exactly date, space and time, with nothing before or after.
    const QRegularExpression shape(QStringLiteral("^\\d{4}-\\d{2}-\\d{2} \\d{2}:\\d{2}:\\d{2}$"));
    for (const char* name : {"CheckInDateTimeTxt", "CheckOutDateTimeTxt"}) {
        EXPECT_TRUE(shape.match(field(name)->text()).hasMatch())
            << field(name)->text().toStdString();
    }
    // The whole text fits the box: nothing scrolls out of sight at either end.
    for (const char* name : {"CheckInDateTimeTxt", "CheckOutDateTimeTxt"}) {
        QLineEdit* box = field(name);
        // These are the frame options the line edit's style itself uses, so the content rectangle
        // computed here matches the one that is painted.
        QStyleOptionFrame frame;
        frame.initFrom(box);
        frame.rect = box->rect();
        frame.lineWidth = box->style()->pixelMetric(QStyle::PM_DefaultFrameWidth, &frame, box);
        // The edit keeps two pixels free on either side of its text.
        const int usable =
            box->style()->subElementRect(QStyle::SE_LineEditContents, &frame, box).width() - 4;
        EXPECT_LE(box->fontMetrics().horizontalAdvance(box->text()), usable) << name;
    }
    // The boxes show whole seconds: up to a second earlier than the moment they stand for.
    const TDateTime checkIn = timeOf("CheckInDateTimeTxt");
    // Check-in is set one hour (1/24 day) before creation. If before is 10:00:00.700, the
    // hour-back 09:00:00.700 shows as 09:00:00, which is 0.7 s under and within the one second
    // allowed.
    EXPECT_GE(checkIn, before - 1.0 / 24 - OneSecond - OneMillisecond);
    EXPECT_LE(checkIn, after - 1.0 / 24 + OneMillisecond);
    const TDateTime checkOut = timeOf("CheckOutDateTimeTxt");
    // Check-out is two whole days after creation, with the same margins.
    EXPECT_GE(checkOut, before + 2 - OneSecond - OneMillisecond);
    EXPECT_LE(checkOut, after + 2 + OneMillisecond);
}

TEST_F(DoorlockTestDialog, portAndCardButtonsCallTheDriverAndShowNothing) {
    const struct {
        const char* button;
        const char* call; // the journal line's start; nullptr: the encoder is not called
    } cases[] = {
        {"OpenPortBtn", "QJSDK_OpenPort(3) = 0"},
        {"beepBtn", nullptr},
        {"EraseCardBtn", "QJSDK_ClearGuestCard() = 0"},
        {"ClosePortBtn", "QJSDK_ClosePort() = 0"},
    };
    // The cases run in table order on one form, so the erase happens while the port is open and
    // the close comes last.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.button);
        // Marking the journal's length before each press separates that press's lines from all
        // earlier ones.
        const size_t mark = journal().size();
        EXPECT_TRUE(press(c.button).empty());
        const auto calls = journalSince(mark);
        if (c.call == nullptr) {
            EXPECT_TRUE(calls.empty());
        } else {
            ASSERT_FALSE(calls.empty());
            // Only the newest line is compared, so any lines written before it in the same press
            // are allowed.
            EXPECT_EQ(calls.back(), c.call);
        }
    }
}

TEST_F(DoorlockTestDialog, defaultsWriteLockCode01UnderRoomKey000101AndReadShowsTheCard) {
    // With UseNativeDoorlockDb=0 the room table stays empty, while SaveDoorlockRecord=1 still
    // keeps the issue record.
    useIni("[DoorlockOption]\r\nSaveDoorlockRecord=1\r\nUseNativeDoorlockDb=0\r\n");
    openPort();
    const TDateTime checkIn = timeOf("CheckInDateTimeTxt");
    const TDateTime checkOut = timeOf("CheckOutDateTimeTxt");

    // before and after bracket the press, so the record's operating time can be checked against
    // them.
    const TDateTime before = now();
    EXPECT_TRUE(press("WriteCardBtn").empty());
    const TDateTime after = now();

    // The entered times reach the encoder unchanged.
    EXPECT_EQ(writeCalls(), std::vector<std::string>{writeCall("01", checkIn, checkOut, false)});
    EXPECT_TRUE(roomRows().empty());
    const auto records = issueRows();
    ASSERT_EQ(records.size(), 1u);
    const auto& r = records[0];
    EXPECT_EQ(r[0], "");
    // A card number other than 0 marks a successful write. A failed write stores 0, as the
    // failed-write test shows.
    EXPECT_NE(r[1], "0");
    EXPECT_EQ(r[2], "000101");
    EXPECT_EQ(r[3], "1");
    // For a new card, LastCheckInTime and CheckInTime both hold the entered check-in, and IsCopy
    // is 0.
    EXPECT_EQ(r[4], toIsoText(checkIn));
    EXPECT_EQ(r[5], toIsoText(checkIn));
    EXPECT_EQ(r[6], toIsoText(checkOut));
    EXPECT_EQ(r[7], "0");
    EXPECT_EQ(r[8], "Test");
    TDateTime operated = 0;
    ASSERT_TRUE(tryParseIsoText(r[9], operated));
    EXPECT_GE(operated, before - OneMillisecond);
    EXPECT_LE(operated, after + OneMillisecond);

    // The box is preset to 123 so that the read has to overwrite it with the number stored for the
    // written card.
    field("CardNoTxt")->setText("123");
    EXPECT_TRUE(press("ReadCardBtn").empty());
    EXPECT_EQ(field("CardNoTxt")->text().toStdString(), r[1]);
}

TEST_F(DoorlockTestDialog, copyForARoomWithoutRecordStartsAtNowMinusDelayAndStoresIt) {
    // With a copy and no room row, the start becomes now minus DelayMinutes, and the entered
    // check-in is not used.
    useIni("[DoorlockOption]\r\nUseNativeDoorlockDb=1\r\nSaveDoorlockRecord=1\r\n"
           "DelayMinutes=90\r\n");
    openPort();
    setCopy(true);
    const TDateTime checkIn = timeOf("CheckInDateTimeTxt");
    const TDateTime checkOut = timeOf("CheckOutDateTimeTxt");

    const TDateTime before = now();
    EXPECT_TRUE(press("WriteCardBtn").empty());
    const TDateTime after = now();

    const auto rooms = roomRows();
    ASSERT_EQ(rooms.size(), 1u);
    EXPECT_EQ(rooms[0][0], "000101");
    TDateTime begin = 0;
    ASSERT_TRUE(tryParseIsoText(rooms[0][1], begin));
    // For example, before 12:00:00.000 gives a start no earlier than 10:30:00.000, minus the
    // millisecond margin.
    EXPECT_GE(begin, incMinute(before, -90) - OneMillisecond);
    EXPECT_LE(begin, incMinute(after, -90) + OneMillisecond);

    // The copy's write takes the stored room start as its begin, keeps the entered check-out, and
    // carries the copy flag 0.
    EXPECT_EQ(writeCalls(), std::vector<std::string>{writeCall("01", begin, checkOut, true)});
    const auto records = issueRows();
    ASSERT_EQ(records.size(), 1u);
    // LastCheckInTime holds the room start, while CheckInTime keeps the time that was entered.
    EXPECT_EQ(records[0][4], rooms[0][1]);
    EXPECT_EQ(records[0][5], toIsoText(checkIn));
    EXPECT_EQ(records[0][7], "1");
}

TEST_F(DoorlockTestDialog, copyTakesTheRoomsStartUnchangedAndANewCardMovesIt) {
    // DelayMinutes=-5 moves a new card's start five minutes after now, because the delay is
    // subtracted from now (checked below).
    useIni("[DoorlockOption]\r\nUseNativeDoorlockDb=1\r\nDelayMinutes=-5\r\n");
    TDateTime stored = 0;
    ASSERT_TRUE(tryParseDateTime("2024-05-01 13:00:00", stored));
    // The room starts at 13:00 while the box will say 14:00, so the write line shows which of the
    // two is used.
    DoorlockRecordManager->InsertRoom("000101", stored);
    openPort();
    field("CheckInDateTimeTxt")->setText("2024-05-01 14:00:00");
    field("CheckOutDateTimeTxt")->setText("2024-05-03 12:00:00");

    setCopy(true);
    EXPECT_TRUE(press("WriteCardBtn").empty());
    // The hour 13 comes from the stored start, not from the entered 14:00. The final 0 is the copy
    // flag.
    EXPECT_EQ(writeCalls().back(), "QJSDK_WriteGuestCard(01,24050113,1,2,0) = 0");
    // The copy leaves the room's start as it was, stored with milliseconds.
    EXPECT_EQ(roomRows(),
              (std::vector<std::vector<std::string>>{{"000101", "2024-05-01 13:00:00.000"}}));

    // A new card starts now (moved by the delay) and becomes the room's start.
    setCopy(false);
    // Check-out three days ahead leaves the span well after the new start.
    field("CheckOutDateTimeTxt")
        ->setText(QString::fromStdString(formatDateTime("yyyy-mm-dd hh:nn:ss", now() + 3)));
    const TDateTime checkOut = timeOf("CheckOutDateTimeTxt");
    const TDateTime before = now();
    EXPECT_TRUE(press("WriteCardBtn").empty());
    const TDateTime after = now();
    const auto rooms = roomRows();
    ASSERT_EQ(rooms.size(), 1u);
    TDateTime begin = 0;
    // The new card replaces the room's start with now plus five minutes.
    ASSERT_TRUE(tryParseIsoText(rooms[0][1], begin)) << rooms[0][1];
    EXPECT_GE(begin, incMinute(before, 5) - OneMillisecond);
    EXPECT_LE(begin, incMinute(after, 5) + OneMillisecond);
    EXPECT_EQ(writeCalls().back(), writeCall("01", begin, checkOut, false));
}

TEST_F(DoorlockTestDialog, aFailedWriteIsRecordedWithCardNumberZeroAndLeavesTheRoom) {
    useIni("[DoorlockOption]\r\nUseNativeDoorlockDb=1\r\nSaveDoorlockRecord=1\r\n");
    // The port is not open: the encoder refuses the card.
    EXPECT_TRUE(press("WriteCardBtn").empty());
    ASSERT_EQ(writeCalls().size(), 1u);
    // Code 20 is what the encoder returns when the port is closed, as the key-journal test also
    // expects.
    EXPECT_NE(writeCalls()[0].find(") = 20"), std::string::npos) << writeCalls()[0];
    // A failed write adds no room row, even with UseNativeDoorlockDb=1.
    EXPECT_TRUE(roomRows().empty());
    const auto records = issueRows();
    ASSERT_EQ(records.size(), 1u);
    // The failed issue is still recorded, with card number 0, under the default room.
    EXPECT_EQ(records[0][1], "0");
    EXPECT_EQ(records[0][2], "000101");
}

TEST_F(DoorlockTestDialog, aTimeBoxThatDoesNotParseReachesNoEncoderAndNoRecord) {
    useIni("[DoorlockOption]\r\nUseNativeDoorlockDb=1\r\nSaveDoorlockRecord=1\r\n");
    openPort();
    setCopy(true);
    const struct {
        const char* box;
        const char* text;
    } cases[] = {
        {"CheckInDateTimeTxt", ""},
        {"CheckInDateTimeTxt", "tomorrow"},
        {"CheckOutDateTimeTxt", "2024-13-01 10:00:00"},
        {"CheckOutDateTimeTxt", "2024-05-01"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.box) + " = '" + c.text + "'");
        // The box is restored after each case, so only one box is bad at a time.
        const QString saved = field(c.box)->text();
        field(c.box)->setText(QString::fromUtf8(c.text));
        const size_t mark = journal().size();

        const auto boxes = press("WriteCardBtn");
        ASSERT_EQ(boxes.size(), 1u);
        expectErrorBox(
            boxes[0],
            QStringLiteral("'%1' is not a valid date and time").arg(QString::fromUtf8(c.text)));
        // Parsing happens before anything else, so neither the encoder nor either table is
        // touched.
        EXPECT_TRUE(journalSince(mark).empty());
        EXPECT_TRUE(roomRows().empty());
        EXPECT_TRUE(issueRows().empty());
        field(c.box)->setText(saved);
    }
}

// With the key journal on, each card button is one entry (asked at the server's own screen, on
// its own encoder, with the driver's code); while the journal cannot be written the buttons
// reach no encoder and say why.
TEST_F(DoorlockTestDialog, cardButtonsAreJournalledAndRefusedWhileTheJournalIsDown) {
    // Opens the key journal for one scope and closes it when destroyed, so a failing ASSERT still
    // closes it.
    struct JournalOpen {
        JournalOpen(const std::string& folder, const TSysOption& option) {
            OpenKeyJournal(folder, option);
        }
        ~JournalOpen() { CloseKeyJournal(); }
    };
    useIni("[SysOption]\r\nKeyJournal=1\r\n");
    // The metrics are process-wide and hold the counts of earlier tests, so a snapshot is taken
    // here and subtracted later.
    const auto countsBefore = TheCardOperationMetrics.Counts();
    {
        // The scope ends before KeyJournal.db is read, so the journal is closed first.
        const JournalOpen journal(m_folder.path(), *m_sysOption);
        EXPECT_TRUE(press("WriteCardBtn").empty()); // the port is not open: code 20
        openPort();
        EXPECT_TRUE(press("WriteCardBtn").empty());
        EXPECT_TRUE(press("ReadCardBtn").empty());
        EXPECT_TRUE(press("EraseCardBtn").empty());
    }
    // This is the number the read left in the box. The second issue, the read and the erase all
    // name that card.
    const std::string card = field("CardNoTxt")->text().toStdString();
    const auto entries = databaseRows(m_folder.file("KeyJournal.db"),
                                      "SELECT Channel, Who, Encoder, Operation, Room, CardNo, "
                                      "Outcome, Code FROM KeyJournal ORDER BY Id");
    using Row = std::vector<std::string>;
    // The first write fails with code 20 and has no card number, because the port was still
    // closed.
    EXPECT_EQ(entries, (std::vector<Row>{
                           {"dialog", "console", "local", "issue", "000101", "", "failed", "20"},
                           {"dialog", "console", "local", "issue", "000101", card, "ok", "0"},
                           // The read and the erase name the card and, by its issue, the room.
                           {"dialog", "console", "local", "read", "000101", card, "ok", "0"},
                           {"dialog", "console", "local", "erase", "000101", card, "ok", "0"},
                       }));
    // Entry 1, the failed one, carries a non-empty message.
    EXPECT_NE(databaseRows(m_folder.file("KeyJournal.db"),
                           "SELECT Message FROM KeyJournal WHERE Id = 1")[0][0],
              "");
    // The metrics count the dialog's operations as they count every channel's.
    auto counts = TheCardOperationMetrics.Counts();
    // Subtracting the snapshot leaves only this test's four operations.
    for (const auto& [key, count] : countsBefore) {
        counts[key] -= count;
    }
    using Key = CardOperationMetrics::CountKey;
    EXPECT_EQ(counts[Key("dialog", "issue", "failed")], 1u);
    EXPECT_EQ(counts[Key("dialog", "issue", "ok")], 1u);
    EXPECT_EQ(counts[Key("dialog", "read", "ok")], 1u);
    EXPECT_EQ(counts[Key("dialog", "erase", "ok")], 1u);

    // A subfolder that does not exist, so the journal cannot be written there. The journal stays
    // open this way until the end of the test.
    const JournalOpen down(m_folder.file("missing/"), *m_sysOption);
    for (const char* button : {"WriteCardBtn", "ReadCardBtn", "EraseCardBtn"}) {
        SCOPED_TRACE(button);
        const size_t mark = journal().size();
        const auto boxes = press(button);
        ASSERT_EQ(boxes.size(), 1u);
        // All three buttons refuse with the same error box and make no encoder call.
        expectErrorBox(boxes[0], QStringLiteral("卡片日志无法写入，未操作"));
        EXPECT_TRUE(journalSince(mark).empty());
    }
}

TEST_F(DoorlockTestDialog, aFailedReadShowsZero) {
    openPort();
    // The pad holds a blank card, which the encoder cannot read as a guest card.
    field("CardNoTxt")->setText("123");
    EXPECT_TRUE(press("ReadCardBtn").empty());
    ASSERT_FALSE(journal().empty());
    // Twenty is the length of the read call's name together with its opening parenthesis.
    EXPECT_EQ(journal().back().substr(0, 20), "QJSDK_ReadGuestCard(");
    EXPECT_NE(journal().back().find(" = 31"), std::string::npos);
    // The failed read writes 0 over the preset 123.
    EXPECT_EQ(field("CardNoTxt")->text(), "0");
}

} // namespace
