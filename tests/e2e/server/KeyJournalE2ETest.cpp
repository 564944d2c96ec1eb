// The key journal of the real server over real sockets, read back with the real doorlock-journal:
// each XML card operation one entry with the answer it got, the entry on disk before the answer,
// nothing new anywhere with the journal off, and no card made while the journal cannot be
// written.
#include "DatabaseRows.h"
#include "PmsClient.h"
#include "ServerProcess.h"
#include "TempFolder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <ctime>
#include <filesystem>
#include <regex>

namespace {

using Reply = PmsClient::Reply;

const std::string Journal = "KeyJournal.db";
const std::string JournalTool = std::string(DOORLOCK_PROGRAM_FOLDER) + "doorlock-journal";
const std::string Done = "完成一次操作";
const char* const EntryColumns = "SELECT Channel, Who, Encoder, Operation, Room, CardNo, Outcome, "
                                 "Code, Message FROM KeyJournal ORDER BY Id";

std::string localDate(int daysFromNow) {
    const std::time_t t = std::time(nullptr) + daysFromNow * 24 * 3600;
    std::tm parts{};
    localtime_r(&t, &parts);
    char date[16];
    std::strftime(date, sizeof date, "%Y-%m-%d", &parts);
    return date;
}

// A stay from now to the day after tomorrow that the simulated encoder accepts.
std::string issue(const std::string& building, const std::string& isCopy) {
    return issueRequest({"hotel", "R001", building, "03", "05", "张三", localDate(0), "00:00:00",
                         localDate(2), "12:00:00", isCopy});
}

std::string field(const Reply& reply, const std::string& name) {
    const std::regex pattern("<" + name + ">([^<]*)</" + name + ">");
    std::smatch match;
    return std::regex_search(reply.text, match, pattern) ? match[1].str() : "(none)";
}

std::vector<std::string> files(const std::string& folder) {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
}

std::size_t countStarting(const std::vector<std::string>& lines, const std::string& prefix) {
    return std::count_if(lines.begin(), lines.end(),
                         [&](const std::string& line) { return line.rfind(prefix, 0) == 0; });
}

class KeyJournalE2E : public ::testing::Test {
protected:
    void SetUp() override {
        m_server.setOption("SysOption", "KeyJournal", "1");
        m_server.setOption("DoorlockOption", "SaveDoorlockRecord", "1");
    }

    Reply ask(const std::string& request) {
        const Reply reply = m_server.exchange(request);
        EXPECT_EQ(reply.kind, Reply::Message) << request;
        return reply;
    }

    ServerProcess::ProgramResult journalTool(std::vector<std::string> args) const {
        args.insert(args.begin(), {"--folder", m_server.folder()});
        return runProgram(JournalTool, args);
    }

    std::vector<std::vector<std::string>> entries() const {
        return databaseRows(m_server.file(Journal), EntryColumns);
    }

    ServerProcess m_server;
};

} // namespace

