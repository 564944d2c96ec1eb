/*
 * Checks the TLogFile log writer against files in a temporary folder. Each Write appends one
 * entry: a 19-character time stamp, a blank, the text converted to GBK, and CR LF. The tests read
 * the file back and split it on CR LF. The cases cover settings that are read on every call, open
 * failures that are dropped without throwing, concurrent writers that keep every entry whole, and
 * a writer that follows the file name when the file is moved, deleted or replaced between entries.
 */
#include "LogFileUnit.h"
#include "SysOptionUnit.h"
#include "platform/Gbk.h"

#include "TempFolder.h"

#include <cstdio>
#include <functional>
#include <gtest/gtest.h>
#include <regex>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

// Splits a log file into its entries: every entry starts with its time stamp.
std::vector<std::string> entriesOf(const std::string& content) {
    // The stamp plus its blank is 20 characters, so it fills the start of each entry; since
    // entries are split on CR LF, a text holding its own CR LF becomes two pieces here.
    static const std::regex stamp(R"(\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2} )");
    std::vector<std::string> entries;
    size_t pos = 0;
    while (pos < content.size()) {
        size_t next = content.find("\r\n", pos);
        // Text after the last CR LF fails the test and is left out of the list.
        EXPECT_NE(next, std::string::npos) << "an entry without its line end";
        if (next == std::string::npos) {
            break;
        }
        entries.push_back(content.substr(pos, next - pos));
        pos = next + 2;
    }
    for (const std::string& entry : entries) {
        EXPECT_TRUE(std::regex_search(entry.substr(0, 20), stamp)) << entry;
    }
    return entries;
}

} // namespace

TEST(LogFile, writesOneGbkEntryPerCallWithTimeStampAndCrLf) {
    TempFolder folder;
    TLogFile log(folder.file("20240501.LOG"));
    EXPECT_FALSE(fileExists(log.FileName)); // nothing at construction
    // The first text contains CR LF and so spans two lines; the empty text still gets a line with
    // its stamp.
    log.Write("收到消息: \r\n<a type=\"ReadCard\"/>");
    log.Write("");
    log.Write("读卡成功，卡号为：662316");

    const std::string content = readFile(log.FileName);
    const std::regex shape("(\\d{4}-\\d{2}-\\d{2} \\d{2}:\\d{2}:\\d{2}) (.*)");
    // The expected bodies are GBK bytes, because the writer converts the UTF-8 input.
    const std::string expectedTexts[] = {utf8ToGbk("收到消息: "), "<a type=\"ReadCard\"/>", "",
                                         utf8ToGbk("读卡成功，卡号为：662316")};
    // Line by line: the embedded CR LF makes the first entry span two lines, the second
    // without a time stamp.
    std::vector<std::string> lines;
    for (size_t pos = 0; pos < content.size();) {
        const size_t end = content.find("\r\n", pos);
        ASSERT_NE(end, std::string::npos);
        lines.push_back(content.substr(pos, end - pos));
        pos = end + 2;
    }
    ASSERT_EQ(lines.size(), 4u);
    std::smatch match;
    ASSERT_TRUE(std::regex_match(lines[0], match, shape));
    EXPECT_EQ(match[2].str(), expectedTexts[0]);
    EXPECT_EQ(lines[1], expectedTexts[1]);
    ASSERT_TRUE(std::regex_match(lines[2], match, shape));
    // 20 is the 19 characters of date and time plus the blank.
    EXPECT_EQ(lines[2].size(), 20u); // date, time and the trailing blank only
    ASSERT_TRUE(std::regex_match(lines[3], match, shape));
    EXPECT_EQ(match[2].str(), expectedTexts[3]);
}

TEST(LogFile, appendsToAnExistingFile) {
    TempFolder folder;
    writeFile(folder.file("20240501.LOG"), "earlier\r\n");
    TLogFile(folder.file("20240501.LOG")).Write("later");
    const std::string content = readFile(folder.file("20240501.LOG"));
    // The earlier content stays in front; the new entry ends the file.
    EXPECT_EQ(content.substr(0, 9), "earlier\r\n");
    EXPECT_EQ(content.substr(content.size() - 7), "later\r\n");
}

TEST(LogFile, writeLogOffCreatesNoFile) {
    TempFolder folder;
    TSysOption settings(folder.file("Option.ini"));
    settings.WriteLog = false;
    TLogFile log(folder.file("20240501.LOG"), &settings);
    log.Write("nothing");
    EXPECT_FALSE(fileExists(log.FileName));
    settings.WriteLog = true; // read on every call
    log.Write("something");
    EXPECT_TRUE(fileExists(log.FileName));
}

TEST(LogFile, unwritableFileOrFolderIsSkippedQuietly) {
    TempFolder folder;
    writeFile(folder.file("ro.LOG"), "kept\r\n");
    ASSERT_EQ(chmod(folder.file("ro.LOG").c_str(), 0444), 0);
    // Opening the read-only file fails; Write neither throws nor changes the file.
    TLogFile(folder.file("ro.LOG")).Write("dropped");
    EXPECT_EQ(readFile(folder.file("ro.LOG")), "kept\r\n");

    TLogFile nowhere(folder.file("no-such-folder/x.LOG"));
    // A path through a missing folder also fails to open, without an exception.
    EXPECT_NO_THROW(nowhere.Write("dropped"));
    // Later entries are tried again in the normal way.
    ASSERT_EQ(chmod(folder.file("ro.LOG").c_str(), 0644), 0);
    TLogFile(folder.file("ro.LOG")).Write("written");
    const std::string content = readFile(folder.file("ro.LOG"));
    // 6 bytes for kept\r\n, 20 for the stamp, and 9 for written\r\n.
    ASSERT_EQ(content.size(), 6u + 20u + 9u);
    EXPECT_EQ(content.substr(0, 6), "kept\r\n");
    EXPECT_EQ(entriesOf(content.substr(6)).size(), 1u);
    EXPECT_EQ(content.substr(26), "written\r\n");
}

