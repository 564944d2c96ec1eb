/*
 * Drives an encoder at another station over a StationConnection: each card operation encodes an
 * EncoderServiceRequest, exchanges it through call and decodes an EncoderServiceAnswer. Every
 * public operation takes m_mutex, and connectLocked and call run under it, so one request is in
 * flight per object and the last-result fields describe that request. call resets m_failure,
 * m_lastResultCode and m_lastErrorText first, then sorts the outcome into Unreachable, Lost,
 * Refused or a station answer whose code and text it keeps. LastResultCode, LastErrorText and
 * LastFailure read those fields under the same lock.
 */
#include "RemoteDoorlockUnit.h"

#include "EncoderServiceAnswer.h"
#include "EncoderServiceRequest.h"
#include "LogFileUnit.h"

TRemoteDoorlock::TRemoteDoorlock(std::string encoder, StationConnection::Settings settings)
    : m_encoder(std::move(encoder)), m_connection(std::move(settings)) {}

// Expects m_mutex held. On failure it records Unreachable with code -1 and the connection's error
// text; the log line is written only when m_unreachableLog admits this connection name.
bool TRemoteDoorlock::connectLocked() {
    std::string error;
    if (m_connection.open(error)) {
        return true;
    }
    m_failure = Failure::Unreachable;
    m_lastResultCode = -1;
    m_lastErrorText = error;
    if (m_unreachableLog.admit(m_connection.name())) {
        WriteLog("发卡器" + m_encoder + "无法连接：" + m_connection.name() + " " + error);
    }
    return false;
}

bool TRemoteDoorlock::Connect() {
    std::lock_guard lock(m_mutex);
    return connectLocked();
}

bool TRemoteDoorlock::OpenPort() {
    return Connect();
}

bool TRemoteDoorlock::ClosePort() {
    std::lock_guard lock(m_mutex);
    m_connection.close();
    return true;
}

// Expects m_mutex held. m_lastResultCode stays -1 for every failure before the station answers;
// only a decoded answer that is not refused sets it from answer.Code, and the return is true only
// for Outcome::Ok.
bool TRemoteDoorlock::call(const std::string& message, EncoderServiceAnswer& answer) {
    m_failure = Failure::None;
    m_lastResultCode = -1;
    m_lastErrorText.clear();
    if (!connectLocked()) {
        return false;
    }
    std::string text;
    std::string error;
    switch (m_connection.exchange(message, text, error)) {
    case StationConnection::Result::Answered:
        break;
    case StationConnection::Result::Unreachable:
        m_failure = Failure::Unreachable;
        m_lastErrorText = error;
        if (m_unreachableLog.admit(m_connection.name())) {
            WriteLog("发卡器" + m_encoder + "无法连接：" + m_connection.name() + " " + error);
        }
        return false;
    // The station was reached but gave no usable answer, so whether the card was touched is
    // unknown; this is logged every time, unlike Unreachable.
    case StationConnection::Result::Lost:
        m_failure = Failure::Lost;
        m_lastErrorText = error;
        WriteLog("发卡器" + m_encoder + "无应答：" + m_connection.name() + " " + error);
        return false;
    }
    if (!EncoderServiceAnswer::decode(text, answer, error)) {
        // An answer we cannot read: what the station did is unknown.
        m_connection.close();
        m_failure = Failure::Lost;
        m_lastErrorText = error;
        WriteLog("发卡器" + m_encoder + "应答错误：" + m_connection.name() + " " + error);
        return false;
    }
    // A refusal keeps code -1 and carries the station's own text.
    if (answer.outcome == EncoderServiceAnswer::Outcome::Refused) {
        m_failure = Failure::Refused;
        m_lastErrorText = answer.Text;
        WriteLog("发卡器" + m_encoder + "拒绝请求：" + m_connection.name() + " " + answer.Text);
        return false;
    }
    m_lastResultCode = answer.Code;
    m_lastErrorText = answer.Text;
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
    // Failure::None means the station answered and did not refuse, even when the outcome is not
    // Ok; on any failure CardNo keeps the caller's value.
    if (m_failure == Failure::None) {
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
    // On failure CardNo is left as the caller passed it.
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
    // Card.CardNo is overwritten by the answer's own CardNo field after the copy.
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

int32_t TRemoteDoorlock::LastResultCode() const {
    std::lock_guard lock(m_mutex);
    return m_lastResultCode;
}

std::string TRemoteDoorlock::LastErrorText() const {
    std::lock_guard lock(m_mutex);
    return m_lastErrorText;
}

TRemoteDoorlock::Failure TRemoteDoorlock::LastFailure() const {
    std::lock_guard lock(m_mutex);
    return m_failure;
}