// Issue, copy, read, erase and two failures from real encoder states: one entry each, saying who
// asked, what was done and exactly what the PMS was answered.
TEST_F(KeyJournalE2E, eachXmlCardOperationIsOneEntryWithTheAnswerItGot) {
    m_server.start();
    const Reply issued = ask(issue("A", "0"));
    ASSERT_EQ(field(issued, "ResultCode"), "200");
    const std::string card = field(issued, "CardNo");
    const Reply copied = ask(issue("A", "1"));
    ASSERT_EQ(field(copied, "ResultCode"), "200");
    const Reply read = ask("<Request type=\"ReadCard\"/>");
    ASSERT_EQ(field(read, "ResultCode"), "200");
    ASSERT_EQ(field(ask("<Request type=\"EraseCard\"/>"), "ResultCode"), "200");
    m_server.encoderSimOk({"fail", "35", "--on", "write"});
    const Reply refused = ask(issue("A", "0"));
    ASSERT_EQ(field(refused, "ResultCode"), "500");
    m_server.encoderSimOk({"remove"});
    ASSERT_EQ(field(ask("<Request type=\"ReadCard\"/>"), "ResultCode"), "500");

    using Row = std::vector<std::string>;
    EXPECT_EQ(entries(),
              (std::vector<Row>{
                  {"xml", "127.0.0.1", "local", "issue", "A0305", card, "ok", "200", "发卡成功"},
                  {"xml", "127.0.0.1", "local", "duplicate", "A0305", field(copied, "CardNo"), "ok",
                   "200", "发卡成功"},
                  // The read and the erase name the room of the card's issue.
                  {"xml", "127.0.0.1", "local", "read", "A0305", field(read, "CardNo"), "ok", "200",
                   "读卡成功"},
                  {"xml", "127.0.0.1", "local", "erase", "A0305", field(read, "CardNo"), "ok",
                   "200", "注销卡成功 "},
                  {"xml", "127.0.0.1", "local", "issue", "A0305", "", "failed", "500", "发卡失败"},
                  {"xml", "127.0.0.1", "local", "read", "", "", "failed", "500", "读卡失败"},
              }));
    // The card's times as written: the stay's start and its end, to the second.
    const auto times = databaseRows(m_server.file(Journal),
                                    "SELECT CheckIn, CheckOut FROM KeyJournal WHERE Id = 1");
    EXPECT_EQ(times[0], (Row{localDate(0) + " 00:00:00", localDate(2) + " 12:00:00"}));
    // Client.mdb keeps its own records as before, in its own file.
    EXPECT_EQ(databaseRows(m_server.file("Client.mdb"), "SELECT count(*) FROM T_IssueCardRecord"),
              (std::vector<Row>{{"3"}}));
}

// Killed the moment an answer is read, the server has already committed that answer's entry.
TEST_F(KeyJournalE2E, entryIsOnDiskBeforeItsAnswerGoesOut) {
    for (int round = 1; round <= 3; ++round) {
        SCOPED_TRACE(round);
        m_server.start();
        PmsClient client(m_server.port());
        client.send(issue("K", "0") + std::string(1, '\0'));
        const Reply reply = client.read();
        m_server.kill();
        ASSERT_EQ(reply.kind, Reply::Message);
        ASSERT_EQ(field(reply, "ResultCode"), "200");
        const auto rows =
            databaseRows(m_server.file(Journal), "SELECT CardNo FROM KeyJournal ORDER BY Id");
        ASSERT_EQ(rows.size(), static_cast<std::size_t>(round));
        EXPECT_EQ(rows.back()[0], field(reply, "CardNo"));
    }
}

// With KeyJournal unset: no file, no log line about it, and Option.ini as it was written.
TEST_F(KeyJournalE2E, offByDefaultLeavesNoTrace) {
    ServerProcess plain;
    plain.start();
    const std::string optionIni = readFile(plain.file("Option.ini"));
    ASSERT_EQ(plain.exchange(issue("A", "0")).kind, Reply::Message);
    ASSERT_EQ(plain.exchange("<Request type=\"ReadCard\"/>").kind, Reply::Message);
    plain.waitForLog(Done, 2);
    EXPECT_EQ(plain.stop(), 0);
    const auto names = files(plain.folder());
    EXPECT_TRUE(std::none_of(names.begin(), names.end(), [](const std::string& name) {
        return name.rfind("KeyJournal", 0) == 0;
    }));
    for (const std::string& entry : plain.logEntries()) {
        EXPECT_EQ(entry.find("卡片日志"), std::string::npos) << entry;
    }
    EXPECT_EQ(readFile(plain.file("Option.ini")), optionIni);
    EXPECT_EQ(optionIni.find("KeyJournal"), std::string::npos);
}

// A journal that cannot be written: the card operations are answered as failed and never reach
// the encoder (no card exists that the journal lacks); once the file can be made, they work again.
TEST_F(KeyJournalE2E, unwritableJournalRefusesCardsWithoutTouchingTheEncoder) {
    std::filesystem::create_directory(m_server.file(Journal)); // in the file's way
    m_server.start();
    EXPECT_EQ(field(ask(issue("A", "0")), "ResultCode"), "500");
    EXPECT_EQ(field(ask("<Request type=\"EraseCard\"/>"), "ResultCode"), "500");
    const auto calls = m_server.journalLines();
    EXPECT_TRUE(std::none_of(calls.begin(), calls.end(), [](const std::string& line) {
        return line.rfind("QJSDK_WriteGuestCard", 0) == 0 || line.rfind("QJSDK_ClearCard", 0) == 0;
    })) << "an encoder call while the journal was down";
    const auto log = m_server.waitForLog(Done, 2);
    EXPECT_EQ(countStarting(log, "卡片日志无法写入，未操作"), 2u);
    // Said once (a minute), not at every request.
    EXPECT_EQ(countStarting(log, "卡片日志无法写入：" + m_server.file(Journal)), 1u);

    std::filesystem::remove(m_server.file(Journal));
    const Reply issued = ask(issue("A", "0"));
    EXPECT_EQ(field(issued, "ResultCode"), "200");
    EXPECT_EQ(entries().size(), 1u);
}

