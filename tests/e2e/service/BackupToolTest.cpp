// doorlock-settings backup and restore, the real program beside the real server that issues keys
// as fast as the PMS asks: every backup whole and sound, restore refused while the server runs
// and, with it stopped, the backup's files back in place and served from.

#include "DatabaseRows.h"
#include "PmsClient.h"
#include "ServerProcess.h"
#include "TempFolder.h"

#include <gtest/gtest.h>

#include <atomic>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace {

using Reply = PmsClient::Reply;
using Rows = std::vector<std::vector<std::string>>;

const std::string Settings = std::string(DOORLOCK_PROGRAM_FOLDER) + "doorlock-settings";

// Gives today's local date moved by whole days, as YYYY-MM-DD. For example, localDate(2) adds 2 *
// 24 * 3600 = 172800 seconds to now before converting to local time, so a key issued today ends
// two days ahead.
std::string localDate(int daysFromNow) {
    const std::time_t t = std::time(nullptr) + daysFromNow * 24 * 3600;
    std::tm parts{};
    localtime_r(&t, &parts);
    char date[16];
    std::strftime(date, sizeof date, "%Y-%m-%d", &parts);
    return date;
}

// Builds one key-issue request for the given room, valid from midnight today to noon two days
// later. Every key in these tests comes from this form, and only the room differs.
std::string issue(const std::string& room) {
    return issueRequest({"hotel", "R001", "A", "03", room, "张三", localDate(0), "00:00:00",
                         localDate(2), "12:00:00", "0"});
}

// Counts the rows of a table by reading the first column of the first row that databaseRows
// returns. std::stoll throws if that text is not a number.
long long count(const std::string& file, const std::string& table) {
    return std::stoll(databaseRows(file, "SELECT count(*) FROM " + table)[0][0]);
}

// Lists the file names directly in a folder, sorted so that comparisons with literal lists do not
// depend on directory order. directory_iterator throws if the folder does not exist.
std::vector<std::string> namesIn(const std::string& folder) {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
}

class BackupTool : public ::testing::Test {
protected:
    // Both switches are set before each test, so that issued keys leave rows in KeyJournal.db and
    // in Client.mdb's T_IssueCardRecord. The backup checks below count those rows.
    void SetUp() override {
        m_server.setOption("SysOption", "KeyJournal", "1");
        m_server.setOption("DoorlockOption", "SaveDoorlockRecord", "1");
    }

    // Runs doorlock-settings with --folder pointing at the server's data folder, followed by args.
    // When input is given it goes to the program's standard input, as the password does for
    // --password-stdin.
    ServerProcess::ProgramResult
    settings(const std::vector<std::string>& args,
             const std::optional<std::string>& input = std::nullopt) const {
        std::vector<std::string> all{"--folder", m_server.folder()};
        all.insert(all.end(), args.begin(), args.end());
        return runProgramWithInput(Settings, all, input);
    }

    // Paths of the live databases in the server's data folder, which are compared with the copies
    // in a backup.
    std::string journal() const { return m_server.file("KeyJournal.db"); }
    std::string records() const { return m_server.file("Client.mdb"); }

    ServerProcess m_server;
    // Holds the backup folders "b0", "b1", "b2" and the other targets, so its listing shows
    // everything the tool made there.
    TempFolder m_backups;
};

} // namespace

