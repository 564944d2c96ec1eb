#pragma once
// Thread-safety: see the concrete driver; the base class has no state.

#include "platform/DateTime.h"

#include <cstdint>
#include <string>

// The door-lock device as the rest of the server sees it. The base behaviour: nothing happens
// and every card operation fails.
class TBaseDoorlock {
public:
    TBaseDoorlock() = default;
    virtual ~TBaseDoorlock() = default;
    TBaseDoorlock(const TBaseDoorlock&) = delete;
    TBaseDoorlock& operator=(const TBaseDoorlock&) = delete;

    virtual void ShowOption();
    virtual bool OpenPort();
    virtual void Beep();
    virtual bool ClosePort();
    virtual bool WriteCard(const std::string& RegisterId, const std::string& BuildingCode,
                           const std::string& FloorCode, const std::string& RoomCode,
                           const std::string& GuestName, TDateTime BeginDate, TDateTime BeginTime,
                           TDateTime EndDate, TDateTime EndTime, bool IsCopy, int64_t& CardNo);
    virtual bool ReadCard(int64_t& CardNo);
    virtual bool EraseCard();
};

// The process-wide driver; null when none is bound (card operations then fail).
extern TBaseDoorlock* Doorlock;
