#pragma once
// Thread-safety: any thread; one operation runs at a time (an internal lock).
// Interface fixed by the foundation; the implementation comes with the records work.

#include "platform/DateTime.h"

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

class Database;

// The card records in Client.mdb: each room's last card start (T_Room) and one row per card
// issue (T_IssueCardRecord). No failure ever reaches the caller: it is logged as one line.
class TDoorlockRecordManager {
public:
    TDoorlockRecordManager();
    ~TDoorlockRecordManager();
    TDoorlockRecordManager(const TDoorlockRecordManager&) = delete;
    TDoorlockRecordManager& operator=(const TDoorlockRecordManager&) = delete;

    std::string FileName;

    // 0 when the room has no row, its value is empty, or the lookup failed.
    TDateTime GetLastCheckInTime(const std::string& RoomNo);
    void UpdateLastCheckInTime(const std::string& RoomNo, TDateTime LastCheckInTime);
    void InsertRoom(const std::string& RoomNo, TDateTime LastCheckInTime);
    void InsertIssueCardRecord(const std::string& RegisterId, const std::string& CardNo,
                               const std::string& RoomNo, int32_t CardType,
                               TDateTime LastCheckInTime, TDateTime CheckInTime,
                               TDateTime CheckOutTime, bool IsCopy, const std::string& GuestName,
                               TDateTime OpratingTime);

    Database& Connection();

private:
    std::mutex m_mutex;
    std::unique_ptr<Database> m_connection;
};

// The process-wide record store; created by OpenDoorlockRecordManager at start-up.
extern TDoorlockRecordManager* DoorlockRecordManager;

// The opening step of start-up: creates the manager for <program folder>Client.mdb, opens it,
// and logs the message of any failure while the manager stays in place.
void OpenDoorlockRecordManager(const std::string& programFolder);
// Frees the manager at shutdown.
void CloseDoorlockRecordManager();
