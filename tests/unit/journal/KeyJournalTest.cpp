// The key journal on a real SQLite file: what an entry holds, that it is committed when Append
// returns, group commit under concurrent callers, retention, and a journal that cannot be written.

#include "KeyJournal.h"
#include "KeyJournalReader.h"
#include "SysOptionUnit.h"

#include "DatabaseRows.h"
#include "LargeJournal.h"
#include "TempFolder.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <regex>
#include <set>
#include <sqlite3.h>
#include <sys/stat.h>
#include <thread>
#include <tuple>

namespace {

const char* const AllColumns = "SELECT Time, Channel, Who, Encoder, Operation, Room, CardNo, "
                               "CheckIn, CheckOut, Outcome, Code, Message FROM KeyJournal";

KeyJournalEntry sampleEntry() {
    KeyJournalEntry entry;
    entry.Channel = "fias";
    entry.Who = "FO1";
    entry.Encoder = "2";
    entry.Operation = "duplicate";
    entry.Room = "000102";
    entry.CardNo = "662316";
    DateTimeFields in{2026, 5, 2, 14, 30, 0, 0};
    DateTimeFields out{2026, 5, 4, 12, 0, 0, 0};
    tryEncodeDateTime(in, entry.CheckIn);
    tryEncodeDateTime(out, entry.CheckOut);
    entry.Outcome = "unknown";
    entry.Code = "RY";
    entry.Message = "发卡失败:发卡器2无应答，卡片状态未知，请读卡确认";
    return entry;
}

int64_t nowUtcMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// An entry written behind the journal's back, at a chosen moment (as an old file would hold it).
void insertAt(const std::string& file, int64_t utcMs, const std::string& room) {
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(file.c_str(), &db), SQLITE_OK);
    sqlite3_stmt* statement = nullptr;
    ASSERT_EQ(sqlite3_prepare_v2(db,
                                 "INSERT INTO KeyJournal (Time, UtcMs, Channel, Who, Encoder, "
                                 "Operation, Room, CardNo, CheckIn, CheckOut, Outcome, Code, "
                                 "Message) VALUES ('t', ?, 'xml', '', 'local', 'issue', ?, '', '', "
                                 "'', 'ok', '200', '')",
                                 -1, &statement, nullptr),
              SQLITE_OK);
    sqlite3_bind_int64(statement, 1, utcMs);
    sqlite3_bind_text(statement, 2, room.c_str(), -1, SQLITE_TRANSIENT);
    EXPECT_EQ(sqlite3_step(statement), SQLITE_DONE);
    sqlite3_finalize(statement);
    sqlite3_close(db);
}

} // namespace

