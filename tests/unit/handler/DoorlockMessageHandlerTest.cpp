/*
 * Tests TDoorlockMessageHandler end to end against the simulated encoder. HandleMessage logs the
 * request and parses the XML. It picks ReadCard, EraseCard or IssueCard by the trimmed type
 * attribute and runs it through the bound Doorlock driver, then writes one answer ending in a NUL
 * byte and logs it. Parse failures and incomplete IssueCard requests throw RequestAbandoned
 * without any answer. IssueCard takes its values from the root's children by position and applies
 * DelayMinutes and DelayMinutes2; under UseNativeDoorlockDb and SaveDoorlockRecord it also uses
 * T_Room and T_IssueCardRecord.
 */
#include "DoorlockMessageHandlerUnit.h"
#include "DoorlockRecordManagerUnit.h"
#include "EncoderSimTool.h"
#include "HandlerFixture.h"
#include "SysOptionUnit.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>

namespace {

// This is the answer when no type matched: every field empty and CardNo 0. It is logged but not
// written.
const std::string EmptyResponse = "<DoorResponse><RequestID></RequestID><ResultCode></ResultCode>"
                                  "<ResultMessage></ResultMessage><CardNo>0</CardNo>"
                                  "</DoorResponse>";

std::string response(const std::string& code, const std::string& message, int64_t cardNo) {
    return "<DoorResponse><RequestID></RequestID><ResultCode>" + code +
           "</ResultCode><ResultMessage>" + message + "</ResultMessage><CardNo>" +
           std::to_string(cardNo) + "</CardNo></DoorResponse>";
}

// Date-times compared to well under a second.
bool same(TDateTime a, TDateTime b) {
    // TDateTime counts days, so 1e-7 is about 8.6 milliseconds.
    return std::fabs(a - b) < 1e-7;
}

using HandlerTest = HandlerFixture;

// A stay that the encoder accepts with a start of now: it ends two days from today.
std::vector<std::string> stayFromNow() {
    auto values = stayValues();
    // values[i] is the child at position i, so index 8 is the check-out date; the default stay
    // lies in 2024, which a start of now would already be past.
    values[8] = formatDateTime("yyyy-mm-dd", now() + 2);
    return values;
}

} // namespace

// Decoding follows the lead-byte and continuation arithmetic for one to three bytes, so an
// overlong form decodes rather than failing. C1 81 gives (0x01 << 6) | 0x01 = 0x41, which is A. A
// lone surrogate becomes U+FFFD, and any other failure returns an empty string.
TEST(DecodeRequest, followsTheOneToThreeByteRule) {
    struct Case {
        const char* what;
        std::string bytes;
        std::string text;
    };
    const Case cases[] = {
        {"ascii", "<a type=\"ReadCard\"/>", "<a type=\"ReadCard\"/>"},
        {"two and three bytes", "\xC3\xA9\xE5\xBC\xA0", "\xC3\xA9\xE5\xBC\xA0"},
        {"empty", "", ""},
        // GBK "张": lead 0xD5 wants one continuation, 0xC5 is not one.
        {"legacy double-byte", "<a>\xD5\xC5</a>", ""},
        {"ends inside a character", "ab\xE5\xBC", ""},
        {"continuation out of range", "\xE5\x41\x80", ""},
        {"four-byte character", "\xF0\x9F\x98\x80z", ""},
        // The rule's own arithmetic: an overlong form is the character it spells.
        {"overlong", "\xC1\x81", "A"},
        // A surrogate pair sent as two three-byte characters is one character.
        {"surrogate pair", "\xED\xA0\xBD\xED\xB8\x80", "\xF0\x9F\x98\x80"},
        {"lone surrogate", "x\xED\xA0\x80", "x\xEF\xBF\xBD"},
    };
    for (const Case& c : cases) {
        // A failure and an empty request both give an empty string.
        EXPECT_EQ(DecodeRequest(c.bytes), c.text) << c.what;
    }
}

