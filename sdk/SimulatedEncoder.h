#pragma once
// Thread-safety: any thread; calls of one process run one at a time, and the file lock of the
// encoder's folder keeps them apart from other processes.

#include "EncoderState.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

class EncoderStore;

// The result codes that the simulated encoder gives, the real encoder's own.
namespace EncoderCode {
constexpr int32_t Ok = 0;
constexpr int32_t NoReader = 20;
constexpr int32_t NoCard = 22;
constexpr int32_t EncoderDataFailed = 26;
constexpr int32_t NewCard = 31;
constexpr int32_t CancelledCard = 33;
constexpr int32_t LockIdFormat = 34;
constexpr int32_t DateFormat = 35;
constexpr int32_t Memory = 36;
constexpr int32_t TimeUnitError = 38;
constexpr int32_t TimeLengthError = 39;
} // namespace EncoderCode

// An encoder behind the library's functions. Its state lives in the folder's files and is
// shared by every process using that folder; which port this process has opened and the lock
// settings for the next card call belong to the process. Every call leaves one journal line.
class SimulatedEncoder {
public:
    // The folder is looked up at each call: ENCODER_SIM_DIR when set, else the program folder.
    SimulatedEncoder();
    ~SimulatedEncoder();
    SimulatedEncoder(const SimulatedEncoder&) = delete;
    SimulatedEncoder& operator=(const SimulatedEncoder&) = delete;

    int32_t GetReaderPort(int32_t* comPort);
    int32_t OpenPort(int32_t comPort);
    int32_t ClosePort();
    int32_t SetLockVer(int32_t verId, int32_t hotelId, int32_t cardType);
    int32_t WriteGuestCard(const char* lockId, const char* startDate, int32_t timeUnit,
                           int32_t timeLength, int32_t stopFlag, char* cardNo);
    int32_t ReadGuestCard(char* lockId, char* startDate, int32_t* timeUnit, int32_t* timeLength,
                          int32_t* stopFlag, char* cardNo);
    int32_t ClearGuestCard();

private:
    using CardBody = std::function<int32_t(EncoderState& state, bool& changed)>;
    // Runs a card call (decide); saves a changed state, writes the journal line, and waits out
    // the latency after the lock is released.
    int32_t cardCall(FaultTarget kind, const std::string& call, const CardBody& body);
    // The answer to a card call on `state`: the injected fault, the port check, then the body.
    int32_t decide(FaultTarget kind, EncoderState& state, bool& changed,
                   const CardBody& body) const;

    // The store of the current folder, made anew when the folder changes. Under m_mutex.
    EncoderStore& store();

    std::mutex m_mutex;
    std::unique_ptr<EncoderStore> m_store;
    std::string m_storeFolder;
    int32_t m_openPort = 0;
    int32_t m_verId = 0;
    int32_t m_hotelId = 0;
    int32_t m_cardType = 0;
};