TEST(KeyJournal, entryHoldsEveryFieldAndIsInTheFileWhenAppendReturns) {
    TempFolder folder;
    const std::string file = KeyJournal::FileIn(folder.path());
    KeyJournal journal(file, 400);
    ASSERT_TRUE(journal.Ready());
    ASSERT_TRUE(journal.Append(sampleEntry()));

    // Another connection, read-only, sees it at once: the commit is done, not pending.
    const auto rows = databaseRows(file, AllColumns);
    ASSERT_EQ(rows.size(), 1u);
    const auto& row = rows[0];
    EXPECT_TRUE(std::regex_match(
        row[0], std::regex(R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{3}[+-]\d\d:\d\d)")))
        << row[0];
    EXPECT_EQ(std::vector<std::string>(row.begin() + 1, row.end()),
              (std::vector<std::string>{"fias", "FO1", "2", "duplicate", "000102", "662316",
                                        "2026-05-02 14:30:00", "2026-05-04 12:00:00", "unknown",
                                        "RY", "发卡失败:发卡器2无应答，卡片状态未知，请读卡确认"}));

    struct stat info {};
    ASSERT_EQ(::stat(file.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0640u); // guests' rooms: not for every account on the PC
    EXPECT_EQ(databaseRows(file, "PRAGMA journal_mode")[0][0], "wal");
}

// The time says when in the hotel's own clock, and by how far that clock is from UTC, on either
// side of UTC. UtcMs is the same moment.
TEST(KeyJournal, timeIsLocalWithItsUtcOffset) {
    const char* const saved = std::getenv("TZ");
    const std::string savedTz = saved != nullptr ? saved : "";
    for (const auto& [tz, offsetText, offsetMinutes] :
         {std::tuple{"Asia/Shanghai", "+08:00", 480}, std::tuple{"UTC", "+00:00", 0},
          std::tuple{"America/St_Johns", "-0", 0}}) {
        SCOPED_TRACE(tz);
        ::setenv("TZ", tz, 1);
        ::tzset();
        TempFolder folder;
        const std::string file = KeyJournal::FileIn(folder.path());
        {
            KeyJournal journal(file, 400);
            ASSERT_TRUE(journal.Append(sampleEntry()));
        }
        const auto row = databaseRows(file, "SELECT Time, UtcMs FROM KeyJournal")[0];
        const std::string& time = row[0];
        EXPECT_NE(time.find(offsetText, 23), std::string::npos) << time;
        if (std::string(tz) != "America/St_Johns") {
            // The local text minus the offset is the UTC moment, to the millisecond.
            std::tm parts{};
            ASSERT_NE(strptime(time.substr(0, 19).c_str(), "%Y-%m-%d %H:%M:%S", &parts), nullptr);
            const int64_t localMs =
                static_cast<int64_t>(timegm(&parts)) * 1000 + std::stoi(time.substr(20, 3));
            EXPECT_EQ(localMs - int64_t{offsetMinutes} * 60000, std::stoll(row[1])) << time;
        } else {
            // Newfoundland: a half-hour offset west of UTC (-03:30 or -02:30).
            EXPECT_TRUE(std::regex_search(time, std::regex(R"(-0[23]:30$)"))) << time;
        }
    }
    if (saved != nullptr) {
        ::setenv("TZ", savedTz.c_str(), 1);
    } else {
        ::unsetenv("TZ");
    }
    ::tzset();
}

TEST(KeyJournal, entriesAreNeverChanged) {
    TempFolder folder;
    const std::string file = KeyJournal::FileIn(folder.path());
    {
        KeyJournal journal(file, 400);
        ASSERT_TRUE(journal.Append(sampleEntry()));
    }
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(file.c_str(), &db), SQLITE_OK);
    char* error = nullptr;
    EXPECT_NE(sqlite3_exec(db, "UPDATE KeyJournal SET Outcome = 'ok'", nullptr, nullptr, &error),
              SQLITE_OK);
    ASSERT_NE(error, nullptr);
    EXPECT_STREQ(error, "key journal entries are never changed");
    sqlite3_free(error);
    sqlite3_close(db);
    EXPECT_EQ(databaseRows(file, "SELECT Outcome FROM KeyJournal")[0][0], "unknown");
}

// Many connection threads at once: every entry lands exactly once, in fewer transactions than
// entries would need one by one (the writer takes all that wait).
TEST(KeyJournal, concurrentAppendsAreAllCommitted) {
    TempFolder folder;
    const std::string file = KeyJournal::FileIn(folder.path());
    KeyJournal journal(file, 400);
    constexpr int Threads = 8;
    constexpr int PerThread = 40;
    std::vector<std::thread> threads;
    std::atomic<int> failures{0};
    for (int t = 0; t < Threads; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < PerThread; ++i) {
                KeyJournalEntry entry = sampleEntry();
                entry.CardNo = std::to_string(t * 1000 + i);
                if (!journal.Append(entry)) {
                    ++failures;
                }
            }
        });
    }
    for (auto& thread : threads) {
        thread.join();
    }
    EXPECT_EQ(failures, 0);
    const auto rows = databaseRows(file, "SELECT CardNo FROM KeyJournal");
    std::set<std::string> cards;
    for (const auto& row : rows) {
        cards.insert(row[0]);
    }
    EXPECT_EQ(rows.size(), static_cast<std::size_t>(Threads * PerThread));
    EXPECT_EQ(cards.size(), rows.size());
}

// Only entries older than KeyJournalDays go, at start; 0 keeps everything.
TEST(KeyJournal, retentionRemovesOnlyEntriesOlderThanItsDays) {
    constexpr int64_t Day = 86400000;
    for (const int32_t keepDays : {400, 0}) {
        SCOPED_TRACE(keepDays);
        TempFolder folder;
        const std::string file = KeyJournal::FileIn(folder.path());
        { KeyJournal make(file, keepDays); }
        const int64_t now = nowUtcMs();
        insertAt(file, now - 401 * Day, "old");
        insertAt(file, now - 400 * Day - 60000, "just-over");
        insertAt(file, now - 399 * Day, "kept-399");
        insertAt(file, now - Day, "kept-1");

        KeyJournal journal(file, keepDays);
        ASSERT_TRUE(journal.Append(sampleEntry()));
        journal.WaitUntilOldRemoved();
        const auto rows = databaseRows(file, "SELECT Room FROM KeyJournal ORDER BY Id");
        std::vector<std::string> rooms;
        for (const auto& row : rows) {
            rooms.push_back(row[0]);
        }
        if (keepDays == 400) {
            EXPECT_EQ(rooms, (std::vector<std::string>{"kept-399", "kept-1", "000102"}));
        } else {
            EXPECT_EQ(rooms, (std::vector<std::string>{"old", "just-over", "kept-399", "kept-1",
                                                       "000102"}));
        }
    }
}