TEST(TResponse, writesOneLineWithSignedDecimalCardNo) {
    TResponse r;
    EXPECT_EQ(r.ToXml(), EmptyResponse);
    r.ResultCode = "200";
    r.ResultMessage = "读卡成功";
    r.CardNo = -42;
    EXPECT_EQ(r.ToXml(), response("200", "读卡成功", -42));
}

TEST_F(HandlerTest, readCardAnswersTheCardNumberAndLogsSixEntries) {
    encoder({"card", "--lock", "0101", "--start", "24050114", "--number", "00000A1B2C"});
    const std::string request = "<Request type=\"ReadCard\"></Request>";
    RecordingWriter connection;
    TDoorlockMessageHandler().HandleMessage(connection, request);

    const std::string expected = response("200", "读卡成功", 662316);
    ASSERT_EQ(connection.writes.size(), 1u);
    // The connection gets the XML and a single NUL byte; the logged copy has no NUL.
    EXPECT_EQ(connection.writes[0], expected + std::string(1, '\0'));

    const auto entries = log();
    ASSERT_EQ(entries.size(), 6u);
    EXPECT_EQ(entries[0], "收到消息: \r\n" + request);
    EXPECT_EQ(entries[1], "执行操作->");
    EXPECT_EQ(entries[2].rfind("读卡成功！卡号：662316", 0), 0u) << entries[2];
    EXPECT_EQ(entries[3], "读卡成功，卡号为：662316");
    EXPECT_EQ(entries[4], "返回数据:" + expected);
    EXPECT_EQ(entries[5], "完成一次操作");
}

TEST_F(HandlerTest, cardOperationFailuresAnswer500) {
    struct Case {
        const char* type;
        std::string message;
        std::string outcomeLine;
    };
    const Case cases[] = {
        {"ReadCard", "读卡失败", "读卡失败"},
        {"EraseCard", "注销卡失败 ", "注销卡失败"},
    };
    // With the card removed, both operations fail; the EraseCard message keeps its trailing space,
    // while the logged outcome does not.
    encoder({"remove"});
    for (const Case& c : cases) {
        RecordingWriter connection;
        TDoorlockMessageHandler().HandleMessage(connection,
                                                std::string("<r type=\"") + c.type + "\"/>");
        ASSERT_EQ(connection.writes.size(), 1u) << c.type;
        EXPECT_EQ(connection.writes[0], response("500", c.message, 0) + std::string(1, '\0'));
        const auto entries = log();
        ASSERT_GE(entries.size(), 3u);
        // The outcome is third from the end, ahead of the returned-data entry and the closing
        // entry.
        EXPECT_EQ(entries[entries.size() - 3], c.outcomeLine) << c.type;
    }
}

TEST_F(HandlerTest, typeIsTrimmedButMatchedWithItsCase) {
    encoder({"card", "--lock", "0101", "--start", "24050114", "--number", "00000A1B2C"});
    RecordingWriter connection;
    // The attribute name matches in upper case, and the space and tab around the value are
    // trimmed; the value itself must match case, as erasecard below shows.
    TDoorlockMessageHandler().HandleMessage(connection, "<r TYPE=\" EraseCard\t\"/>");
    ASSERT_EQ(connection.writes.size(), 1u);
    EXPECT_EQ(connection.writes[0], response("200", "注销卡成功 ", 0) + std::string(1, '\0'));
    auto entries = log();
    ASSERT_EQ(entries.size(), 6u);
    EXPECT_EQ(entries[3], "注销卡成功");

    for (const char* request : {"<r type=\"erasecard\"/>", "<r/>", "<r type=\"\"/>"}) {
        std::filesystem::remove(m_folder.file("test.LOG"));
        RecordingWriter other;
        TDoorlockMessageHandler().HandleMessage(other, request);
        // A type that matches nothing, or no type at all, writes nothing but still logs the empty
        // answer.
        EXPECT_TRUE(other.writes.empty()) << request;
        entries = log();
        ASSERT_EQ(entries.size(), 4u) << request;
        EXPECT_EQ(entries[1], "执行操作->");
        EXPECT_EQ(entries[2], "返回数据:" + EmptyResponse);
        EXPECT_EQ(entries[3], "完成一次操作");
    }
}