// doorlock-journal over the server's own file: newest first, --room with a key that needs CSV
// quoting, --from/--to, clear errors, and the file left exactly as it was.
TEST_F(KeyJournalE2E, journalToolFiltersQuotesAndNeverChangesTheFile) {
    m_server.start();
    const std::string odd = "B\"1,"; // building codes are the PMS's free text
    ASSERT_EQ(field(ask(issue("A", "0")), "ResultCode"), "200");
    const Reply oddCard = ask(issue(odd, "0"));
    ASSERT_EQ(field(oddCard, "ResultCode"), "200");
    ASSERT_EQ(field(ask("<Request type=\"ReadCard\"/>"), "ResultCode"), "200");
    // Beside the running server: every entry, the last ones still in the server's WAL.
    const auto running = journalTool({"--csv"});
    EXPECT_EQ(running.exitCode, 0) << running.output;
    EXPECT_EQ(std::count(running.output.begin(), running.output.end(), '\n'), 4) << running.output;
    ASSERT_EQ(m_server.stop(), 0);

    const std::string before = readFile(m_server.file(Journal));
    const auto namesBefore = files(m_server.folder());

    const auto all = journalTool({});
    ASSERT_EQ(all.exitCode, 0) << all.output;
    const auto lines = [](const std::string& text) {
        std::vector<std::string> result;
        std::size_t start = 0;
        for (std::size_t end; (end = text.find('\n', start)) != std::string::npos;
             start = end + 1) {
            result.push_back(text.substr(start, end - start));
        }
        return result;
    };
    const auto table = lines(all.output);
    ASSERT_EQ(table.size(), 4u) << all.output;
    EXPECT_EQ(table[0].rfind("Time", 0), 0u);
    // Newest first: the read, then the odd room, then A0305.
    EXPECT_NE(table[1].find("read"), std::string::npos);
    EXPECT_NE(table[2].find(odd + "0305"), std::string::npos);
    EXPECT_NE(table[3].find("A0305"), std::string::npos);

    const auto room = journalTool({"--room", odd + "0305", "--csv"});
    ASSERT_EQ(room.exitCode, 0) << room.output;
    const auto csv = lines(room.output);
    // The room's issue, and the read of its card, which the journal knows by the issue.
    ASSERT_EQ(csv.size(), 3u) << room.output;
    EXPECT_EQ(csv[0].rfind("\xEF\xBB\xBFTime,Channel,Who,", 0), 0u);
    EXPECT_NE(csv[1].find(",xml,127.0.0.1,local,read,\"B\"\"1,0305\","), std::string::npos)
        << csv[1];
    EXPECT_NE(
        csv[2].find(",xml,127.0.0.1,local,issue,\"B\"\"1,0305\"," + field(oddCard, "CardNo") + ","),
        std::string::npos)
        << csv[2];
    EXPECT_NE(csv[2].find(",ok,200,发卡成功,05\r"), std::string::npos) << csv[2];

    // Today's entries are within today and outside yesterday or tomorrow.
    EXPECT_EQ(lines(journalTool({"--from", localDate(0), "--to", localDate(0)}).output).size(), 4u);
    EXPECT_EQ(lines(journalTool({"--to", localDate(-1)}).output).size(), 1u);
    EXPECT_EQ(lines(journalTool({"--from", localDate(1) + " 00:00"}).output).size(), 1u);

    const auto badDate = journalTool({"--from", "2026-02-30"});
    EXPECT_EQ(badDate.exitCode, 64);
    EXPECT_NE(badDate.output.find("'2026-02-30' is not a date"), std::string::npos)
        << badDate.output;
    EXPECT_EQ(journalTool({"--rooms", "1"}).exitCode, 64);
    TempFolder empty;
    const auto none = runProgram(JournalTool, {"--folder", empty.path()});
    EXPECT_EQ(none.exitCode, 1);
    EXPECT_NE(none.output.find("no key journal at " + empty.path() + "KeyJournal.db"),
              std::string::npos)
        << none.output;
    EXPECT_TRUE(files(empty.path()).empty());
    writeFile(empty.file(Journal), "not a database, but the hotel's file all the same");
    const auto garbage = runProgram(JournalTool, {"--folder", empty.path()});
    EXPECT_EQ(garbage.exitCode, 1);
    EXPECT_NE(garbage.output.find(empty.file(Journal)), std::string::npos) << garbage.output;
    EXPECT_EQ(readFile(empty.file(Journal)), "not a database, but the hotel's file all the same");

    EXPECT_EQ(readFile(m_server.file(Journal)), before);
    EXPECT_EQ(files(m_server.folder()), namesBefore);
}

