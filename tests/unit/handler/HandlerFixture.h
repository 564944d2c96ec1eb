#pragma once
// Thread-safety: one test thread; SpyDoorlock's operations from any thread.

#include "BaseDoorlockUnit.h"
#include "DateTimeAt.h"
#include "LogFileUnit.h"
#include "PmsClient.h"
#include "QJR7DoorlockUnit.h"
#include "ResponseWriter.h"
#include "SysOptionUnit.h"
#include "TempFolder.h"
#include "platform/DateTime.h"

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

// The real driver over the simulated encoder, remembering what each WriteCard was asked and the
// room's stored time at that moment.
class SpyDoorlock : public TBaseDoorlock {
public:
    struct WriteCall {
        std::string RegisterId, BuildingCode, FloorCode, RoomCode, GuestName;
        TDateTime BeginDate = 0, BeginTime = 0, EndDate = 0, EndTime = 0;
        bool IsCopy = false;
        TDateTime storedStart = 0; // GetLastCheckInTime(room key) when the card was written
    };

    bool OpenPort() override { return m_real.OpenPort(); }
    bool ClosePort() override { return m_real.ClosePort(); }
    bool WriteCard(const std::string& RegisterId, const std::string& BuildingCode,
                   const std::string& FloorCode, const std::string& RoomCode,
                   const std::string& GuestName, TDateTime BeginDate, TDateTime BeginTime,
                   TDateTime EndDate, TDateTime EndTime, bool IsCopy, int64_t& CardNo) override;
    bool ReadCard(int64_t& CardNo) override { return m_real.ReadCard(CardNo); }
    bool EraseCard() override { return m_real.EraseCard(); }

    std::vector<WriteCall> writes() const;

private:
    TQJR7Doorlock m_real;
    mutable std::mutex m_mutex;
    std::vector<WriteCall> m_writes;
};

// A connection that keeps every write, or refuses them all.
class RecordingWriter : public ResponseWriter {
public:
    void Write(std::string_view bytes) override {
        if (fail) {
            throw std::runtime_error("Socket Error # 10054 Connection reset by peer.");
        }
        writes.emplace_back(bytes);
    }
    bool fail = false;
    std::vector<std::string> writes;
};

// The server's process-wide objects over a temporary program folder: settings with their
// defaults, the log, a copy of the delivered Client.mdb, and the spy driver with the encoder's
// port open (the simulated encoder lives in the folder).
class HandlerFixture : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    std::vector<std::string> log() const;
    // encoder-sim on this test's encoder.
    void encoder(const std::vector<std::string>& args) const;
    // Rows of a query on Client.mdb, every column as text ("NULL" for none).
    std::vector<std::vector<std::string>> rows(const std::string& sql) const;

    TempFolder m_folder;
    std::unique_ptr<TSysOption> m_sysOption;
    std::unique_ptr<TLogFile> m_log;
    std::unique_ptr<SpyDoorlock> m_doorlock;
};

// The values of a complete request for room A0305 (lock code 05), 2024-05-01 14:00 to
// 2024-05-03 12:00, no copy; the positions as the PMS sends them.
std::vector<std::string> stayValues();