// At each change of the local day (and only then) the entries older than KeyJournalDays go: a
// server that runs for months keeps a bounded journal without a restart.
TEST(KeyJournal, retentionRunsAtEachDayChange) {
    const char* const saved = std::getenv("TZ");
    const std::string savedTz = saved != nullptr ? saved : "";
    ::setenv("TZ", "UTC", 1);
    ::tzset();
    constexpr int64_t Hour = 3600000;
    std::atomic<int64_t> clock{1777723200000}; // 2026-05-02 12:00 UTC
    TempFolder folder;
    const std::string file = KeyJournal::FileIn(folder.path());
    const auto rooms = [&] {
        std::vector<std::string> result;
        for (const auto& row : databaseRows(file, "SELECT Room FROM KeyJournal ORDER BY Id")) {
            result.push_back(row[0]);
        }
        return result;
    };
    {
        KeyJournal journal(file, 1, [&] { return clock.load(); });
        const auto add = [&](const char* room) {
            KeyJournalEntry entry = sampleEntry();
            entry.Room = room;
            ASSERT_TRUE(journal.Append(entry));
        };
        add("A");           // 05-02 12:00
        clock += 23 * Hour; // 05-03 11:00, a new day: A is 23 hours old and stays
        add("B");
        EXPECT_EQ(rooms(), (std::vector<std::string>{"A", "B"}));
        clock += 2 * Hour; // 05-03 13:00: A is a day old now, but the day has not changed
        add("C");
        EXPECT_EQ(rooms(), (std::vector<std::string>{"A", "B", "C"}));
        clock += 11 * Hour + 60000; // 05-04 00:01: the next day's run removes A alone
        add("D");
        journal.WaitUntilOldRemoved();
        EXPECT_EQ(rooms(), (std::vector<std::string>{"B", "C", "D"}));
    }
    if (saved != nullptr) {
        ::setenv("TZ", savedTz.c_str(), 1);
    } else {
        ::unsetenv("TZ");
    }
    ::tzset();
}

// A journal that cannot be written says so to every caller (nothing is claimed recorded), and
// is used again once the file can be made.
TEST(KeyJournal, unwritableJournalIsNotReadyUntilItCanBeWritten) {
    TempFolder folder;
    const std::string missing = folder.file("gone/");
    KeyJournal journal(KeyJournal::FileIn(missing), 400);
    EXPECT_FALSE(journal.Ready());
    EXPECT_FALSE(journal.Append(sampleEntry()));
    std::filesystem::create_directory(missing);
    EXPECT_TRUE(journal.Ready());
    EXPECT_TRUE(journal.Append(sampleEntry()));
    EXPECT_EQ(databaseRows(KeyJournal::FileIn(missing), "SELECT count(*) FROM KeyJournal")[0][0],
              "1");
}

TEST(KeyJournal, isOnOnlyWithItsSwitch) {
    TempFolder folder;
    TSysOption option(folder.file("Option.ini"));
    option.Load();
    EXPECT_FALSE(option.KeyJournal);
    EXPECT_EQ(option.KeyJournalDays, 400);
    EXPECT_FALSE(KeyJournalWanted(option));
    // Off: nothing is made.
    OpenKeyJournal(folder.path(), option);
    EXPECT_EQ(TheKeyJournal, nullptr);
    EXPECT_TRUE(KeyJournalReady());
    KeyJournalRecord(sampleEntry());
    EXPECT_FALSE(fileExists(KeyJournal::FileIn(folder.path())));
    EXPECT_FALSE(fileExists(option.FileName));

    writeFile(option.FileName, "[SysOption]\r\nKeyJournal=1\r\nKeyJournalDays=30\r\n");
    option.Load();
    EXPECT_TRUE(KeyJournalWanted(option));
    EXPECT_EQ(option.KeyJournalDays, 30);
    OpenKeyJournal(folder.path(), option);
    ASSERT_NE(TheKeyJournal, nullptr);
    KeyJournalRecord(sampleEntry());
    CloseKeyJournal();
    EXPECT_EQ(TheKeyJournal, nullptr);
    EXPECT_EQ(
        databaseRows(KeyJournal::FileIn(folder.path()), "SELECT count(*) FROM KeyJournal")[0][0],
        "1");

    // The HTTP listener's port turns it on as well: its sign-ins are entries.
    writeFile(option.FileName, "[SysOption]\r\nKeyJournal=0\r\n[HttpOption]\r\nPort=8080\r\n");
    option.Load();
    EXPECT_TRUE(KeyJournalWanted(option));
    writeFile(option.FileName, "[HttpOption]\r\nPort=0\r\n");
    option.Load();
    EXPECT_FALSE(KeyJournalWanted(option));
}