TEST_F(BackupTool, backupsBesideAServerUnderLoadAreWholeAndRestoreBringsOneBack) {
    m_server.start();
    ASSERT_EQ(
        settings({"user", "add", "desk1", "--role", "desk", "--password-stdin"}, "Geheim-42\n")
            .exitCode,
        0);

    // Three PMS connections issue keys without pause while the backups are made.
    std::atomic<bool> stop{false};
    // Counts only replies that carry ResultCode 200. The backup loop waits on this count, and each
    // backup records the value as a lower bound on what it must hold.
    std::atomic<long long> answered{0};
    std::vector<std::thread> load;
    for (int i = 0; i < 3; ++i) {
        // i is captured by value so each thread issues keys for its own room, "01" to "03".
        // Everything else is captured by reference, so the threads must be joined before stop,
        // answered and m_server go away.
        load.emplace_back([&, i] {
            while (!stop) {
                const Reply reply = m_server.exchange(issue("0" + std::to_string(i + 1)));
                if (reply.kind == Reply::Message &&
                    reply.text.find("<ResultCode>200</ResultCode>") != std::string::npos) {
                    ++answered;
                }
            }
        });
    }
    // Pairs a backup folder with the number of successful issues counted just before that backup
    // began.
    struct Taken {
        std::string folder;
        long long answeredBefore;
    };
    std::vector<Taken> backups;
    for (int i = 0; i < 3; ++i) {
        // Waits for 20, 40, then 60 answered keys; for example, i = 1 waits until answered reaches
        // 40. Each backup is therefore taken after more load than the one before.
        while (answered < 20 * (i + 1)) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        const std::string folder = m_backups.path() + "b" + std::to_string(i);
        // Read before the program starts, so every key counted here already had its answer, and
        // therefore its journal entry, before the backup began.
        const long long before = answered;
        const auto result = settings({"backup", folder});
        EXPECT_EQ(result.exitCode, 0) << result.output;
        backups.push_back({folder, before});
    }
    // The load stops only after all three backups, so keys were being issued while each one was
    // written.
    stop = true;
    for (std::thread& t : load) {
        t.join();
    }
    // The last backup waited for at least 60 keys. Requiring more than 60 shows that issuing went
    // on while that backup ran.
    ASSERT_GT(answered, 60);

    // Journal count of the previous backup. It starts at 0, so the first backup is checked only
    // against its own lower bound.
    long long previous = 0;
    for (const Taken& backup : backups) {
        SCOPED_TRACE(backup.folder);
        // Only the files and the manifest: no -wal or -shm, nothing half-made beside it.
        EXPECT_EQ(namesIn(backup.folder),
                  (std::vector<std::string>{"Accounts.ini", "Client.mdb", "KeyJournal.db",
                                            "Option.ini", "doorlock-backup.txt"}));
        // Accounts.ini holds the user added at the start and must match the live file byte for
        // byte.
        EXPECT_EQ(readFile(backup.folder + "/Accounts.ini"),
                  readFile(m_server.file("Accounts.ini")));
        for (const char* file : {"/Client.mdb", "/KeyJournal.db"}) {
            // SQLite's integrity_check returns the single row "ok" for a sound database file.
            EXPECT_EQ(databaseRows(backup.folder + file, "PRAGMA integrity_check"), (Rows{{"ok"}}));
        }
        // Every key answered before the backup began is in it (its entry is written before
        // the answer goes out), and each backup holds at least what the one before held.
        const long long entries = count(backup.folder + "/KeyJournal.db", "KeyJournal");
        EXPECT_GE(entries, backup.answeredBefore);
        EXPECT_GE(entries, previous);
        EXPECT_GE(count(backup.folder + "/Client.mdb", "T_IssueCardRecord"), backup.answeredBefore);
        previous = entries;
    }
    // The backups folder holds exactly the three backups, with nothing else left beside them.
    EXPECT_EQ(namesIn(m_backups.path()), (std::vector<std::string>{"b0", "b1", "b2"}));

    // While the server runs, restore is refused and changes nothing.
    const long long now = count(journal(), "KeyJournal");
    // Taken before the refused restore, so any file the restore had made, moved or renamed would
    // show as a difference.
    const std::vector<std::string> dataFiles = namesIn(m_server.folder());
    const auto refused = settings({"restore", backups[0].folder});
    EXPECT_EQ(refused.exitCode, 1);
    // The refusal must name the server process by the pid that m_server reports.
    EXPECT_NE(refused.output.find("is in use by QJR7Doorlock (pid " +
                                  std::to_string(m_server.pid()) + ")"),
              std::string::npos)
        << refused.output;
    EXPECT_NE(refused.output.find("nothing was changed"), std::string::npos);
    EXPECT_EQ(namesIn(m_server.folder()), dataFiles);
    EXPECT_EQ(count(journal(), "KeyJournal"), now);

    // Stopped, the first backup comes back; what it replaced is kept aside.
    ASSERT_EQ(m_server.stop(), 0);
    // Journal count after the stop and before the restore. The folder kept aside must hold exactly
    // this many entries.
    const long long atStop = count(journal(), "KeyJournal");
    const auto restored = settings({"restore", backups[0].folder});
    ASSERT_EQ(restored.exitCode, 0) << restored.output;
    // Counted after the restore, so the backup folder must still hold its journal once the restore
    // has run.
    const long long inBackup = count(backups[0].folder + "/KeyJournal.db", "KeyJournal");
    EXPECT_EQ(count(journal(), "KeyJournal"), inBackup);
    EXPECT_EQ(count(records(), "T_IssueCardRecord"),
              count(backups[0].folder + "/Client.mdb", "T_IssueCardRecord"));
    std::string aside;
    for (const std::string& name : namesIn(m_server.folder())) {
        // rfind at position 0 is a prefix test, here for the folder that holds what the restore
        // replaced.
        if (name.rfind("before-restore-", 0) == 0) {
            aside = m_server.file(name);
        }
        if (aside.empty()) {
            EXPECT_EQ(name.find("-restore"), std::string::npos) << name; // no staged copy left
        }
    }
    ASSERT_FALSE(aside.empty()) << restored.output;
    // The restore's output must give the aside folder by its full path.
    EXPECT_NE(restored.output.find(aside), std::string::npos) << restored.output;
    EXPECT_EQ(count(aside + "/KeyJournal.db", "KeyJournal"), atStop);

    // The server serves from the restored files: its journal goes on from the backup's entries.
    m_server.start();
    // One more key after the restart. The journal must grow from the backup's count, not from
    // atStop, which shows the server opened the restored file.
    EXPECT_NE(m_server.exchange(issue("09")).text.find("<ResultCode>200</ResultCode>"),
              std::string::npos);
    EXPECT_EQ(count(journal(), "KeyJournal"), inBackup + 1);
}

