/*
 * Keeps Client.mdb's per-room start times and card-issue rows, with all access going through one
 * mutex and one reused statement object. Each operation takes the lock, closes the statement, sets
 * its SQL and parameters, runs it and closes it again. Any exception ends in a single log line
 * from logFailure. OpenDoorlockRecordManager builds and opens the global manager;
 * CloseDoorlockRecordManager clears and frees it.
 */
#include "DoorlockRecordManagerUnit.h"

#include "LogFileUnit.h"

#include <exception>

// Null until OpenDoorlockRecordManager runs and again after CloseDoorlockRecordManager; it only
// borrows the object that ownedManager holds.
TDoorlockRecordManager* DoorlockRecordManager = nullptr;

namespace {

// Owns the process-wide manager; DoorlockRecordManager is the name the other units use.
std::unique_ptr<TDoorlockRecordManager>& ownedManager() {
    static std::unique_ptr<TDoorlockRecordManager> manager;
    return manager;
}

// The connection text as it has always been handed to the database layer; the blank after the
// path belongs to it.
std::string connectionText(const std::string& fileName) {
    return "Provider=Microsoft.Jet.OLEDB.4.0;Data Source=" + fileName +
           " ;Persist Security Info=False;Jet OLEDB:Database Password=";
}

// Every failure inside an operation ends here: one log line, and the caller goes on.
void logFailure() {
    // Rethrows the exception being handled, so this may only be called from inside a catch block;
    // with no active exception, throw; calls std::terminate.
    try {
        throw;
    } catch (const std::exception& e) {
        WriteLog(e.what());
    } catch (...) {
        WriteLog("数据库操作失败");
    }
}

} // namespace

// m_query's initializer dereferences m_connection, which works only because m_connection is
// declared before m_query; swapping those members would dereference a still-empty pointer.
TDoorlockRecordManager::TDoorlockRecordManager()
    : m_connection(std::make_unique<Database>()),
      m_query(std::make_unique<Database::Query>(*m_connection)) {}

TDoorlockRecordManager::~TDoorlockRecordManager() = default;

TDateTime TDoorlockRecordManager::GetLastCheckInTime(const std::string& RoomNo) {
    std::lock_guard lock(m_mutex);
    try {
        // Closing first matters: a failed operation returns from its catch without closing, so the
        // statement may still be open from it.
        m_query->close();
        m_query->setSql("select LastCheckInTime from T_Room where RoomNo=:RoomNo");
        m_query->setString("RoomNo", RoomNo);
        m_query->open();
        const TDateTime result = m_query->fieldAsDateTime("LastCheckInTime");
        m_query->close();
        return result;
    } catch (...) {
        logFailure();
        // A failed lookup gives the same 0 as a room without a row, so the caller cannot tell the
        // two apart.
        return 0;
    }
}

void TDoorlockRecordManager::UpdateLastCheckInTime(const std::string& RoomNo,
                                                   TDateTime LastCheckInTime) {
    std::lock_guard lock(m_mutex);
    int64_t changed = 0;
    try {
        m_query->close();
        m_query->setSql("update T_Room set LastCheckInTime=:LastCheckInTime where RoomNo=:RoomNo");
        m_query->setDateTime("LastCheckInTime", LastCheckInTime);
        m_query->setString("RoomNo", RoomNo);
        changed = m_query->execSql();
        m_query->close();
    } catch (...) {
        logFailure();
        return;
    }
    // Reached only when the update ran without failing and matched no row; a failed update has
    // already returned, so no insert follows it.
    if (changed == 0) {
        // Calls the helper because m_mutex is already held here; std::mutex is not recursive, so
        // locking it again through InsertRoom is not allowed.
        insertRoomLocked(RoomNo, LastCheckInTime);
    }
}

void TDoorlockRecordManager::InsertRoom(const std::string& RoomNo, TDateTime LastCheckInTime) {
    std::lock_guard lock(m_mutex);
    insertRoomLocked(RoomNo, LastCheckInTime);
}

void TDoorlockRecordManager::insertRoomLocked(const std::string& RoomNo,
                                              TDateTime LastCheckInTime) {
    try {
        m_query->close();
        m_query->setSql(
            "insert into T_Room(RoomNo, LastCheckInTime) Values(:RoomNo, :LastCheckInTime)");
        m_query->setString("RoomNo", RoomNo);
        m_query->setDateTime("LastCheckInTime", LastCheckInTime);
        m_query->execSql();
        m_query->close();
    } catch (...) {
        logFailure();
        return;
    }
    // Logged only after the insert succeeded; a failed insert logs just its failure.
    WriteLog("新建房间" + RoomNo);
}

void TDoorlockRecordManager::InsertIssueCardRecord(
    const std::string& RegisterId, const std::string& CardNo, const std::string& RoomNo,
    int32_t CardType, TDateTime LastCheckInTime, TDateTime CheckInTime, TDateTime CheckOutTime,
    bool IsCopy, const std::string& GuestName, TDateTime OpratingTime) {
    std::lock_guard lock(m_mutex);
    try {
        m_query->close();
        m_query->setSql("insert into T_IssueCardRecord(RegisterId, CardNo, RoomNo, CardType, "
                        "LastCheckInTime, CheckInTime, CheckOutTime, IsCopy, GuestName, "
                        "OpratingTime)\n"
                        " Values(:RegisterId, :CardNo, :RoomNo, :CardType, :LastCheckInTime, "
                        ":CheckInTime, :CheckOutTime, :IsCopy, :GuestName, :OpratingTime)");
        m_query->setString("RegisterId", RegisterId);
        m_query->setString("CardNo", CardNo);
        m_query->setString("RoomNo", RoomNo);
        m_query->setInteger("CardType", CardType);
        m_query->setDateTime("LastCheckInTime", LastCheckInTime);
        m_query->setDateTime("CheckInTime", CheckInTime);
        m_query->setDateTime("CheckOutTime", CheckOutTime);
        m_query->setBoolean("IsCopy", IsCopy);
        m_query->setString("GuestName", GuestName);
        m_query->setDateTime("OpratingTime", OpratingTime);
        m_query->execSql();
        m_query->close();
    } catch (...) {
        logFailure();
    }
}

void OpenDoorlockRecordManager(const std::string& programFolder) {
    // No COM apartment to enter: the database layer needs no preparation of the thread.
    try {
        // Frees any earlier manager first, so a second call replaces the first; if construction
        // then throws, DoorlockRecordManager stays null.
        CloseDoorlockRecordManager();
        ownedManager() = std::make_unique<TDoorlockRecordManager>();
        // The global is set before the connection opens, so when opening fails the manager stays
        // reachable with an unopened connection.
        DoorlockRecordManager = ownedManager().get();
        DoorlockRecordManager->FileName = programFolder + "Client.mdb";
        DoorlockRecordManager->Connection().setConnectionString(
            connectionText(DoorlockRecordManager->FileName));
        DoorlockRecordManager->Connection().open();
    } catch (...) {
        logFailure();
    }
}

void CloseDoorlockRecordManager() {
    // The global is cleared before the object is freed, so it never points at a destroyed manager.
    DoorlockRecordManager = nullptr;
    ownedManager().reset();
}