namespace {

constexpr int64_t Day = 86400000;

// A journal of `recent` entries (the first ones written through Append) plus `old` entries
// older than 30 days.
void makeLargeJournal(const std::string& file, int64_t recent, int64_t old) {
    {
        KeyJournal seed(file, 0);
        for (int i = 0; i < 200; ++i) {
            KeyJournalEntry entry = sampleEntry();
            entry.Room = "0001" + std::to_string(i % 40);
            entry.Channel = i % 3 == 0 ? "xml" : i % 3 == 1 ? "http" : "fias";
            entry.Operation = i % 2 == 0 ? "issue" : "read";
            ASSERT_TRUE(seed.Append(entry));
        }
    }
    growJournal(file, recent, old, nowUtcMs() - 31 * Day);
}

std::string count(const std::string& file, const std::string& where) {
    return databaseRows(file, "SELECT count(*) FROM KeyJournal WHERE " + where)[0][0];
}

} // namespace

// 300,000 entries past KeyJournalDays in a journal of 1,000,000: they go in small batches while
// card operations keep writing theirs, none of which waits long; nothing recent is lost, and
// the write-ahead log does not keep its peak size.
TEST(KeyJournal, largeRemovalLetsCardEntriesThroughBetweenBatches) {
    TempFolder folder;
    const std::string file = KeyJournal::FileIn(folder.path());
    makeLargeJournal(file, 700000, 300000);
    ASSERT_EQ(count(file, "1"), "1000000");

    KeyJournal journal(file, 30);
    std::atomic<bool> removed{false};
    std::thread watcher([&] {
        journal.WaitUntilOldRemoved();
        removed = true;
    });
    const auto started = std::chrono::steady_clock::now();
    std::atomic<int64_t> longestUs{0};
    std::atomic<int> duringRemoval{0};
    std::atomic<int> appended{0};
    std::vector<std::thread> cards;
    for (int t = 0; t < 4; ++t) {
        cards.emplace_back([&] {
            while (!removed) {
                const auto before = std::chrono::steady_clock::now();
                ASSERT_TRUE(journal.Append(sampleEntry()));
                const auto waited = std::chrono::duration_cast<std::chrono::microseconds>(
                                        std::chrono::steady_clock::now() - before)
                                        .count();
                int64_t seen = longestUs;
                while (waited > seen && !longestUs.compare_exchange_weak(seen, waited)) {
                }
                ++appended;
                if (!removed) {
                    ++duringRemoval;
                }
            }
        });
    }
    watcher.join();
    for (std::thread& card : cards) {
        card.join();
    }
    const auto removal = std::chrono::steady_clock::now() - started;
    // The removal took a while and card entries went in throughout it, each waiting for a batch
    // at most, never for the whole removal (as one transaction would make them). How long a wait
    // is in milliseconds is the bench's figure (its part (j)): on a machine busy with other tests
    // one disk sync alone can take a second, so only the shape is asserted here.
    const auto removalUs = std::chrono::duration_cast<std::chrono::microseconds>(removal).count();
    const std::string figures = "longest wait " + std::to_string(longestUs.load() / 1000) +
                                " ms, removal " + std::to_string(removalUs / 1000) + " ms";
    EXPECT_GT(duringRemoval.load(), 20) << figures;
    EXPECT_LT(longestUs.load() * 3, removalUs) << figures;
    EXPECT_EQ(count(file, "UtcMs < " + std::to_string(nowUtcMs() - 30 * Day)), "0");
    EXPECT_EQ(count(file, "1"), std::to_string(700000 + appended.load()));
    std::error_code missing;
    EXPECT_LT(std::filesystem::file_size(file + "-wal", missing), 8u << 20);
}

