#pragma once
// Thread-safety: any thread; the operations that call the encoder library run one at a time
// (one lock per operation), so a lock setting and its card call are never split. ShowOption
// belongs to the window thread.

#include "BaseDoorlockUnit.h"
#include "ReachableState.h"

#include <cstdint>
#include <functional>
#include <mutex>
#include <string>

// The driver of the QJ R7 card encoder, on top of the encoder library. It keeps no state
// between calls but whether its last call found the encoder (for the status): whether the port
// is open is the library's business. Every outcome is one line
// of the operation log; nothing is shown.
class TQJR7Doorlock : public TBaseDoorlock {
public:
    void ShowOption() override;
    bool OpenPort() override;
    void Beep() override;
    bool ClosePort() override;
    bool WriteCard(const std::string& RegisterId, const std::string& BuildingCode,
                   const std::string& FloorCode, const std::string& RoomCode,
                   const std::string& GuestName, TDateTime BeginDate, TDateTime BeginTime,
                   TDateTime EndDate, TDateTime EndTime, bool IsCopy, int64_t& CardNo) override;
    bool ReadCard(int64_t& CardNo) override;
    bool EraseCard() override;
    bool ReadGuestCard(TGuestCardContent& Card) override;
    int32_t LastResultCode() const override;
    std::string LastErrorText() const override;
    bool Reachable() const override { return m_state.Reachable(); }
    int64_t ReachableSinceUtcMs() const override { return m_state.SinceUtcMs(); }

    // The message for a library result code.
    static std::string ErrorText(int32_t code);

private:
    // ReadCard without taking the lock, for WriteCard's read-backs.
    bool readCardLocked(int64_t& CardNo, TGuestCardContent* Card = nullptr);
    // Keeps the reachable state by a card call's result: no encoder (20, 21) or any other.
    void noteResult(int32_t code);

    std::mutex m_mutex;
    ReachableState m_state;
};

// The window side installs what ShowOption opens (the encoder options dialog); with nothing
// installed ShowOption does nothing. Called on the window thread.
void SetShowOptionHandler(std::function<void()> handler);
