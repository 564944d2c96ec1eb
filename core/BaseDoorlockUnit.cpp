/*
 * Default behaviour for TBaseDoorlock, which concrete drivers override: every port and card
 * operation reports failure, the option and beep calls do nothing, and the status reports the
 * encoder unreachable with no last result. It also defines the process-wide Doorlock pointer,
 * which starts null.
 */
#include "BaseDoorlockUnit.h"

// Stays null until a driver is bound, and callers check for that.
TBaseDoorlock* Doorlock = nullptr;

void TBaseDoorlock::ShowOption() {}

bool TBaseDoorlock::OpenPort() {
    return false;
}

void TBaseDoorlock::Beep() {}

bool TBaseDoorlock::ClosePort() {
    return false;
}

bool TBaseDoorlock::WriteCard(const std::string& /*RegisterId*/,
                              const std::string& /*BuildingCode*/, const std::string& /*FloorCode*/,
                              const std::string& /*RoomCode*/, const std::string& /*GuestName*/,
                              TDateTime /*BeginDate*/, TDateTime /*BeginTime*/,
                              TDateTime /*EndDate*/, TDateTime /*EndTime*/, bool /*IsCopy*/,
                              int64_t& /*CardNo*/) {
    return false;
}

bool TBaseDoorlock::ReadCard(int64_t& /*CardNo*/) {
    return false;
}

bool TBaseDoorlock::EraseCard() {
    return false;
}

bool TBaseDoorlock::ReadGuestCard(TGuestCardContent& /*Card*/) {
    return false;
}

int32_t TBaseDoorlock::LastResultCode() const {
    // A base object therefore reads as "no encoder" rather than as a card failure.
    return -1;
}

std::string TBaseDoorlock::LastErrorText() const {
    return {};
}

bool TBaseDoorlock::Reachable() const {
    return false;
}

// Zero, paired with Reachable returning false.
int64_t TBaseDoorlock::ReachableSinceUtcMs() const {
    return 0;
}
