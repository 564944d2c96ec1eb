/*
 * SpyDoorlock forwards every driver call to a real QJR7 driver. For WriteCard it first records the
 * arguments and the room's stored last check-in time under a mutex, so writes() can hand back a
 * copy from any thread. HandlerFixture::SetUp builds settings, log, record manager and spy over a
 * temporary folder holding a copy of Client.mdb, and publishes them through the process-wide
 * globals. TearDown clears each global before freeing its object. The helpers read that folder's
 * log, run the encoder simulator on it and query its database.
 */
#include "HandlerFixture.h"

#include "DatabaseRows.h"
#include "DoorlockMessageHandlerUnit.h"
#include "DoorlockRecordManagerUnit.h"
#include "EncoderSimTool.h"
#include "LogEntries.h"
#include "LogFileUnit.h"
#include "SysOptionUnit.h"

#include <cstdlib>
#include <filesystem>

bool SpyDoorlock::WriteCard(const std::string& RegisterId, const std::string& BuildingCode,
                            const std::string& FloorCode, const std::string& RoomCode,
                            const std::string& GuestName, TDateTime BeginDate, TDateTime BeginTime,
                            TDateTime EndDate, TDateTime EndTime, bool IsCopy, int64_t& CardNo) {
    WriteCall call{RegisterId, BuildingCode, FloorCode, RoomCode, GuestName, BeginDate,
                   BeginTime,  EndDate,      EndTime,   IsCopy,   0};
    if (DoorlockRecordManager != nullptr) {
        // Read before the real write, so storedStart is the room's value as the request found it;
        // it stays 0 when no record manager is open.
        call.storedStart =
            DoorlockRecordManager->GetLastCheckInTime(BuildingCode + FloorCode + RoomCode);
    }
    {
        std::lock_guard lock(m_mutex);
        m_writes.push_back(call);
    }
    // The call is recorded even if the real write then fails.
    return m_real.WriteCard(RegisterId, BuildingCode, FloorCode, RoomCode, GuestName, BeginDate,
                            BeginTime, EndDate, EndTime, IsCopy, CardNo);
}

std::vector<SpyDoorlock::WriteCall> SpyDoorlock::writes() const {
    std::lock_guard lock(m_mutex);
    return m_writes;
}

void HandlerFixture::SetUp() {
    // The encoder library keeps the simulated encoder in this test's folder.
    ::setenv("ENCODER_SIM_DIR", m_folder.path().c_str(), 1);
    std::filesystem::copy_file(std::string(DOORLOCK_PROGRAM_FOLDER) + "Client.mdb",
                               m_folder.file("Client.mdb"));

    m_sysOption = std::make_unique<TSysOption>(m_folder.file("Option.ini"));
    SysOption = m_sysOption.get();
    m_log = std::make_unique<TLogFile>(m_folder.file("test.LOG"), m_sysOption.get());
    LogFile = m_log.get();
    OpenDoorlockRecordManager(m_folder.path());
    m_doorlock = std::make_unique<SpyDoorlock>();
    ASSERT_TRUE(m_doorlock->OpenPort());
    Doorlock = m_doorlock.get();
    KeepConnection = false;
    // Only what the test itself causes is looked at.
    std::filesystem::remove(m_folder.file("test.LOG"));
}

void HandlerFixture::TearDown() {
    // Each global is set to null before its object is destroyed, in the reverse of SetUp's order,
    // so nothing reaches a freed object.
    Doorlock = nullptr;
    m_doorlock.reset();
    CloseDoorlockRecordManager();
    LogFile = nullptr;
    m_log.reset();
    SysOption = nullptr;
    m_sysOption.reset();
    KeepConnection = false;
    ::unsetenv("ENCODER_SIM_DIR");
}

std::vector<std::string> HandlerFixture::log() const {
    return readLogEntries(m_folder.file("test.LOG"));
}

void HandlerFixture::encoder(const std::vector<std::string>& args) const {
    encoderSim(m_folder.path(), args);
}

std::vector<std::vector<std::string>> HandlerFixture::rows(const std::string& sql) const {
    return databaseRows(m_folder.file("Client.mdb"), sql);
}

std::vector<std::string> stayValues() {
    return {"hotel",      "R001",     "A",          "03",       "05", "张三",
            "2024-05-01", "14:00:00", "2024-05-03", "12:00:00", "0"};
}