TEST_F(BackupTool, refusesWhatIsNoPlaceForABackupOrNoWholeBackupAndChangesNothing) {
    m_server.start();
    // Runs the server once and issues one key so the data folder holds its databases. The server
    // is then stopped so the later restores are not refused because it is running.
    ASSERT_NE(m_server.exchange(issue("01")).text.find("<ResultCode>200</ResultCode>"),
              std::string::npos);
    ASSERT_EQ(m_server.stop(), 0);
    // A whole backup: the first checks expect the tool to refuse it as a target, and every bad
    // source below is copied from it.
    const std::string good = m_backups.path() + "good";
    ASSERT_EQ(settings({"backup", good}).exitCode, 0);

    // A backup's folder must be new or empty, and its parent must exist.
    const std::string taken = m_backups.path() + "taken";
    // A folder holding one file of its own. A backup into it must be refused, and the file must be
    // left alone.
    std::filesystem::create_directory(taken);
    std::ofstream(taken + "/notes.txt") << "mine";
    struct Target {
        std::string folder;
        const char* message;
    };
    // good is refused as a target because it already holds a backup. The third target fails
    // because its parent folders do not exist.
    for (const Target& t : {Target{taken, "exists and is not an empty folder"},
                            Target{good, "exists and is not an empty folder"},
                            Target{m_backups.path() + "no/such/folder", "Cannot make a folder"}}) {
        SCOPED_TRACE(t.folder);
        // Taken before each attempt, so a refused backup that made or left anything under the
        // backups folder would show.
        const auto before = namesIn(m_backups.path());
        const auto result = settings({"backup", t.folder});
        EXPECT_EQ(result.exitCode, 1);
        EXPECT_NE(result.output.find(t.message), std::string::npos) << result.output;
        EXPECT_NE(result.output.find("no backup was written"), std::string::npos);
        EXPECT_EQ(namesIn(m_backups.path()), before);
    }
    EXPECT_EQ(namesIn(taken), (std::vector<std::string>{"notes.txt"}));

    // A restore from anything but a whole, sound backup changes nothing.
    const auto copyOfGood = [&](const std::string& name) {
        const std::string folder = m_backups.path() + name;
        std::filesystem::copy(good, folder);
        return folder;
    };
    const std::string noManifest = copyOfGood("no-manifest");
    std::filesystem::remove(noManifest + "/doorlock-backup.txt");
    const std::string truncated = copyOfGood("truncated");
    // Cut to 4096 bytes, so the file no longer has the size the manifest records.
    std::filesystem::resize_file(truncated + "/KeyJournal.db", 4096);
    const std::string garbage = copyOfGood("garbage");
    {
        const auto size = std::filesystem::file_size(garbage + "/Client.mdb");
        // Keeps the file's size but fills every byte with 'x', so only the soundness check can
        // reject it.
        std::ofstream(garbage + "/Client.mdb", std::ios::binary) << std::string(size, 'x');
    }
    const std::string lacking = copyOfGood("lacking");
    {
        // Rewrites the manifest to name only Client.mdb with its true size, so KeyJournal.db goes
        // unnamed.
        std::ofstream manifest(lacking + "/doorlock-backup.txt");
        manifest << "Client.mdb " << std::filesystem::file_size(lacking + "/Client.mdb") << "\n";
    }
    struct Source {
        std::string folder;
        const char* message;
    };
    // Counted first: a reader leaves the journal's -wal and -shm beside it.
    const long long entries = count(journal(), "KeyJournal");
    const std::vector<std::string> dataFiles = namesIn(m_server.folder());
    for (const Source& s :
         {Source{noManifest, "holds no backup"},
          Source{truncated, "is not the size the backup names"}, Source{garbage, "is not sound"},
          Source{lacking, "does not name KeyJournal.db"},
          Source{m_backups.path() + "missing", "holds no backup"}}) {
        SCOPED_TRACE(s.folder);
        const auto result = settings({"restore", s.folder});
        EXPECT_EQ(result.exitCode, 1);
        EXPECT_NE(result.output.find(s.message), std::string::npos) << result.output;
        EXPECT_EQ(namesIn(m_server.folder()), dataFiles);
        EXPECT_EQ(count(journal(), "KeyJournal"), entries);
    }
    // Usage errors exit with 64: restore with no folder, or backup given two folders.
    EXPECT_EQ(settings({"restore"}).exitCode, 64);
    EXPECT_EQ(settings({"backup", "a", "b"}).exitCode, 64);
}