TEST_F(HandlerTest, unparsableRequestEndsAfterTheFirstLine) {
    // An XML declaration with no element is as unparsable as the rest; only the receipt is logged.
    for (const std::string request : {"", "not xml", "<a>", "<a></b>", "<?xml version=\"1.0\"?>"}) {
        std::filesystem::remove(m_folder.file("test.LOG"));
        RecordingWriter connection;
        EXPECT_THROW(TDoorlockMessageHandler().HandleMessage(connection, request), RequestAbandoned)
            << request;
        EXPECT_TRUE(connection.writes.empty());
        EXPECT_EQ(log(), std::vector<std::string>{"收到消息: \r\n" + request});
    }
}

TEST_F(HandlerTest, incompleteIssueCardEndsAfterTheSecondLineAndTouchesNothing) {
    // Every setting that could write somewhere is on, so the checks after the loop show that an
    // abandoned request changed nothing.
    m_sysOption->UseNativeDoorlockDb = true;
    m_sysOption->SaveDoorlockRecord = true;
    KeepConnection = true;

    // The four requests lack position 10, leave the check-in time empty, give month 13, and give
    // 25:00 with a false keep flag; the last shows that the times are checked before the flag is
    // applied.
    auto positions0to9 = stayValues();
    positions0to9.resize(10);
    auto noTime = stayValues();
    noTime[7] = "";
    auto badMonth = stayValues();
    badMonth[8] = "2024-13-03";
    auto keepFalseButBadDate = stayValues();
    keepFalseButBadDate[9] = "25:00";
    keepFalseButBadDate.push_back("false");

    for (const auto& values : {positions0to9, noTime, badMonth, keepFalseButBadDate}) {
        std::filesystem::remove(m_folder.file("test.LOG"));
        RecordingWriter connection;
        const std::string request = issueRequest(values);
        EXPECT_THROW(TDoorlockMessageHandler().HandleMessage(connection, request), RequestAbandoned)
            << request;
        EXPECT_TRUE(connection.writes.empty());
        EXPECT_EQ(log(), (std::vector<std::string>{"收到消息: \r\n" + request, "执行操作->"}));
    }
    EXPECT_TRUE(m_doorlock->writes().empty());
    EXPECT_TRUE(KeepConnection);
    EXPECT_TRUE(rows("select * from T_IssueCardRecord").empty());
    EXPECT_TRUE(rows("select * from T_Room").empty());
}

TEST_F(HandlerTest, issueCardMovesCheckInAndCheckOutByTheDelays) {
    m_sysOption->DelayMinutes = 30;
    m_sysOption->DelayMinutes2 = 60;
    RecordingWriter connection;
    TDoorlockMessageHandler().HandleMessage(connection, issueRequest(stayValues()));

    const auto writes = m_doorlock->writes();
    ASSERT_EQ(writes.size(), 1u);
    const auto& w = writes[0];
    // DelayMinutes 30 puts the start at 13:30 and DelayMinutes2 60 puts the end at 13:00; the date
    // field and time field of each pair carry the same moment.
    EXPECT_TRUE(same(w.BeginDate, at(2024, 5, 1, 13, 30)));
    EXPECT_TRUE(same(w.BeginTime, at(2024, 5, 1, 13, 30)));
    EXPECT_TRUE(same(w.EndDate, at(2024, 5, 3, 13, 0)));
    EXPECT_TRUE(same(w.EndTime, at(2024, 5, 3, 13, 0)));
    EXPECT_EQ(w.RegisterId, "R001");
    // Positions 2 to 4 give building A, floor 03 and room 05; joined, they form the room number
    // A0305 used in the database.
    EXPECT_EQ(w.BuildingCode + "|" + w.FloorCode + "|" + w.RoomCode, "A|03|05");
    EXPECT_EQ(w.GuestName, "张三");
    EXPECT_FALSE(w.IsCopy);

    const auto entries = log();
    ASSERT_GE(entries.size(), 3u);
    EXPECT_EQ(entries[entries.size() - 3], "房间(05)发卡成功");
    int64_t onCard = 0;
    // The issued number is read back from the card to build the expected answer.
    ASSERT_TRUE(TDoorlockMessageHandler().ReadCard(onCard));
    ASSERT_EQ(connection.writes.size(), 1u);
    EXPECT_EQ(connection.writes[0], response("200", "发卡成功", onCard) + std::string(1, '\0'));
    // The settings that are off leave Client.mdb alone.
    EXPECT_TRUE(rows("select * from T_Room").empty());
    EXPECT_TRUE(rows("select * from T_IssueCardRecord").empty());
}

