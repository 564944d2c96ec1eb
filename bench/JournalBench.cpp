/*
 * Measures what the key journal costs. Two server copies are prepared in separate folders and
 * started side by side; they differ only in whether the journal is written. RepeatedComparison
 * runs the same IssueCard load on each in turn. The journal server is the measured line and
 * records alone is the baseline, and each run also records the server's processor time per
 * answered request. After both servers stop, the journal's database is read to check it holds at
 * least as many ok entries as requests answered.
 */
#include "JournalBench.h"

#include "BenchProcess.h"
#include "ProgramCopy.h"
#include "RepeatedComparison.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sqlite3.h>
#include <thread>

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// Clients per run; the label "8 clients" printed below has to change with it.
constexpr int Clients = 8;

// A copy of the server in `folder`, with the records on (as in (c)) and optionally the journal.
bool prepare(const std::string& programFolder, const std::string& folder, uint16_t port,
             bool journal) {
    fs::create_directories(folder);
    if (!copyProgramFiles(programFolder, folder)) {
        return false;
    }
    {
        std::ofstream ini(folder + "Option.ini", std::ios::binary);
        // Both copies get the same records options, so the KeyJournal line is the only difference
        // between the two servers being compared.
        ini << "[SysOption]\r\nDoorlockPortNo=" << port << "\r\nWriteLog=1\r\n"
            << (journal ? "KeyJournal=1\r\n" : "")
            << "[DoorlockOption]\r\nUseNativeDoorlockDb=1\r\nSaveDoorlockRecord=1\r\n";
    }
    // encoder-sim is run from the copied folder and given that folder with --dir, so each server's
    // simulated encoder is set up on its own, with latency 0.
    const std::string sim = folder + "encoder-sim --dir " + folder;
    if (std::system((sim + " latency 0 >/dev/null").c_str()) != 0) {
        std::fprintf(stderr, "encoder-sim could not prepare the simulated encoder\n");
        return false;
    }
    return true;
}

// Polls with a ReadCard request up to 600 times, 50 ms apart (about 30 s); any NUL-framed answer
// counts as serving, whatever it says.
bool waitUntilServing(uint16_t port) {
    std::string answer;
    for (int i = 0; i < 600; ++i) {
        if (LoadGenerator::exchange(port, "<Request type=\"ReadCard\"/>", answer)) {
            return true;
        }
        std::this_thread::sleep_for(50ms);
    }
    return false;
}

// Counts ok entries of the given operation together with 'duplicate' ones; -1 when the file cannot
// be opened or queried, which the caller then prints as entries missing.
int64_t countEntries(const std::string& file, const char* operation) {
    sqlite3* db = nullptr;
    int64_t count = -1;
    if (sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
        sqlite3_stmt* statement = nullptr;
        if (sqlite3_prepare_v2(db,
                               "SELECT count(*) FROM KeyJournal WHERE Operation IN (?, "
                               "'duplicate') AND Outcome = 'ok'",
                               -1, &statement, nullptr) == SQLITE_OK) {
            sqlite3_bind_text(statement, 1, operation, -1, SQLITE_STATIC);
            if (sqlite3_step(statement) == SQLITE_ROW) {
                count = sqlite3_column_int64(statement, 0);
            }
        }
        sqlite3_finalize(statement);
    }
    // sqlite3_open_v2 may hand back a handle even when it fails, so it is closed on every path;
    // closing a null handle does nothing.
    sqlite3_close(db);
    return count;
}

} // namespace

bool runJournalBench(const std::string& programFolder, const std::string& work,
                     uint16_t recordsPort, uint16_t journalPort, std::chrono::milliseconds duration,
                     int repetitions, const LoadGenerator::MakeRequest& makeRequest,
                     const LoadGenerator::CheckAnswer& checkAnswer) {
    const std::string recordsFolder = work + "records/";
    const std::string journalFolder = work + "journal/";
    if (!prepare(programFolder, recordsFolder, recordsPort, false) ||
        !prepare(programFolder, journalFolder, journalPort, true)) {
        return false;
    }
    BenchProcess records(recordsFolder + "QJR7Doorlock", {});
    BenchProcess journal(journalFolder + "QJR7Doorlock", {});
    if (!waitUntilServing(recordsPort) || !waitUntilServing(journalPort)) {
        std::fprintf(stderr, "a server for the key journal's figures did not answer\n");
        return false;
    }
    // Builds, for one server, the closure run on each repetition. The port is copied because it is
    // the outer lambda's own parameter. Processor time per request: 2 s of server time over 40,000
    // answered requests gives (2 × 1e6) / 40,000 = 50 µs.
    const auto run = [&](const BenchProcess& process, uint16_t port) {
        return [&, port] {
            const double cpuBefore = process.cpuSeconds();
            LoadGenerator::Result result =
                LoadGenerator(port, Clients, duration).run(makeRequest, checkAnswer);
            if (result.requests > 0) {
                result.serverCpuUs =
                    (process.cpuSeconds() - cpuBefore) * 1e6 / static_cast<double>(result.requests);
            }
            return result;
        };
    };
    const RepeatedComparison compared({run(journal, journalPort)}, run(records, recordsPort),
                                      repetitions);
    std::printf("\n(g) the key journal's cost: the same IssueCard load, ratio to records alone "
                "(target >= 0.80)\n");
    compared.print(stdout, {"    IssueCard, records + journal, 8 clients"},
                   "    IssueCard, records alone");
    // Only checked answers are counted in requests, so this is the number of cards answered across
    // every repetition.
    uint64_t answered = 0;
    for (const LoadGenerator::Result& result : compared.serverRuns()) {
        answered += result.requests;
    }
    // Both servers stop before the database is read, so their writes have ended when it is
    // counted.
    journal.stop(30);
    records.stop(30);
    // Compared with >= because answered counts only answers that passed the check; a card the
    // server journalled but the check refused adds an entry beyond it.
    const int64_t entries = countEntries(journalFolder + "KeyJournal.db", "issue");
    std::printf("(g) durability: %llu cards answered 200, %lld ok entries in KeyJournal.db (%s)\n",
                static_cast<unsigned long long>(answered), static_cast<long long>(entries),
                entries >= static_cast<int64_t>(answered) ? "every answered card journalled"
                                                          : "ENTRIES MISSING");
    return true;
}