TEST(LogFile, concurrentWritersLoseNoEntry) {
    TempFolder folder;
    TLogFile log(folder.file("busy.LOG"));
    constexpr int Threads = 8;
    constexpr int PerThread = 1000;
    std::vector<std::thread> writers;
    for (int t = 0; t < Threads; ++t) {
        // All eight threads share one TLogFile.
        writers.emplace_back([&log, t] {
            for (int i = 0; i < PerThread; ++i) {
                // Each text is unique to its thread t and index i.
                log.Write("线程" + std::to_string(t) + " 第" + std::to_string(i) + "条");
            }
        });
    }
    for (std::thread& writer : writers) {
        writer.join();
    }
    const std::vector<std::string> entries = entriesOf(readFile(log.FileName));
    ASSERT_EQ(entries.size(), static_cast<size_t>(Threads * PerThread));
    std::vector<int> seen(Threads * PerThread, 0);
    const std::regex body("线程(\\d+) 第(\\d+)条");
    for (const std::string& entry : entries) {
        std::smatch match;
        // Drops the 20-character stamp and converts back to UTF-8 so the pattern can match.
        const std::string text = gbkToUtf8(entry.substr(20));
        ASSERT_TRUE(std::regex_match(text, match, body)) << text;
        // Slot t*1000+i stands for one expected entry; every slot must be hit exactly once.
        ++seen[std::stoi(match[1]) * PerThread + std::stoi(match[2])];
    }
    for (int count : seen) {
        EXPECT_EQ(count, 1);
    }
}

// The file stays open between entries; whatever an operator does to it by name while the log is
// in use, the next entry goes to the file the name leads to then, and no entry is lost or split.
TEST(LogFile, followsTheNameWhenTheFileIsMovedDeletedOrRotated) {
    struct Case {
        const char* what;
        std::function<void(const std::string& log, const std::string& aside)> act;
        const char* nameStartsWith; // what the name's file holds before the next entry
        const char* asideHolds;     // the entry the file moved aside holds ("" when none)
        size_t entriesUnderName;    // after "second" and "third" were written
    };
    const Case cases[] = {
        {"moved",
         [](const std::string& log, const std::string& aside) {
             ASSERT_EQ(::rename(log.c_str(), aside.c_str()), 0);
         },
         "", "first", 2},
        {"deleted", [](const std::string& log, const std::string&) { ::unlink(log.c_str()); }, "",
         "", 2},
        {"rotated (moved, and a new file made in its place)",
         [](const std::string& log, const std::string& aside) {
             ASSERT_EQ(::rename(log.c_str(), aside.c_str()), 0);
             writeFile(log, "new file\r\n");
         },
         "new file\r\n", "first", 2},
        {"replaced by a copy (a new file renamed over the name)",
         [](const std::string& log, const std::string& aside) {
             writeFile(aside, readFile(log));
             ASSERT_EQ(::rename(aside.c_str(), log.c_str()), 0);
         },
         "", "", 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempFolder folder;
        const std::string name = folder.file("20240501.LOG");
        const std::string aside = folder.file("20240501.LOG.1");
        TLogFile log(name);
        log.Write("first");
        c.act(name, aside);
        log.Write("second");
        log.Write("third");

        const std::string content = readFile(name);
        // rfind at position 0 tests only whether content starts with the expected prefix.
        ASSERT_EQ(content.rfind(c.nameStartsWith, 0), 0u) << content;
        const std::vector<std::string> entries =
            entriesOf(content.substr(std::string(c.nameStartsWith).size()));
        ASSERT_EQ(entries.size(), c.entriesUnderName);
        EXPECT_EQ(entries[entries.size() - 2].substr(20), "second");
        EXPECT_EQ(entries.back().substr(20), "third");
        if (*c.asideHolds != '\0') {
            const std::string moved = readFile(aside);
            ASSERT_EQ(entriesOf(moved).size(), 1u) << moved;
            // The moved file holds just the first entry with its line end.
            EXPECT_EQ(moved.substr(20), std::string(c.asideHolds) + "\r\n");
        }
    }
}

// The read-only rule holds for a file made read-only while the log has it open.
TEST(LogFile, fileMadeReadOnlyWhileOpenIsLeftAloneUntilWritableAgain) {
    TempFolder folder;
    TLogFile log(folder.file("20240501.LOG"));
    log.Write("before");
    ASSERT_EQ(chmod(log.FileName.c_str(), 0444), 0);
    // The entry written while the file is read-only is dropped, not kept for later.
    log.Write("dropped");
    const std::string readOnly = readFile(log.FileName);
    ASSERT_EQ(entriesOf(readOnly).size(), 1u);
    ASSERT_EQ(chmod(log.FileName.c_str(), 0644), 0);
    log.Write("after");
    const std::vector<std::string> entries = entriesOf(readFile(log.FileName));
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[0].substr(20), "before");
    EXPECT_EQ(entries[1].substr(20), "after");
}
