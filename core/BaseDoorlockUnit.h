#pragma once
// Thread-safety: see the concrete driver; the base class has no state.

#include "platform/DateTime.h"

#include <cstdint>
#include <string>

// What a guest card holds, as the encoder reads it.
struct TGuestCardContent {
    std::string LockCode;
    std::string StartDate; // yymmddhh
    int32_t TimeUnit = 0;
    int32_t TimeLength = 0;
    int32_t StopFlag = 0;
    int64_t CardNo = 0;
};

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

    // Like ReadCard, with everything the card holds.
    virtual bool ReadGuestCard(TGuestCardContent& Card);
    // The encoder's result code of the last card operation on the calling thread: 0 for
    // success, -1 when no encoder call gave one. Lets a caller tell "no encoder" from "no card".
    virtual int32_t LastResultCode() const;
    // The driver's own text for why the last card operation on the calling thread failed (the
    // encoder's message, or the error that ended the operation); empty after a success.
    virtual std::string LastErrorText() const;
    // Whether the encoder could be used at its last use (the port open, the station answering),
    // and since when (UTC milliseconds): for the status and the metrics, without an encoder call.
    virtual bool Reachable() const;
    virtual int64_t ReachableSinceUtcMs() const;
};

// The process-wide driver; null when none is bound (card operations then fail).
extern TBaseDoorlock* Doorlock;
