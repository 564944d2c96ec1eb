/*
 * Carries each card operation of a remote encoder to a station and back. Every public operation
 * takes m_mutex, fills an EncoderServiceRequest and hands its encoded text to call, which opens
 * the link through connectLocked, exchanges the message through StationConnection, decodes the
 * answer and records what happened. Outcomes are kept per calling thread in m_outcomes, so
 * LastFailure, LastResultCode and LastErrorText report only the caller's own last operation. An
 * unreachable station is logged through the m_unreachableLog rate limit; lost, unreadable and
 * refused answers are logged every time.
 */
#include "RemoteDoorlockUnit.h"

#include "EncoderServiceAnswer.h"
#include "EncoderServiceRequest.h"
#include "LogFileUnit.h"

TRemoteDoorlock::TRemoteDoorlock(std::string encoder, StationConnection::Settings settings)
    : m_encoder(std::move(encoder)), m_connection(std::move(settings)) {}

// The caller holds m_mutex. A failure records Unreachable with resultCode -1, so the caller can
// tell a failed hop from a driver's own code; the log line is written only when m_unreachableLog
// admits this station's name.
bool TRemoteDoorlock::connectLocked() {
    std::string error;
    if (m_connection.open(error)) {
        return true;
    }
    last().failure = Failure::Unreachable;
    last().resultCode = -1;
    last().errorText = error;
    if (m_unreachableLog.admit(m_connection.name())) {
        WriteLog("发卡器" + m_encoder + "无法连接：" + m_connection.name() + " " + error);
    }
    return false;
}

bool TRemoteDoorlock::Connect() {
    std::lock_guard lock(m_mutex);
    return connectLocked();
}

// Only the connection to the station is opened here; the station's own encoder port is opened
// through StationCommand.
bool TRemoteDoorlock::OpenPort() {
    return Connect();
}

// Only the link to the station is dropped; the station's encoder is untouched, and the next
// operation reconnects through connectLocked.
bool TRemoteDoorlock::ClosePort() {
    std::lock_guard lock(m_mutex);
    m_connection.close();
    return true;
}

// The caller holds m_mutex. The outcome is reset first so that this thread's previous failure
// cannot leak into this call. Returns true only for an Ok answer; any other answer that is not
// Refused leaves failure None with the station's code and text, to be judged as a driver failure.
bool TRemoteDoorlock::call(const std::string& message, EncoderServiceAnswer& answer) {
    last().failure = Failure::None;
    last().resultCode = -1;
    last().errorText.clear();
    // Opening here records and rate-limits an unreachable station; exchange's own open then finds
    // the link already open, unless the station has dropped it in between.
    if (!connectLocked()) {
        return false;
    }
    std::string text;
    std::string error;
    switch (m_connection.exchange(message, text, error)) {
    case StationConnection::Result::Answered:
        break;
    case StationConnection::Result::Unreachable:
        last().failure = Failure::Unreachable;
        last().errorText = error;
        if (m_unreachableLog.admit(m_connection.name())) {
            WriteLog("发卡器" + m_encoder + "无法连接：" + m_connection.name() + " " + error);
        }
        return false;
    case StationConnection::Result::Lost:
        last().failure = Failure::Lost;
        last().errorText = error;
        WriteLog("发卡器" + m_encoder + "无应答：" + m_connection.name() + " " + error);
        return false;
    }
    // Closing the connection means the next call starts over with a fresh connect and Hello.
    if (!EncoderServiceAnswer::decode(text, answer, error)) {
        // An answer we cannot read: what the station did is unknown.
        m_connection.close();
        last().failure = Failure::Lost;
        last().errorText = error;
        WriteLog("发卡器" + m_encoder + "应答错误：" + m_connection.name() + " " + error);
        return false;
    }
    if (answer.outcome == EncoderServiceAnswer::Outcome::Refused) {
        last().failure = Failure::Refused;
        last().errorText = answer.Text;
        WriteLog("发卡器" + m_encoder + "拒绝请求：" + m_connection.name() + " " + answer.Text);
        return false;
    }
    // Reached only when the station answered and did not refuse; the driver's code is kept for a
    // failed operation as well as for a successful one.
    last().resultCode = answer.Code;
    last().errorText = answer.Text;
    return answer.outcome == EncoderServiceAnswer::Outcome::Ok;
}