TEST_F(HandlerTest, newCardWithNativeDbStartsNowAndStoresStartOnlyOnSuccess) {
    m_sysOption->UseNativeDoorlockDb = true;
    m_sysOption->DelayMinutes = 30;
    DoorlockRecordManager->InsertRoom("A0305", at(2024, 4, 1, 10, 0));

    // A failed write leaves the stored time as it was.
    encoder({"fail", "25", "--on", "write"});
    RecordingWriter failed;
    TDoorlockMessageHandler().HandleMessage(failed, issueRequest(stayFromNow()));
    ASSERT_EQ(failed.writes.size(), 1u);
    EXPECT_EQ(failed.writes[0], response("500", "发卡失败", 0) + std::string(1, '\0'));
    EXPECT_EQ(log()[log().size() - 3], "房间(05)发卡失败");
    EXPECT_TRUE(same(DoorlockRecordManager->GetLastCheckInTime("A0305"), at(2024, 4, 1, 10, 0)));

    // The start must fall between now minus 30 minutes read before the call and the same read
    // after it; 1e-8 of a day is under a millisecond.
    const TDateTime before = incMinute(now(), -30);
    RecordingWriter connection;
    TDoorlockMessageHandler().HandleMessage(connection, issueRequest(stayFromNow()));
    const TDateTime after = incMinute(now(), -30);

    const auto writes = m_doorlock->writes();
    ASSERT_EQ(writes.size(), 2u);
    const TDateTime start = writes[1].BeginDate;
    EXPECT_GE(start, before - 1e-8);
    EXPECT_LE(start, after + 1e-8);
    // A new card starts now less DelayMinutes, and that start replaces the stored one in the same
    // T_Room row rather than adding a row.
    EXPECT_EQ(writes[1].BeginTime, start);
    EXPECT_TRUE(same(DoorlockRecordManager->GetLastCheckInTime("A0305"), start));
    EXPECT_EQ(rows("select count(*) from T_Room")[0][0], "1");
}

TEST_F(HandlerTest, copyCardTakesTheStoredStartAndNeverChangesIt) {
    m_sysOption->UseNativeDoorlockDb = true;
    m_sysOption->DelayMinutes = 30;
    const TDateTime stored = std::floor(now()) + 510.0 / MinutesPerDay; // today 08:30
    DoorlockRecordManager->InsertRoom("A0305", stored);
    auto copy = stayFromNow();
    // Position 10 is the copy flag; a copy reuses the stored start and leaves it as it was.
    copy[10] = "1";

    RecordingWriter connection;
    TDoorlockMessageHandler().HandleMessage(connection, issueRequest(copy));
    ASSERT_EQ(m_doorlock->writes().size(), 1u);
    EXPECT_TRUE(same(m_doorlock->writes()[0].BeginDate, stored));
    EXPECT_TRUE(m_doorlock->writes()[0].IsCopy);
    ASSERT_EQ(connection.writes.size(), 1u);
    EXPECT_NE(connection.writes[0].find("<ResultCode>200</ResultCode>"), std::string::npos);
    EXPECT_TRUE(same(DoorlockRecordManager->GetLastCheckInTime("A0305"), stored));
}

