#pragma once
// Thread-safety: the four operations from any thread; one runs at a time (an internal lock).
// Connection() and Query() only while no operation can run (start-up, tests).

#include "platform/Database.h"
#include "platform/DateTime.h"

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

// The card records in Client.mdb: each room's last card start (T_Room) and one row per card
// issue (T_IssueCardRecord). No failure ever reaches the caller: it is logged as one line.
class TDoorlockRecordManager {
public:
    TDoorlockRecordManager();
    ~TDoorlockRecordManager();
    TDoorlockRecordManager(const TDoorlockRecordManager&) = delete;
    TDoorlockRecordManager& operator=(const TDoorlockRecordManager&) = delete;

    // The full path of Client.mdb.
    std::string FileName;

    // 0 when the room has no row, its value is empty, or the lookup failed. With several rows
    // for the room, the first one wins.
    TDateTime GetLastCheckInTime(const std::string& RoomNo);
    // Changes every row of the room; a room without a row is inserted.
    void UpdateLastCheckInTime(const std::string& RoomNo, TDateTime LastCheckInTime);
    void InsertRoom(const std::string& RoomNo, TDateTime LastCheckInTime);
    void InsertIssueCardRecord(const std::string& RegisterId, const std::string& CardNo,
                               const std::string& RoomNo, int32_t CardType,
                               TDateTime LastCheckInTime, TDateTime CheckInTime,
                               TDateTime CheckOutTime, bool IsCopy, const std::string& GuestName,
                               TDateTime OpratingTime);

    // The connection to the file, kept open between operations.
    Database& Connection() { return *m_connection; }
    // The one statement object that every operation uses.
    Database::Query& Query() { return *m_query; }

private:
    void insertRoomLocked(const std::string& RoomNo, TDateTime LastCheckInTime);

    std::mutex m_mutex;
    std::unique_ptr<Database> m_connection;
    std::unique_ptr<Database::Query> m_query;
};

// The process-wide record store; created by OpenDoorlockRecordManager at start-up.
extern TDoorlockRecordManager* DoorlockRecordManager;

// The opening step of start-up: creates the manager for <program folder>Client.mdb, opens it,
// and logs the message of any failure while the manager stays in place.
void OpenDoorlockRecordManager(const std::string& programFolder);
// Frees the manager at shutdown.
void CloseDoorlockRecordManager();