bool TRemoteDoorlock::WriteCard(const std::string& RegisterId, const std::string& BuildingCode,
                                const std::string& FloorCode, const std::string& RoomCode,
                                const std::string& GuestName, TDateTime BeginDate,
                                TDateTime BeginTime, TDateTime EndDate, TDateTime EndTime,
                                bool IsCopy, int64_t& CardNo) {
    std::lock_guard lock(m_mutex);
    EncoderServiceRequest request;
    request.operation = EncoderServiceRequest::Operation::WriteCard;
    request.RegisterId = RegisterId;
    request.BuildingCode = BuildingCode;
    request.FloorCode = FloorCode;
    request.RoomCode = RoomCode;
    request.GuestName = GuestName;
    request.BeginDate = BeginDate;
    request.BeginTime = BeginTime;
    request.EndDate = EndDate;
    request.EndTime = EndTime;
    request.IsCopy = IsCopy;
    EncoderServiceAnswer answer;
    const bool ok = call(request.encode(), answer);
    // Failure None means the station answered, so CardNo is set even when its driver reported
    // failure; after a failed hop the caller's CardNo is left as it was.
    if (last().failure == Failure::None) {
        // As the station's driver left it: read back from the card, or untouched (0).
        CardNo = answer.CardNo;
    }
    return ok;
}

bool TRemoteDoorlock::ReadCard(int64_t& CardNo) {
    std::lock_guard lock(m_mutex);
    EncoderServiceRequest request;
    request.operation = EncoderServiceRequest::Operation::ReadCard;
    EncoderServiceAnswer answer;
    if (!call(request.encode(), answer)) {
        return false;
    }
    CardNo = answer.CardNo;
    return true;
}

bool TRemoteDoorlock::ReadGuestCard(TGuestCardContent& Card) {
    std::lock_guard lock(m_mutex);
    EncoderServiceRequest request;
    request.operation = EncoderServiceRequest::Operation::ReadGuestCard;
    EncoderServiceAnswer answer;
    if (!call(request.encode(), answer)) {
        return false;
    }
    // Card is replaced whole, then its CardNo is taken from the answer's separate field.
    Card = answer.Card;
    Card.CardNo = answer.CardNo;
    return true;
}

bool TRemoteDoorlock::EraseCard() {
    std::lock_guard lock(m_mutex);
    EncoderServiceRequest request;
    request.operation = EncoderServiceRequest::Operation::EraseCard;
    EncoderServiceAnswer answer;
    return call(request.encode(), answer);
}

bool TRemoteDoorlock::StationCommand(TestCommand command, int& portOpen, std::string& model) {
    std::lock_guard lock(m_mutex);
    EncoderServiceRequest request;
    request.operation =
        command == TestCommand::OpenPort    ? EncoderServiceRequest::Operation::OpenPort
        : command == TestCommand::ClosePort ? EncoderServiceRequest::Operation::ClosePort
                                            : EncoderServiceRequest::Operation::Beep;
    EncoderServiceAnswer answer;
    const bool ok = call(request.encode(), answer);
    // Copied whatever call returned, including when nothing was decoded into `answer`.
    portOpen = answer.PortOpen;
    model = answer.Model;
    return ok;
}

// The caller must hold m_mutex; operator[] adds a default Outcome the first time a thread runs an
// operation, so the map gains one entry per distinct calling thread.
TRemoteDoorlock::Outcome& TRemoteDoorlock::last() {
    return m_outcomes[std::this_thread::get_id()];
}

// Takes the lock itself and uses find, so a thread that never ran an operation gets failure None,
// resultCode -1 and empty text without adding an entry.
TRemoteDoorlock::Outcome TRemoteDoorlock::lastOf() const {
    std::lock_guard lock(m_mutex);
    const auto found = m_outcomes.find(std::this_thread::get_id());
    return found != m_outcomes.end() ? found->second : Outcome();
}

int32_t TRemoteDoorlock::LastResultCode() const {
    return lastOf().resultCode;
}

std::string TRemoteDoorlock::LastErrorText() const {
    return lastOf().errorText;
}

TRemoteDoorlock::Failure TRemoteDoorlock::LastFailure() const {
    return lastOf().failure;
}
