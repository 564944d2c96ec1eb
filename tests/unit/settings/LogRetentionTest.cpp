/*
 * Tests per-day log files and the deletion of old ones. ClockedLog gives a TLogFile a clock that
 * the test sets by hand, so midnight can pass without any waiting. With LogPerDay on, each entry
 * goes to the yyyymmdd.LOG of its own time. deleteOldLogs removes such files older than the days
 * to keep, sparing the file in use, other names and folders. The log itself deletes old files
 * through DeleteOldLogs at start, and again when a Write sees the day change, even with writing
 * switched off.
 */
#include "LogRetention.h"
#include "LogFileUnit.h"
#include "SysOptionUnit.h"

#include "DateTimeAt.h"
#include "LogEntries.h"
#include "TempFolder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

namespace {

// Names are sorted so comparisons do not depend on the order the directory returns them.
std::vector<std::string> namesIn(const std::string& folder) {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
}

// A log whose clock the test moves.
struct ClockedLog {
    // Members are built in declaration order, settings and time before log, so the log gets
    // constructed settings and a file named after the start day.
    explicit ClockedLog(const TempFolder& folder, TDateTime start)
        : settings(folder.file("Option.ini")), time(start),
          log(folder.file(formatDateTime("yyyymmdd", start) + ".LOG"), &settings) {
        // The clock reads time through this, so each later assignment to time is seen by the next
        // Write.
        log.SetClock([this] { return time; });
    }
    TSysOption settings;
    TDateTime time;
    TLogFile log;
};

} // namespace

TEST(LogPerDay, entriesBeforeAndAfterMidnightGoToTheirDaysFiles) {
    TempFolder folder;
    ClockedLog clocked(folder, at(2024, 5, 1, 23, 59));
    clocked.settings.LogPerDay = true;
    clocked.log.Write("before midnight");
    clocked.time = at(2024, 5, 2, 0, 0);
    clocked.log.Write("after midnight");
    clocked.time = at(2024, 5, 2, 8, 30);
    clocked.log.Write("next morning");

    EXPECT_EQ(readLogEntries(folder.file("20240501.LOG")),
              std::vector<std::string>{"before midnight"});
    EXPECT_EQ(readLogEntries(folder.file("20240502.LOG")),
              (std::vector<std::string>{"after midnight", "next morning"}));
    // The new day's file begins with the midnight stamp.
    EXPECT_EQ(readFile(folder.file("20240502.LOG")).substr(0, 20), "2024-05-02 00:00:00 ");
}

TEST(LogPerDay, offKeepsTheStartDaysFileAsBefore) {
    TempFolder folder;
    ClockedLog clocked(folder, at(2024, 5, 1, 23, 59));
    clocked.log.Write("before midnight");
    clocked.time = at(2024, 5, 3, 9, 0);
    clocked.log.Write("two days later");

    // With LogPerDay off, no second file is made even though two days have passed.
    EXPECT_EQ(namesIn(folder.path()), std::vector<std::string>{"20240501.LOG"});
    EXPECT_EQ(readLogEntries(folder.file("20240501.LOG")),
              (std::vector<std::string>{"before midnight", "two days later"}));
}

TEST(LogRetention, deletesOnlyDailyLogsOlderThanTheDaysToKeep) {
    TempFolder folder;
    // With 30 days to keep on 1 May, 1 April is 30 days old and stays, while 31 March is 31 days
    // old and goes.
    const std::vector<std::string> kept{
        "20240401.LOG",     // 30 days old: kept with 30 days
        "20240501.LOG",     // today
        "20240101.log",     // not the form: small letters
        "2024010.LOG",      // seven digits
        "20240101.LOG.bak", // another file
        "x20240101.LOG",    //
        "20241301.LOG",     // no such date
        "Client.mdb",       //
        "Option.ini",       //
        "EncoderSim.log",   //
    };
    for (const std::string& name : kept) {
        writeFile(folder.file(name), "x");
    }
    writeFile(folder.file("20240331.LOG"), "31 days old");
    writeFile(folder.file("20231231.LOG"), "old");
    std::filesystem::create_directory(folder.file("20230101.LOG")); // a folder is no log

    // The last argument names the file in use.
    const std::vector<std::string> deleted =
        deleteOldLogs(folder.path(), at(2024, 5, 1, 10, 0), 30, folder.file("20240501.LOG"));

    // Only 20240331.LOG and 20231231.LOG are removed.
    EXPECT_EQ(deleted.size(), 2u);
    std::vector<std::string> expected = kept;
    expected.push_back("20230101.LOG");
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(namesIn(folder.path()), expected);
}

TEST(LogRetention, neverDeletesTheFileInUseNorAnythingWithoutDaysToKeep) {
    TempFolder folder;
    writeFile(folder.file("20200101.LOG"), "the file a long run still writes to");
    writeFile(folder.file("20200102.LOG"), "old");
    // Zero or negative days to keep deletes nothing.
    EXPECT_TRUE(deleteOldLogs(folder.path(), at(2024, 5, 1, 10, 0), 0).empty());
    EXPECT_TRUE(deleteOldLogs(folder.path(), at(2024, 5, 1, 10, 0), -5).empty());
    EXPECT_EQ(deleteOldLogs(folder.path(), at(2024, 5, 1, 10, 0), 90, folder.file("20200101.LOG")),
              std::vector<std::string>{"20200102.LOG"});
    EXPECT_TRUE(fileExists(folder.file("20200101.LOG")));
}

TEST(LogRetention, theLogDeletesAtStartAndAtEachDayChange) {
    TempFolder folder;
    writeFile(folder.file("20240420.LOG"), "11 days old at start");
    writeFile(folder.file("20240422.LOG"), "9 days old at start, 11 two days later");
    ClockedLog clocked(folder, at(2024, 5, 1, 23, 0));
    clocked.settings.LogPerDay = true;
    clocked.settings.KeepLogDays = 10;

    // With 10 days to keep on 1 May, 20 April is 11 days old and goes, while 22 April is 9 days
    // old and stays.
    clocked.log.DeleteOldLogs(); // at start
    EXPECT_FALSE(fileExists(folder.file("20240420.LOG")));
    EXPECT_TRUE(fileExists(folder.file("20240422.LOG")));

    clocked.log.Write("same day");
    clocked.time = at(2024, 5, 3, 0, 5);
    // Moving the clock alone deletes nothing; the next Write notices the day change.
    EXPECT_TRUE(fileExists(folder.file("20240422.LOG")));
    clocked.log.Write("two days later");
    EXPECT_FALSE(fileExists(folder.file("20240422.LOG")));
    EXPECT_EQ(namesIn(folder.path()), (std::vector<std::string>{"20240501.LOG", "20240503.LOG"}));
}

TEST(LogRetention, theLogSwitchedOffStillDeletesAtTheDayChange) {
    TempFolder folder;
    ClockedLog clocked(folder, at(2024, 5, 1, 23, 0));
    clocked.settings.WriteLog = false;
    clocked.settings.KeepLogDays = 1;
    clocked.log.Write("not written");
    writeFile(folder.file("20240430.LOG"), "1 day old today, 2 tomorrow");
    clocked.log.Write("not written");
    EXPECT_TRUE(fileExists(folder.file("20240430.LOG")));
    clocked.time = at(2024, 5, 2, 0, 1);
    // On 2 May, 30 April is two days old and goes, even though nothing is written and no file for
    // 1 May was ever made.
    clocked.log.Write("not written");
    EXPECT_FALSE(fileExists(folder.file("20240430.LOG")));
    EXPECT_FALSE(fileExists(folder.file("20240501.LOG")));
}