// A file of an earlier version (no lock code, the room's old index) opens and is upgraded in
// place: every entry kept, the column and the indexes added; the reader reads it before and after.
TEST(KeyJournal, earlierFileIsUpgradedInPlace) {
    TempFolder folder;
    const std::string file = KeyJournal::FileIn(folder.path());
    {
        sqlite3* db = nullptr;
        ASSERT_EQ(sqlite3_open(file.c_str(), &db), SQLITE_OK);
        ASSERT_EQ(sqlite3_exec(db,
                               "PRAGMA journal_mode=WAL;"
                               "CREATE TABLE KeyJournal (Id INTEGER PRIMARY KEY AUTOINCREMENT,"
                               " Time TEXT NOT NULL, UtcMs INTEGER NOT NULL, Channel TEXT NOT NULL,"
                               " Who TEXT NOT NULL, Encoder TEXT NOT NULL, Operation TEXT NOT NULL,"
                               " Room TEXT NOT NULL, CardNo TEXT NOT NULL, CheckIn TEXT NOT NULL,"
                               " CheckOut TEXT NOT NULL, Outcome TEXT NOT NULL, Code TEXT NOT NULL,"
                               " Message TEXT NOT NULL);"
                               "CREATE INDEX KeyJournalUtcMs ON KeyJournal (UtcMs);"
                               "CREATE INDEX KeyJournalRoom ON KeyJournal (Room);",
                               nullptr, nullptr, nullptr),
                  SQLITE_OK);
        sqlite3_close(db);
    }
    insertAt(file, nowUtcMs() - Day, "0305");
    {
        const KeyJournalReader before(file);
        const auto rows = before.Rows({});
        ASSERT_EQ(rows.size(), 1u);
        EXPECT_EQ(rows[0].Room, "0305");
        EXPECT_EQ(rows[0].LockCode, "");
    }
    {
        KeyJournal journal(file, 400);
        KeyJournalEntry entry = sampleEntry();
        entry.LockCode = "0305";
        ASSERT_TRUE(journal.Append(entry));
    }
    EXPECT_EQ(databaseRows(file, "SELECT Room, LockCode FROM KeyJournal ORDER BY Id"),
              (std::vector<std::vector<std::string>>{{"0305", ""}, {"000102", "0305"}}));
    const auto indexes =
        databaseRows(file, "SELECT name FROM sqlite_master WHERE type = 'index' AND tbl_name = "
                           "'KeyJournal' AND name LIKE 'KeyJournal%' ORDER BY name");
    EXPECT_EQ(indexes, (std::vector<std::vector<std::string>>{{"KeyJournalCardTime"},
                                                              {"KeyJournalChannelTime"},
                                                              {"KeyJournalOperationTime"},
                                                              {"KeyJournalRoomTime"},
                                                              {"KeyJournalUtcMs"}}));
    EXPECT_EQ(KeyJournalReader(file).Rows({})[0].LockCode, "0305");
}

// Each filter's page is read through an index that gives the newest-first order: SQLite sorts
// nothing, whatever the journal's size.
TEST(KeyJournal, everyFilterReadsAnIndexInTheOrderWithoutSorting) {
    TempFolder folder;
    const std::string file = KeyJournal::FileIn(folder.path());
    { KeyJournal make(file, 0); }
    const auto with = [](auto set) {
        JournalFilter filter;
        set(filter);
        filter.Limit = 51;
        return filter;
    };
    const std::vector<std::pair<const char*, JournalFilter>> cases = {
        {"none", with([](JournalFilter&) {})},
        {"room", with([](JournalFilter& f) { f.Room = "0305"; })},
        {"room and time", with([](JournalFilter& f) {
             f.Room = "0305";
             f.FromUtcMs = 1;
             f.ToUtcMs = 2;
         })},
        {"channel", with([](JournalFilter& f) { f.Channel = "xml"; })},
        {"operation", with([](JournalFilter& f) { f.Operation = "erase"; })},
        {"channel and operation", with([](JournalFilter& f) {
             f.Channel = "http";
             f.Operation = "read";
         })},
        {"room after a cursor", with([](JournalFilter& f) {
             f.Room = "0305";
             f.After = JournalFilter::Position{5, 6};
         })},
    };
    for (const auto& [name, filter] : cases) {
        SCOPED_TRACE(name);
        std::string plan;
        for (const auto& row :
             databaseRows(file, "EXPLAIN QUERY PLAN " + KeyJournalReader::Sql(filter))) {
            plan += row.back() + "\n";
        }
        EXPECT_EQ(plan.find("TEMP B-TREE"), std::string::npos) << plan;
        EXPECT_NE(plan.find("USING INDEX"), std::string::npos) << plan;
    }
}
