#pragma once
// Thread-safety: Append, Ready, RoomOfCard and WaitUntilOldRemoved from any number of threads at
// once (one writer thread of its own commits the entries); construction and destruction on one
// thread while no other call runs.

#include "platform/DateTime.h"
#include "platform/OncePerInterval.h"

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

struct sqlite3;
struct sqlite3_stmt;
class TSysOption;

// One card operation as the server that decided it answered it.
struct KeyJournalEntry {
    std::string Channel;   // xml, fias, http, dialog
    std::string Who;       // the XML client's address, the FIAS WS, the HTTP account or token
    std::string Encoder;   // local, or the encoder's name in Encoders.ini
    std::string Operation; // issue, duplicate, read, erase, signin
    std::string Room;      // the room key: building + floor + room, as in Client.mdb
    std::string CardNo;    // decimal, as the XML answer gives it; empty when there is none
    TDateTime CheckIn = 0; // the card's start and end as written; 0 when there are none
    TDateTime CheckOut = 0;
    std::string Outcome; // ok, failed, unknown (a station went silent after the write was sent)
    std::string Code;    // the code and text the caller got
    std::string Message;
    // The lock code the card holds (read: as read; erase: as read before erasing); empty when
    // none was read.
    std::string LockCode;
};

// The key journal: who made, read or erased which key, when, on which encoder, at whose request.
// One row per card operation in KeyJournal.db in the data folder, a file of its own, so that
// Client.mdb and its schema stay exactly as the hotel's other tools know them and the journal's
// retention and file permissions are its own (owner read-write, group read).
//
// Each entry is on disk (WAL, synchronous=FULL) when Append returns, so that a caller writes its
// entry before its answer goes out. Group commit: one writer thread commits every entry waiting at
// that moment in one transaction, so that concurrent requests share one sync instead of queueing
// for one each. Entries are never changed (a trigger refuses any UPDATE); the writer removes those
// older than keepDays at start and at each change of the local day, and nothing else removes any.
// It removes them in small batches and commits the entries waiting between two batches, so that
// a large removal (after an upgrade, a lowered KeyJournalDays or a long stop) delays no card.
class KeyJournal {
public:
    // Opens (or creates) the file and starts the writer. A file that cannot be opened leaves the
    // journal not ready (logged); the writer tries again at the next Ready or Append.
    // keepDays < 1 keeps every entry. `clock` gives the moment now as UTC milliseconds (a test
    // moves it across midnight); without one, the system clock.
    using Clock = std::function<int64_t()>;
    KeyJournal(std::string fileName, int32_t keepDays, Clock clock = {});
    ~KeyJournal();
    KeyJournal(const KeyJournal&) = delete;
    KeyJournal& operator=(const KeyJournal&) = delete;

    const std::string& FileName() const { return m_fileName; }

    // Stamps the entry with the time now and waits until it is committed to the file. False when
    // it could not be written (logged at most once a minute).
    bool Append(const KeyJournalEntry& entry);
    // Whether entries can be written now: true while the file is open and the last commit
    // succeeded; otherwise the writer tries to reopen it and the answer is its result.
    bool Ready();

    // The room of the card `cardNo` as the journal's own entries know it: the room of its last
    // issue or copy that succeeded with that lock code (or before lock codes were kept); empty
    // when none is known or the file cannot be read.
    std::string RoomOfCard(const std::string& cardNo, const std::string& lockCode);

    // Waits until the removal of old entries that the start or the last change of day began is
    // done (at once while the file cannot be written).
    void WaitUntilOldRemoved();

    // The name of the journal's file in a data folder (with its trailing separator).
    static std::string FileIn(const std::string& folder);

private:
    struct Slot {
        const KeyJournalEntry* entry = nullptr; // null: a probe from Ready
        int64_t utcMs = 0;
        std::string time;
        bool done = false;
        bool ok = false;
    };

    bool waitFor(Slot& slot);
    void run();
    // On the writer thread (or in the constructor, before it starts).
    bool openFile(std::string& error);
    void closeFile();
    bool commit(const std::vector<Slot*>& batch, std::string& error);
    bool addLockCode();
    // Removes one batch of old entries; false once none is left (or on a failure, logged).
    bool removeBatch();
    void reportFailure(const std::string& error);

    const std::string m_fileName;
    const int32_t m_keepDays;
    const Clock m_clock;
    sqlite3* m_db = nullptr;
    sqlite3_stmt* m_insert = nullptr; // prepared once per open file
    int64_t m_removeBefore = 0;       // the moment before which entries go
    int64_t m_removed = 0;            // entries removed by the current run

    std::mutex m_mutex;
    std::condition_variable m_wake; // the writer: work waiting or stop
    std::condition_variable m_done; // the callers: a batch was committed
    std::condition_variable m_idle; // a removal run began or ended, or a commit changed health
    int64_t m_retentionDay = -1;    // the local day count of the last removal run
    bool m_removing = false;        // a removal run has batches left
    std::vector<Slot*> m_waiting;
    bool m_stop = false;
    bool m_healthy = false;
    OncePerInterval m_failureLog{std::chrono::minutes(1)};
    std::thread m_writer;

    std::mutex m_lookupMutex; // RoomOfCard's own read connection, opened at its first use
    sqlite3* m_lookup = nullptr;
};

// Whether the server keeps the key journal: [SysOption] KeyJournal=1, or the HTTP listener on
// ([HttpOption] Port set). This is the one place that decides.
bool KeyJournalWanted(const TSysOption& option);

// The process-wide journal; null while it is off.
extern KeyJournal* TheKeyJournal;

// Start-up and shutdown: opens <folder>KeyJournal.db when KeyJournalWanted; with the journal off
// nothing is created, opened or logged.
void OpenKeyJournal(const std::string& folder, const TSysOption& option);
void CloseKeyJournal();

// What every channel calls. Ready: true without a journal; false when entries cannot be written,
// and the channel then refuses the card operation without touching the encoder, so that no card
// is made that the journal does not hold. Record: appends when the journal is on (a failure is
// logged by the journal; the answer still tells what happened to the card). Record also counts
// the card operation for the metrics, journal on or off, timed from the same thread's Ready.
bool KeyJournalReady();
void KeyJournalRecord(const KeyJournalEntry& entry);

// The card number as the journal keeps it: decimal, empty for none.
std::string KeyJournalCardNo(int64_t cardNo);
