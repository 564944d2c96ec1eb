/*
 * Serves one hub connection on the station. ServeEncoderService reads NUL-terminated messages and
 * EncoderServiceSession::Handle decodes each one, runs the matching driver call and encodes the
 * answer, which goes back with a NUL. m_greeted is the session's only changing state: until a
 * Hello with this station's version arrives, every refusal also closes the connection, and
 * afterwards refusals leave it open.
 */
#include "EncoderServiceSession.h"

#include "BaseDoorlockUnit.h"
#include "EncoderServiceAnswer.h"
#include "EncoderServiceRequest.h"
#include "LogFileUnit.h"
#include "platform/TcpConnection.h"

namespace {

// The driver's outcome as an answer: the code and text it left on this thread.
EncoderServiceAnswer answerOf(bool ok, TBaseDoorlock* doorlock, int64_t cardNo) {
    EncoderServiceAnswer answer;
    answer.outcome = ok ? EncoderServiceAnswer::Outcome::Ok : EncoderServiceAnswer::Outcome::Failed;
    answer.CardNo = cardNo;
    answer.Code = doorlock != nullptr ? doorlock->LastResultCode() : 20;
    // On success the text stays empty whatever LastErrorText holds.
    answer.Text = ok ? std::string() : (doorlock != nullptr ? doorlock->LastErrorText() : "");
    return answer;
}

} // namespace

EncoderServiceSession::EncoderServiceSession(std::string peer, TBaseDoorlock* doorlock)
    : m_peer(std::move(peer)), m_doorlock(doorlock) {}

// Every refusal is logged with the hub's address; closeAfter decides whether the connection ends
// once the refusal is sent.
std::string EncoderServiceSession::refuse(const std::string& reason, bool& close, bool closeAfter) {
    WriteLog("发卡器服务拒绝：" + m_peer + "，" + reason);
    close = closeAfter;
    return EncoderServiceAnswer::refusal(reason).encode();
}

std::string EncoderServiceSession::Handle(std::string_view bytes, bool& close) {
    close = false;
    EncoderServiceRequest request;
    std::string error;
    // A malformed message closes the connection only before the greeting; once Hello has been
    // exchanged the hub may go on.
    if (!EncoderServiceRequest::decode(bytes, request, error)) {
        return refuse(error, close, !m_greeted);
    }
    if (!m_greeted) {
        if (request.operation != EncoderServiceRequest::Operation::Hello) {
            return refuse("the first message must be Hello", close, true);
        }
        if (request.Version != EncoderServiceVersion) {
            return refuse("protocol version " + std::to_string(request.Version) +
                              " is not supported (this station speaks " +
                              std::to_string(EncoderServiceVersion) + ")",
                          close, true);
        }
        // The greeting answer carries Code 0 and the station's version, so the hub can confirm
        // that both sides speak the same protocol.
        m_greeted = true;
        EncoderServiceAnswer answer;
        answer.outcome = EncoderServiceAnswer::Outcome::Ok;
        answer.Code = 0;
        answer.Version = EncoderServiceVersion;
        return answer.encode();
    }
    if (request.operation == EncoderServiceRequest::Operation::Hello) {
        return refuse("Hello was already exchanged", close, false);
    }

    // One line that names the hub, then the driver's own lines, as for an XML request.
    WriteLog("发卡器服务：" + m_peer + " " + EncoderServiceRequest::Describe(request.operation));
    // The driver is chosen for each message, so without a fixed driver a change to the
    // process-wide Doorlock is seen by the next message; a null driver makes the operation fail.
    TBaseDoorlock* doorlock = m_doorlock != nullptr ? m_doorlock : Doorlock;
    int64_t cardNo = 0;
    bool ok = false;
    switch (request.operation) {
    case EncoderServiceRequest::Operation::WriteCard:
        ok = doorlock != nullptr &&
             doorlock->WriteCard(request.RegisterId, request.BuildingCode, request.FloorCode,
                                 request.RoomCode, request.GuestName, request.BeginDate,
                                 request.BeginTime, request.EndDate, request.EndTime,
                                 request.IsCopy, cardNo);
        break;
    case EncoderServiceRequest::Operation::ReadCard:
        ok = doorlock != nullptr && doorlock->ReadCard(cardNo);
        break;
    case EncoderServiceRequest::Operation::ReadGuestCard: {
        TGuestCardContent card;
        ok = doorlock != nullptr && doorlock->ReadGuestCard(card);
        // The answer takes the card's own number, and includes the card's content only when the
        // read succeeded.
        EncoderServiceAnswer answer = answerOf(ok, doorlock, card.CardNo);
        if (ok) {
            answer.HasCard = true;
            answer.Card = card;
        }
        return answer.encode();
    }
    case EncoderServiceRequest::Operation::EraseCard:
        ok = doorlock != nullptr && doorlock->EraseCard();
        break;
    case EncoderServiceRequest::Operation::OpenPort:
    case EncoderServiceRequest::Operation::ClosePort:
    case EncoderServiceRequest::Operation::Beep: {
        // As the test dialog's buttons: the driver's own operation and its log lines.
        if (doorlock != nullptr) {
            if (request.operation == EncoderServiceRequest::Operation::OpenPort) {
                ok = doorlock->OpenPort();
            } else if (request.operation == EncoderServiceRequest::Operation::ClosePort) {
                ok = doorlock->ClosePort();
            } else {
                doorlock->Beep();
                ok = true;
            }
        }
        EncoderServiceAnswer answer;
        answer.outcome =
            ok ? EncoderServiceAnswer::Outcome::Ok : EncoderServiceAnswer::Outcome::Failed;
        // These answers carry 0 or -1 rather than the driver's result code. PortOpen reflects
        // Reachable after the command, so a failed OpenPort still reports the port's state.
        answer.Code = ok ? 0 : -1;
        answer.PortOpen = doorlock != nullptr && doorlock->Reachable() ? 1 : 0;
        // The only driver a station serves.
        answer.Model = "QJ R7";
        return answer.encode();
    }
    // Hello never gets here, because both of its cases returned above.
    case EncoderServiceRequest::Operation::Hello:
        break;
    }
    return answerOf(ok, doorlock, cardNo).encode();
}

// The session lives as long as the loop, so the greeting state covers the whole connection.
void ServeEncoderService(TcpConnection& connection) {
    EncoderServiceSession session(connection.peerAddress());
    while (connection.isOpen()) {
        const std::string bytes = connection.readUntilNul(EncoderServiceMaxBytes);
        bool close = false;
        std::string answer = session.Handle(bytes, close);
        // The NUL ends the answer on the wire; escaping keeps a NUL from appearing inside one.
        answer += '\0';
        connection.write(answer);
        // Closing after the write lets the hub read why it was refused before the connection ends.
        if (close) {
            connection.close();
        }
    }
}
