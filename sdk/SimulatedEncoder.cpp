/*
 * Implements the simulated encoder behind the library's C functions. Each call takes the object's
 * mutex, finds the EncoderStore for the current folder, and appends one journal line with its
 * result code. GetReaderPort and OpenPort read the shared state under the file lock, while
 * ClosePort and SetLockVer change only this object's open port and lock settings. The three card
 * calls go through cardCall. It loads the state, or reuses the cached one for reads, and lets
 * decide apply an injected fault or the port check before the call's own body. It saves only a
 * changed state and sleeps for the configured latency after releasing the mutex.
 */
#include "SimulatedEncoder.h"

#include "EncoderStore.h"
#include "platform/FileLock.h"
#include "platform/ProgramFolder.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <thread>

namespace {

constexpr int64_t MaxCardNumber = 0xFFFFFFFFFFLL;

std::string currentFolder() {
    // Tests point each library user at a folder of its own.
    const char* dir = std::getenv("ENCODER_SIM_DIR");
    // A nonempty ENCODER_SIM_DIR wins; an unset or empty one falls back to the program's folder.
    return dir != nullptr && *dir != '\0' ? std::string(dir) : programFolder();
}

// Text arguments go to the journal as passed; control characters are shown as \xNN so that
// each call stays one line.
std::string journalText(const char* text) {
    // A null pointer is logged as "(null)" rather than read.
    if (text == nullptr) {
        return "(null)";
    }
    std::string out;
    for (const char* p = text; *p != '\0'; ++p) {
        const auto c = static_cast<unsigned char>(*p);
        // Bytes below 0x20 and DEL become four characters, e.g. a tab becomes \x09; bytes from
        // 0x80 up pass unchanged.
        if (c < 0x20 || c == 0x7F) {
            static const char digits[] = "0123456789ABCDEF";
            out += "\\x";
            out += digits[c >> 4];
            out += digits[c & 0xF];
        } else {
            out += static_cast<char>(c);
        }
    }
    return out;
}

std::string journalLine(const std::string& call, int32_t code) {
    return call + " = " + std::to_string(code);
}

// Writes at most 20 characters and the NUL: every buffer the callers pass holds 21 bytes.
void copyText(char* buffer, const std::string& text) {
    // A 25-character text gives 20 bytes and a NUL at index 20.
    const size_t n = std::min(text.size(), EncoderState::MaxText);
    std::memcpy(buffer, text.data(), n);
    buffer[n] = '\0';
}

bool validLockId(const char* text) {
    if (text == nullptr) {
        return false;
    }
    const size_t n = std::strlen(text);
    // Accepts 1 to 12 ASCII letters or digits; null, empty or longer text, or any other character,
    // fails.
    if (n == 0 || n > 12) {
        return false;
    }
    for (size_t i = 0; i < n; ++i) {
        const char c = text[i];
        const bool alnum =
            (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
        if (!alnum) {
            return false;
        }
    }
    return true;
}

// "yymmddhh" naming a real hour of the years 2000-2099.
bool validStartDate(const char* text) {
    if (text == nullptr || std::strlen(text) != 8) {
        return false;
    }
    int digits[8];
    for (int i = 0; i < 8; ++i) {
        if (text[i] < '0' || text[i] > '9') {
            return false;
        }
        digits[i] = text[i] - '0';
    }
    // Example: "24022923" is 29 February 2024, hour 23, valid because 2024 is a leap year;
    // "23022900" fails because February 2023 has 28 days.
    const int year = 2000 + digits[0] * 10 + digits[1];
    const int month = digits[2] * 10 + digits[3];
    const int day = digits[4] * 10 + digits[5];
    const int hour = digits[6] * 10 + digits[7];
    if (month < 1 || month > 12 || hour > 23 || day < 1) {
        return false;
    }
    static const int monthDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    const int lastDay = month == 2 && leap ? 29 : monthDays[month - 1];
    return day <= lastDay;
}

bool validLength(int32_t unit, int32_t length) {
    // Lengths must be at least 1 and at most 63 for units 0 and 1, 15 for unit 2 and 3 for unit 3;
    // WriteGuestCard has already rejected units outside -1 to 3.
    switch (unit) {
    case 0:
    case 1:
        return length >= 1 && length <= 63;
    case 2:
        return length >= 1 && length <= 15;
    case 3:
        return length >= 1 && length <= 3;
    default:
        // "Invalid" (-1) has no range of its own.
        return true;
    }
}

} // namespace

SimulatedEncoder::SimulatedEncoder() = default;
SimulatedEncoder::~SimulatedEncoder() = default;

EncoderStore& SimulatedEncoder::store() {
    const std::string folder = currentFolder();
    // A new store is built whenever the folder changes between calls, so a new folder starts with
    // no cached load and its own journal; callers hold m_mutex.
    if (!m_store || m_storeFolder != folder) {
        m_store = std::make_unique<EncoderStore>(folder);
        m_storeFolder = folder;
    }
    return *m_store;
}

int32_t SimulatedEncoder::GetReaderPort(int32_t* comPort) {
    std::lock_guard guard(m_mutex);
    const EncoderStore& store = this->store();
    // The object's mutex is taken before the file lock here, as in every call that locks the file.
    FileLock lock(store.lockFile());
    const EncoderState state = store.load();
    int32_t code = EncoderCode::Ok;
    // A null port is reported before the attachment check; the journal line is written on failure
    // too.
    if (comPort == nullptr) {
        code = EncoderCode::Memory;
    } else if (!state.attached) {
        code = EncoderCode::NoReader;
    } else {
        *comPort = state.port;
    }
    store.appendJournal(journalLine("QJSDK_GetReaderPort()", code));
    return code;
}

int32_t SimulatedEncoder::OpenPort(int32_t comPort) {
    std::lock_guard guard(m_mutex);
    const EncoderStore& store = this->store();
    FileLock lock(store.lockFile());
    const EncoderState state = store.load();
    int32_t code = EncoderCode::NoReader;
    // Succeeds only for the port the state names while attached; decide later compares the
    // remembered port with the state's port.
    if (state.attached && comPort == state.port) {
        m_openPort = comPort;
        code = EncoderCode::Ok;
    }
    store.appendJournal(journalLine("QJSDK_OpenPort(" + std::to_string(comPort) + ")", code));
    return code;
}

// ClosePort and SetLockVer change only what belongs to this process (its open port, the lock
// settings of its next card call): they take no file lock, and their journal line is one whole
// append like every other.
int32_t SimulatedEncoder::ClosePort() {
    std::lock_guard guard(m_mutex);
    const EncoderStore& store = this->store();
    // Closing a port that is not open fails, as closing a handle that was never opened does.
    const int32_t code = m_openPort != 0 ? EncoderCode::Ok : EncoderCode::NoReader;
    m_openPort = 0;
    store.appendJournal(journalLine("QJSDK_ClosePort()", code));
    return code;
}

int32_t SimulatedEncoder::SetLockVer(int32_t verId, int32_t hotelId, int32_t cardType) {
    std::lock_guard guard(m_mutex);
    const EncoderStore& store = this->store();
    // Kept only in this object; WriteGuestCard stamps these settings into the next card.
    m_verId = verId;
    m_hotelId = hotelId;
    m_cardType = cardType;
    store.appendJournal(journalLine("QJSDK_SetLockVer(" + std::to_string(verId) + "," +
                                        std::to_string(hotelId) + "," + std::to_string(cardType) +
                                        ")",
                                    EncoderCode::Ok));
    return EncoderCode::Ok;
}

int32_t SimulatedEncoder::decide(FaultTarget kind, EncoderState& state, bool& changed,
                                 const CardBody& body) const {
    // An injected fault comes before the port check and the body, so it fires even with no port
    // open. Example: failCode 5, failTimes 2 and failOn Write make the next two writes return 5
    // and the third run normally; reads and clears are untouched.
    if (state.failTimes > 0 && state.failCode != 0 &&
        (state.failOn == FaultTarget::All || state.failOn == kind)) {
        const int32_t code = state.failCode;
        // When the count runs out the fault is disarmed; changed is set so the lowered count gets
        // saved.
        if (--state.failTimes == 0) {
            state.failCode = 0;
            state.failOn = FaultTarget::All;
        }
        changed = true;
        return code;
    }
    // A value of 0 means no port is open; a port changed in the file after OpenPort also fails
    // here.
    if (m_openPort == 0 || !state.attached || m_openPort != state.port) {
        return EncoderCode::NoReader;
    }
    return body(state, changed);
}

int32_t SimulatedEncoder::cardCall(FaultTarget kind, const std::string& call,
                                   const CardBody& body) {
    int32_t code = EncoderCode::Ok;
    int32_t latencyMs = 0;
    {
        std::lock_guard guard(m_mutex);
        const EncoderStore& store = this->store();
        // A read, which changes nothing but an injected fault, is answered from the state last
        // seen while the file is still that one: no lock, no read (every save gives the file
        // another stamp). A call that would change it starts again under the lock.
        bool answered = false;
        std::optional<EncoderState> seen =
            kind == FaultTarget::Read ? store.loadUnchanged() : std::nullopt;
        // If decide would change the cached copy because a fault fires, the call is decided again
        // on a freshly loaded state under the lock, so the fault count drops only once.
        if (seen) {
            bool changed = false;
            code = decide(kind, *seen, changed, body);
            answered = !changed;
            latencyMs = seen->latencyMs;
        }
        if (!answered) {
            FileLock lock(store.lockFile());
            EncoderState state = store.load();
            bool changed = false;
            code = decide(kind, state, changed, body);
            // Reads, and clears that change nothing, leave changed false and cost no write.
            if (changed) {
                store.save(state);
            }
            latencyMs = state.latencyMs;
        }
        // Appended while m_mutex is held, before the sleep.
        store.appendJournal(journalLine(call, code));
    }
    // A real encoder takes its time; other callers may use the state meanwhile.
    if (latencyMs > 0) {
        std::this_thread::sleep_for(std::chrono::milliseconds(latencyMs));
    }
    return code;
}

int32_t SimulatedEncoder::WriteGuestCard(const char* lockId, const char* startDate,
                                         int32_t timeUnit, int32_t timeLength, int32_t stopFlag,
                                         char* cardNo) {
    // Built before the body runs, so the journal records the arguments as passed even when
    // validation fails.
    const std::string call = "QJSDK_WriteGuestCard(" + journalText(lockId) + "," +
                             journalText(startDate) + "," + std::to_string(timeUnit) + "," +
                             std::to_string(timeLength) + "," + std::to_string(stopFlag) + ")";
    return cardCall(FaultTarget::Write, call, [&](EncoderState& state, bool& changed) {
        // The first failing check decides the code; a card of any kind but None is written over,
        // whether blank, guest or erased.
        if (cardNo == nullptr) {
            return EncoderCode::Memory;
        }
        if (!validLockId(lockId)) {
            return EncoderCode::LockIdFormat;
        }
        if (!validStartDate(startDate)) {
            return EncoderCode::DateFormat;
        }
        if (timeUnit < -1 || timeUnit > 3) {
            return EncoderCode::TimeUnitError;
        }
        if (!validLength(timeUnit, timeLength)) {
            return EncoderCode::TimeLengthError;
        }
        if (state.card == CardKind::None) {
            return EncoderCode::NoCard;
        }
        const int64_t number = state.nextNumber;
        // Wraps from the 40-bit maximum back to 1, never to 0.
        state.nextNumber = number >= MaxCardNumber ? 1 : number + 1;
        state.card = CardKind::Guest;
        state.lockId = lockId;
        state.startDate = startDate;
        state.timeUnit = timeUnit;
        state.timeLength = timeLength;
        state.stopFlag = stopFlag;
        state.cardNo = cardNumberText(number);
        state.verId = m_verId;
        state.hotelId = m_hotelId;
        state.cardType = m_cardType;
        changed = true;
        // The caller's buffer receives the ten-digit number just stored.
        copyText(cardNo, state.cardNo);
        return EncoderCode::Ok;
    });
}

int32_t SimulatedEncoder::ReadGuestCard(char* lockId, char* startDate, int32_t* timeUnit,
                                        int32_t* timeLength, int32_t* stopFlag, char* cardNo) {
    // The body never sets changed, so a read saves only when decide fires a fault.
    return cardCall(FaultTarget::Read, "QJSDK_ReadGuestCard()", [&](EncoderState& state, bool&) {
        // These buffers are checked after decide, so an injected fault or a closed port is
        // reported even with null buffers.
        if (lockId == nullptr || startDate == nullptr || timeUnit == nullptr ||
            timeLength == nullptr || stopFlag == nullptr || cardNo == nullptr) {
            return EncoderCode::Memory;
        }
        switch (state.card) {
        case CardKind::None:
            return EncoderCode::NoCard;
        case CardKind::Blank:
            return EncoderCode::NewCard;
        case CardKind::Erased:
            return EncoderCode::CancelledCard;
        case CardKind::Guest:
            break;
        }
        copyText(lockId, state.lockId);
        copyText(startDate, state.startDate);
        *timeUnit = state.timeUnit;
        *timeLength = state.timeLength;
        *stopFlag = state.stopFlag;
        copyText(cardNo, state.cardNo);
        return EncoderCode::Ok;
    });
}

int32_t SimulatedEncoder::ClearGuestCard() {
    return cardCall(FaultTarget::Clear, "QJSDK_ClearGuestCard()",
                    [](EncoderState& state, bool& changed) {
                        if (state.card == CardKind::None) {
                            return EncoderCode::NoCard;
                        }
                        // Only a guest card changes; clearing a blank or erased card succeeds
                        // without a save.
                        if (state.card == CardKind::Guest) {
                            state.card = CardKind::Erased;
                            changed = true;
                        }
                        return EncoderCode::Ok;
                    });
}