// A stay whose end is before its start: the PMS's answer stays as it always was (the card is
// written for the length of the reversed pair), and the journal records the stay the card holds,
// from its start, not one that ends before it begins.
TEST_F(KeyJournalE2E, reversedStayIsJournalledAsTheCardHoldsItAndAnsweredAsBefore) {
    m_server.start();
    const Reply reply = ask(issueRequest({"hotel", "R001", "A", "03", "05", "张三", localDate(2),
                                          "14:00:00", localDate(0), "12:00:00", "0"}));
    EXPECT_EQ(field(reply, "ResultCode"), "200");
    EXPECT_EQ(field(reply, "ResultMessage"), "发卡成功");
    // Two whole days between the two, so the card holds three days from its start.
    const auto times =
        databaseRows(m_server.file(Journal), "SELECT CheckIn, CheckOut, LockCode FROM KeyJournal");
    ASSERT_EQ(times.size(), 1u);
    EXPECT_EQ(times[0], (std::vector<std::string>{localDate(2) + " 14:00:00",
                                                  localDate(5) + " 14:00:00", "05"}));
}

// An erase entry names the card it erased, read just before; with the journal off the encoder
// is asked for the erase alone, exactly as before.
TEST_F(KeyJournalE2E, eraseReadsTheCardFirstOnlyWhileTheJournalIsKept) {
    const auto calls = [](ServerProcess& server) {
        std::vector<std::string> names;
        for (const std::string& line : readLines(server.file("EncoderSim.log"))) {
            names.push_back(line.substr(0, line.find('(')));
        }
        return names;
    };
    for (const bool kept : {true, false}) {
        SCOPED_TRACE(kept);
        ServerProcess server;
        if (kept) {
            server.setOption("SysOption", "KeyJournal", "1");
        }
        server.start();
        const Reply issued = server.exchange(issue("A", "0"));
        ASSERT_EQ(field(issued, "ResultCode"), "200");
        const std::size_t before = calls(server).size();
        ASSERT_EQ(field(server.exchange("<Request type=\"EraseCard\"/>"), "ResultCode"), "200");
        const auto all = calls(server);
        const std::vector<std::string> erase(all.begin() + static_cast<std::ptrdiff_t>(before),
                                             all.end());
        if (!kept) {
            EXPECT_EQ(erase,
                      (std::vector<std::string>{"QJSDK_SetLockVer", "QJSDK_ClearGuestCard"}));
            continue;
        }
        EXPECT_EQ(erase.back(), "QJSDK_ClearGuestCard");
        EXPECT_NE(std::find(erase.begin(), erase.end(), "QJSDK_ReadGuestCard"), erase.end());
        const auto entry = databaseRows(server.file(Journal),
                                        "SELECT Room, CardNo, LockCode, CheckIn FROM KeyJournal "
                                        "WHERE Operation = 'erase'");
        ASSERT_EQ(entry.size(), 1u);
        EXPECT_EQ(entry[0], (std::vector<std::string>{"A0305", field(issued, "CardNo"), "05",
                                                      localDate(0) + " 00:00:00"}));
    }
}