TEST_F(HandlerTest, copyCardForAnUnknownRoomStoresItsStartBeforeWriting) {
    m_sysOption->UseNativeDoorlockDb = true;
    m_sysOption->DelayMinutes = 30;
    auto copy = stayFromNow();
    copy[10] = "TRUE";

    const TDateTime before = incMinute(now(), -30);
    RecordingWriter connection;
    TDoorlockMessageHandler().HandleMessage(connection, issueRequest(copy));
    const TDateTime after = incMinute(now(), -30);

    ASSERT_EQ(m_doorlock->writes().size(), 1u);
    const auto w = m_doorlock->writes()[0];
    EXPECT_GE(w.BeginDate, before - 1e-8);
    EXPECT_LE(w.BeginDate, after + 1e-8);
    // storedStart is what T_Room held when the driver wrote the card, so the start was stored
    // first.
    EXPECT_TRUE(same(w.storedStart, w.BeginDate)); // already stored when the card was written
    EXPECT_EQ(rows("select count(*) from T_Room where RoomNo='A0305'")[0][0], "1");
}

TEST_F(HandlerTest, issueRecordIsWrittenForEveryAttempt) {
    m_sysOption->SaveDoorlockRecord = true;
    m_sysOption->DelayMinutes = 30;
    m_sysOption->DelayMinutes2 = 60;

    // A row is written whether or not the card write succeeds; the failed attempt records CardNo
    // 0.
    encoder({"fail", "25", "--on", "write"});
    RecordingWriter connection;
    TDoorlockMessageHandler().HandleMessage(connection, issueRequest(stayValues()));
    TDoorlockMessageHandler().HandleMessage(connection, issueRequest(stayValues()));
    int64_t onCard = 0;
    ASSERT_TRUE(TDoorlockMessageHandler().ReadCard(onCard));

    const auto records = rows("select RegisterId, CardNo, RoomNo, CardType, LastCheckInTime, "
                              "CheckInTime, CheckOutTime, IsCopy, GuestName, OpratingTime "
                              "from T_IssueCardRecord order by rowid");
    ASSERT_EQ(records.size(), 2u);
    // The stored check-in and check-out are the moved times, 13:30 and 13:00, and LastCheckInTime
    // equals the check-in.
    const std::vector<std::string> failed = {"R001",
                                             "0",
                                             "A0305",
                                             "1",
                                             "2024-05-01 13:30:00.000",
                                             "2024-05-01 13:30:00.000",
                                             "2024-05-03 13:00:00.000",
                                             "0",
                                             "张三"};
    // OpratingTime, the last column, comes from the clock, so it is compared separately for the
    // second row, to within a minute (1/1440 of a day).
    EXPECT_EQ(std::vector<std::string>(records[0].begin(), records[0].end() - 1), failed);
    EXPECT_EQ(records[1][1], std::to_string(onCard));
    TDateTime operating = 0;
    ASSERT_TRUE(tryParseIsoText(records[1][9], operating));
    EXPECT_LT(std::fabs(operating - now()), 1.0 / 1440);
}

TEST_F(HandlerTest, booleanValuesOfIsCopyAndKeepConnection) {
    struct Case {
        std::string text;
        bool value;
    };
    // The value is true for any number other than zero and for TRUE or true; False, yes, 0.0, 1x,
    // blanks and empty are false.
    const Case cases[] = {{"1", true},   {"TRUE", true}, {"true", true},   {"-2", true},
                          {"0.5", true}, {"0", false},   {"False", false}, {"yes", false},
                          {"", false},   {"0.0", false}, {"1x", false},    {"  ", false}};
    for (const Case& c : cases) {
        auto values = stayValues();
        values[10] = c.text;
        values.push_back(c.text);
        // The flag starts opposite to the expected value, so a result equal to that value proves
        // the request set it.
        KeepConnection = !c.value;
        RecordingWriter connection;
        TDoorlockMessageHandler().HandleMessage(connection, issueRequest(values));
        EXPECT_EQ(m_doorlock->writes().back().IsCopy, c.value) << "'" << c.text << "'";
        EXPECT_EQ(KeepConnection.load(), c.value) << "'" << c.text << "'";
    }
    // Without position 11 the flag stays as it is.
    for (const bool kept : {true, false}) {
        KeepConnection = kept;
        RecordingWriter connection;
        TDoorlockMessageHandler().HandleMessage(connection, issueRequest(stayValues()));
        EXPECT_EQ(KeepConnection.load(), kept);
    }
}

