#pragma once
// Thread-safety: the card operations, Connect and ClosePort from any thread, one at a time (a
// lock per operation; in the hub they come from the encoder's own request worker and the JSON
// API's connections); LastFailure, LastResultCode and LastErrorText tell the calling thread's
// last operation; Reachable, Encoder and Station from any thread.

#include "BaseDoorlockUnit.h"
#include "StationConnection.h"
#include "platform/OncePerInterval.h"

#include <cstdint>
#include <map>
#include <mutex>
#include <thread>

struct EncoderServiceAnswer;
#include <string>

// The driver of an encoder attached to another server (a station): every card operation is
// carried to the station's encoder service and done there by the station's own driver. The
// result code and the driver's error text come back with the answer, so that the caller judges
// them as it judges its own encoder's. A failure of the hop itself is told by LastFailure.
class TRemoteDoorlock : public TBaseDoorlock {
public:
    enum class Failure {
        None,        // the station answered (the operation itself may have failed)
        Unreachable, // no connection to the station: nothing was done
        Lost,        // sent, but no answer: what the station did is unknown
        Refused,     // the station refused the message: nothing was done
    };

    // `encoder` names the encoder in the log ("发卡器2").
    TRemoteDoorlock(std::string encoder, StationConnection::Settings settings);

    bool OpenPort() override;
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

    // The test commands, done by the station's own driver (its log holds the driver's lines):
    // open or close the station's encoder port, or beep. True when the station's driver said
    // so; `portOpen` is whether its port is open afterwards (-1 when the station did not say:
    // an earlier build refuses the commands), `model` what the station's encoder is.
    enum class TestCommand { OpenPort, ClosePort, Beep };
    bool StationCommand(TestCommand command, int& portOpen, std::string& model);

    // Opens the connection to the station when it is not open. A failure is logged at most once
    // a minute.
    bool Connect();
    Failure LastFailure() const;
    bool Reachable() const override { return m_connection.reachable(); }
    int64_t ReachableSinceUtcMs() const override { return m_connection.reachableSinceUtcMs(); }
    const std::string& Encoder() const { return m_encoder; }
    const std::string& Station() const { return m_connection.name(); }

private:
    bool call(const std::string& message, EncoderServiceAnswer& answer);
    bool connectLocked();

    std::string m_encoder;
    StationConnection m_connection;
    OncePerInterval m_unreachableLog{std::chrono::minutes(1)};
    // What the last operation of each calling thread gave: the hub's FIAS worker and the JSON
    // API's connection threads may use one station at once, and each reads its own outcome.
    struct Outcome {
        Failure failure = Failure::None;
        int32_t resultCode = -1;
        std::string errorText;
    };
    // This thread's outcome; m_mutex held.
    Outcome& last();
    Outcome lastOf() const;

    mutable std::mutex m_mutex;
    std::map<std::thread::id, Outcome> m_outcomes;
};
