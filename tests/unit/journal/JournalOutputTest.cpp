// doorlock-journal's pieces without the program: the CSV's quoting, the table's alignment, and
// the dates it takes.

#include "JournalOutput.h"
#include "KeyJournalReader.h"

#include <gtest/gtest.h>

#include <ctime>

namespace {

// The room, who and message vary per row; CheckIn, CheckOut and LockCode stay unset, which is why
// every expected CSV line below holds empty fields in those columns.
JournalRow row(const std::string& room, const std::string& who, const std::string& message) {
    JournalRow r;
    r.Time = "2026-05-02 08:30:00.000+08:00";
    r.Channel = "xml";
    r.Who = who;
    r.Encoder = "local";
    r.Operation = "issue";
    r.Room = room;
    r.CardNo = "662316";
    r.Outcome = "ok";
    r.Code = "200";
    r.Message = message;
    return r;
}

} // namespace

// Expected: a value holding a comma, quote or line break is wrapped in quotes with inner quotes
// doubled; "=...", "@who" and "-x" gain a leading apostrophe, while "-1" and "+5" pass unchanged;
// rows end in CRLF.
TEST(JournalCsv, quotesCommasQuotesAndLineBreaksAndDefusesFormulas) {
    const std::string csv =
        JournalOutput::Csv({row("A,1", "say \"hi\"", "发卡成功"),
                            row("=HYPERLINK(\"x\")", "two\nlines", "-1"), row("+5", "@who", "-x")});
    const std::string bom = "\xEF\xBB\xBF";
    EXPECT_EQ(
        csv, bom +
                 "Time,Channel,Who,Encoder,Operation,Room,CardNo,CheckIn,CheckOut,Outcome,Code,"
                 "Message,LockCode\r\n"
                 "2026-05-02 08:30:00.000+08:00,xml,\"say \"\"hi\"\"\",local,issue,\"A,1\","
                 "662316,,,ok,200,发卡成功,\r\n"
                 "2026-05-02 08:30:00.000+08:00,xml,\"two\nlines\",local,issue,"
                 "\"'=HYPERLINK(\"\"x\"\")\",662316,,,ok,200,-1,\r\n"
                 "2026-05-02 08:30:00.000+08:00,xml,'@who,local,issue,+5,662316,,,ok,200,'-x,\r\n");
}

TEST(JournalTable, columnsLineUpWithChineseTextCountedTwice) {
    const std::string table =
        JournalOutput::Table({row("000101", "前台电脑", "发卡成功"), row("1", "h", "a\nb")});
    std::vector<std::string> lines;
    std::size_t start = 0;
    // Each line is cut without its '\n'; text after the last break would be dropped, so the
    // table's final line must end in one.
    for (std::size_t end; (end = table.find('\n', start)) != std::string::npos; start = end + 1) {
        lines.push_back(table.substr(start, end - start));
    }
    ASSERT_EQ(lines.size(), 3u); // the line break inside a value does not split its row
    // The terminal column at which `text` begins: a three-byte (CJK) character is two columns.
    const auto columnOf = [](const std::string& line, const std::string& text) {
        // If `text` is absent, find yields npos and the whole line is counted.
        const std::string before = line.substr(0, line.find(text));
        std::size_t columns = 0;
        for (std::size_t i = 0; i < before.size();) {
            const auto lead = static_cast<unsigned char>(before[i]);
            // A lead byte of 0xE0 or above starts a three-byte character of two columns: "前台电脑" is
            // 12 bytes, 8 columns.
            columns += lead >= 0xE0 ? 2 : 1;
            i += lead >= 0xE0 ? 3 : 1;
        }
        return columns;
    };
    // Row 1's wide Who value must still put Encoder's column where the header's is.
    EXPECT_EQ(columnOf(lines[0], "Encoder"), columnOf(lines[1], "local"));
    EXPECT_EQ(columnOf(lines[1], "local"), columnOf(lines[2], "local"));
    EXPECT_EQ(columnOf(lines[0], "Room"), columnOf(lines[1], "000101"));
    // The value's line break is shown as a space.
    EXPECT_NE(lines[2].find("a b"), std::string::npos);
}

TEST(JournalDates, takesTheDocumentedFormsAndRefusesTheRest) {
    // tm_mon counts from 0, so 4 is May; tm_isdst -1 lets mktime choose daylight time, and its
    // seconds become milliseconds.
    std::tm local{};
    local.tm_year = 2026 - 1900;
    local.tm_mon = 4;
    local.tm_mday = 2;
    local.tm_isdst = -1;
    const int64_t dayStart = static_cast<int64_t>(std::mktime(&local)) * 1000;
    local = {};
    local.tm_year = 2026 - 1900;
    local.tm_mon = 4;
    local.tm_mday = 3;
    local.tm_isdst = -1;
    const int64_t nextDay = static_cast<int64_t>(std::mktime(&local)) * 1000;

    int64_t value = 0;
    ASSERT_TRUE(parseLocalMoment("2026-05-02", false, value));
    EXPECT_EQ(value, dayStart);
    // With the end flag set, a bare date stands for the start of the next day.
    ASSERT_TRUE(parseLocalMoment("2026-05-02", true, value));
    EXPECT_EQ(value, nextDay);
    ASSERT_TRUE(parseLocalMoment("2026-05-02 08:30", true, value));
    // 08:30 is 510 minutes, 30,600,000 ms past the day's start.
    EXPECT_EQ(value, dayStart + (8 * 60 + 30) * 60000);
    ASSERT_TRUE(parseLocalMoment("2026-05-02T08:30:15", false, value));
    EXPECT_EQ(value, dayStart + ((8 * 60 + 30) * 60 + 15) * 1000);
    for (const char* bad :
         {"", "2026-5-2", "2026-02-30", "2026-05-02 24:00", "02.05.2026", "2026-05-02x08:30",
          "2026-05-02 08:30:00Z", "yesterday", "1969-12-31"}) {
        EXPECT_FALSE(parseLocalMoment(bad, false, value)) << bad;
    }
}