TEST_F(HandlerTest, childrenCountByPositionWithTheValueRules) {
    // A comment takes a position, whitespace does not; entities are resolved and blank
    // content is empty.
    const std::string request = "<r type=\"IssueCard\">\n  <!-- head -->\n  <a>R&amp;1</a> "
                                "<b>A</b><c>03</c><d>0&#53;</d><e>   </e>"
                                "<f>2024-5-1</f><g>14:00</g><h>2024-5-3</h><i>12:00</i>"
                                "<j>0</j></r>";
    RecordingWriter connection;
    TDoorlockMessageHandler().HandleMessage(connection, request);
    ASSERT_EQ(m_doorlock->writes().size(), 1u);
    const auto w = m_doorlock->writes()[0];
    // The comment took position 0, so <a> is position 1, the register id, and the blank <e> at
    // position 5 is the empty guest name.
    EXPECT_EQ(w.RegisterId, "R&1");
    // Entities are resolved: &amp; gives & and &#53; gives 5, so 0&#53; reads 05.
    EXPECT_EQ(w.RoomCode, "05");
    EXPECT_EQ(w.GuestName, "");
    // Dates and times without leading zeros or seconds are accepted.
    EXPECT_TRUE(same(w.BeginDate, at(2024, 5, 1, 14, 0)));
    EXPECT_EQ(log()[log().size() - 3], "房间(05)发卡成功");
}

TEST_F(HandlerTest, noDriverBoundFailsEveryCardOperation) {
    Doorlock = nullptr;
    m_sysOption->SaveDoorlockRecord = true;
    const std::pair<std::string, std::string> cases[] = {
        {issueRequest(stayValues()), response("500", "发卡失败", 0)},
        {"<r type=\"ReadCard\"/>", response("500", "读卡失败", 0)},
        {"<r type=\"EraseCard\"/>", response("500", "注销卡失败 ", 0)},
    };
    for (const auto& [request, answer] : cases) {
        RecordingWriter connection;
        TDoorlockMessageHandler().HandleMessage(connection, request);
        ASSERT_EQ(connection.writes.size(), 1u);
        EXPECT_EQ(connection.writes[0], answer + std::string(1, '\0'));
    }
    // Of the three requests, only IssueCard writes a row, and it records CardNo 0.
    EXPECT_EQ(rows("select CardNo from T_IssueCardRecord"),
              std::vector<std::vector<std::string>>{{"0"}});
}

TEST_F(HandlerTest, failedWriteIsLoggedAndHandlingGoesOn) {
    encoder({"card", "--lock", "0101", "--start", "24050114", "--number", "00000A1B2C"});
    RecordingWriter connection;
    connection.fail = true;
    TDoorlockMessageHandler().HandleMessage(connection, "<r type=\"ReadCard\"/>");
    const auto entries = log();
    ASSERT_EQ(entries.size(), 7u);
    EXPECT_EQ(entries[3], "读卡成功，卡号为：662316");
    // The failed write to the connection is logged between the outcome and the returned data, and
    // the last two entries still follow.
    EXPECT_EQ(entries[4], "Socket Error # 10054 Connection reset by peer.");
    EXPECT_EQ(entries[5], "返回数据:" + response("200", "读卡成功", 662316));
    EXPECT_EQ(entries[6], "完成一次操作");
}
