/*
 * Turns each FIAS key request into at most one card operation and exactly one KA or KZ answer.
 * Handle checks the key journal first. route then picks the encoder through the encoder map and
 * may refuse with UR or BY; otherwise issue, erase or read drive the chosen TBaseDoorlock, and
 * answerTo plus addEchoes build the reply. A failure's status and text come from the remote
 * driver's LastFailure when a station was used, and from the doorlock's result code otherwise.
 * Handle then completes the journal entry from the answer and the target and records it before
 * returning.
 */
#include "FiasKeyService.h"

#include "BaseDoorlockUnit.h"
#include "DoorlockMessageHandlerUnit.h"
#include "FiasEncoderMap.h"
#include "FiasOptionUnit.h"
#include "FiasRoomMap.h"
#include "FiasText.h"
#include "LogFileUnit.h"
#include "QJR7DoorlockUnit.h"
#include "RemoteDoorlockUnit.h"
#include "platform/DateTime.h"

namespace {

// firstCharacters cuts the clear text of every answer to this many characters.
constexpr std::size_t ClearTextLength = 40;

// KA (or KZ) with the fields every answer carries; AS and CT first, as the PMS reads them.
FiasRecord answerTo(const char* id, const std::string& status, const std::string& clearText) {
    // AS and CT are added here before any other field; callers add the rest after this returns.
    FiasRecord answer(id);
    answer.add("AS", status).add("CT", firstCharacters(clearText, ClearTextLength));
    return answer;
}

void addEchoes(FiasRecord& answer, const FiasRecord& request, bool withReservation) {
    // One now() reading feeds both DA and TI, so the two fields cannot come from different seconds
    // or days.
    const TDateTime time = now();
    answer.add("KC", request.field("KC")).add("WS", request.field("WS"));
    answer.add("DA", formatDateTime("yymmdd", time)).add("TI", formatDateTime("hhnnss", time));
    // G# is echoed for KA answers only; every KZ caller passes false.
    if (withReservation) {
        answer.add("G#", request.field("G#"));
    }
}

// Requires the exact length and ASCII digits only, so a sign or space fails. This keeps the later
// stoi calls from throwing or reading part of a number.
bool isDigits(const std::string& text, std::size_t count) {
    if (text.size() != count) {
        return false;
    }
    for (const char c : text) {
        if (c < '0' || c > '9') {
            return false;
        }
    }
    return true;
}

// YYMMDD (years 2000-2099) at hour:minute.
bool parseFiasDate(const std::string& date, int hour, int minute, TDateTime& out) {
    // The year is two digits plus 2000: "010203" gives year 2001, month 2, day 3.
    // tryEncodeDateTime's result decides whether the date is accepted.
    if (!isDigits(date, 6)) {
        return false;
    }
    DateTimeFields fields;
    fields.year = 2000 + std::stoi(date.substr(0, 2));
    fields.month = std::stoi(date.substr(2, 2));
    fields.day = std::stoi(date.substr(4, 2));
    fields.hour = hour;
    fields.minute = minute;
    return tryEncodeDateTime(fields, out);
}

// HH:MM, or the configured hour when the PMS sends none.
bool parseDepartureTime(const FiasRecord& request, int defaultHour, int& hour, int& minute) {
    // Only the exact HH:MM form passes: "9:30" fails on length, and "24:00" passes the digit
    // checks but fails hour < 24.
    const std::string time = request.field("DT");
    if (time.empty()) {
        hour = defaultHour;
        minute = 0;
        return true;
    }
    if (time.size() != 5 || time[2] != ':' || !isDigits(time.substr(0, 2), 2) ||
        !isDigits(time.substr(3, 2), 2)) {
        return false;
    }
    hour = std::stoi(time.substr(0, 2));
    minute = std::stoi(time.substr(3, 2));
    return hour < 24 && minute < 60;
}

// The outcome's text for the clerk: the encoder's own message where it gave one. The station's
// code is judged as our own, so the clerk reads the same wherever the encoder is.
std::string failureText(const FiasKeyService::Target& target, const char* fallback) {
    // A station's connection failure takes precedence over any result code.
    if (target.Remote != nullptr) {
        switch (target.Remote->LastFailure()) {
        case TRemoteDoorlock::Failure::Unreachable:
        case TRemoteDoorlock::Failure::Refused:
            return "发卡器" + target.Encoder + "无法使用";
        case TRemoteDoorlock::Failure::Lost:
            return "发卡器" + target.Encoder + "无应答，卡片状态未知，请读卡确认";
        case TRemoteDoorlock::Failure::None:
            break;
        }
    }
    // Without a driver, code 20 is assumed, the same code AnswerStatus maps to BY.
    const int32_t code = target.Doorlock != nullptr ? target.Doorlock->LastResultCode() : 20;
    // A code of 0 or below has no encoder text, so the caller's fallback is used; every caller
    // here passes an empty fallback.
    return code > 0 ? TQJR7Doorlock::ErrorText(code) : fallback;
}

std::string failureStatus(const FiasKeyService::Target& target) {
    if (target.Remote != nullptr) {
        switch (target.Remote->LastFailure()) {
        case TRemoteDoorlock::Failure::Unreachable:
        case TRemoteDoorlock::Failure::Refused:
            return "BY"; // nothing was done: the clerk may try again once it is back
        case TRemoteDoorlock::Failure::Lost:
            return "RY"; // the card's state is unknown: the clerk reads it
        case TRemoteDoorlock::Failure::None:
            break;
        }
    }
    const int32_t code = target.Doorlock != nullptr ? target.Doorlock->LastResultCode() : 20;
    // A failure without an encoder code (a card number that cannot be read back) may succeed
    // with another try.
    return code == 0 || code < 0 ? "RY" : FiasKeyService::AnswerStatus(code);
}

} // namespace

FiasKeyService::FiasKeyService(const TFiasOption& option, const FiasRoomMap& rooms,
                               const FiasEncoderMap* encoders,
                               std::map<std::string, TRemoteDoorlock*> stations)
    : m_option(option), m_rooms(rooms), m_encoders(encoders), m_stations(std::move(stations)) {}

// The same look-up as route, but without logging or connecting, so the link can pick a queue
// before a worker runs the request.
std::string FiasKeyService::EncoderOf(const FiasRecord& request) const {
    const FiasEncoder* encoder = nullptr;
    if (m_encoders == nullptr || m_encoders->Find(request.field("KC"), request.field("WS"),
                                                  encoder) != FiasEncoderMap::Route::Found) {
        return {};
    }
    return encoder->Name;
}

// A room with BuildingCode "01", FloorCode "02" and RoomCode "03" gives "010203". An empty or
// unmapped number is returned unchanged.
std::string FiasKeyService::roomKeyOf(const std::string& roomNumber) const {
    FiasRoom room;
    if (!roomNumber.empty() && m_rooms.Find(roomNumber, room)) {
        return room.BuildingCode + room.FloorCode + room.RoomCode;
    }
    return roomNumber;
}

FiasRecord FiasKeyService::route(const FiasRecord& request, Target& target) {
    // Defaults to the global Doorlock, the local driver. With no map every request goes there and
    // Encoder stays empty.
    target.Doorlock = Doorlock;
    if (m_encoders == nullptr) {
        return {};
    }
    // Refusals answer KZ for a read and KA otherwise. A KZ refusal carries an empty RN and no G#,
    // like read's own answers.
    const char* answerId = request.Id == "KZ" ? "KZ" : "KA";
    const auto refuse = [&](const std::string& status, const std::string& clearText) {
        WriteLog(clearText);
        FiasRecord answer = answerTo(answerId, status, clearText);
        if (request.Id == "KZ") {
            answer.add("RN", "");
        }
        addEchoes(answer, request, request.Id != "KZ");
        return answer;
    };
    const FiasEncoder* encoder = nullptr;
    const std::string kc = request.field("KC");
    const std::string ws = request.field("WS");
    switch (m_encoders->Find(kc, ws, encoder)) {
    case FiasEncoderMap::Route::UnknownEncoder:
        // Nothing is written anywhere: the PMS names an encoder we do not have.
        return refuse("UR", "发卡器不存在：" + kc);
    case FiasEncoderMap::Route::UnknownWorkstation:
        return refuse("UR", ws.empty() ? std::string("没有指定发卡器") : "工作站没有发卡器：" + ws);
    case FiasEncoderMap::Route::Found:
        break;
    }
    target.Encoder = encoder->Name;
    if (encoder->Local) {
        WriteLog("发卡器" + encoder->Name + "：本机");
        return {};
    }
    // at() throws when a non-local encoder has no driver; the interface builds one for every
    // non-local encoder of the same map.
    target.Remote = m_stations.at(encoder->Name);
    // Doorlock points to the remote driver too, so issue, erase and read use it exactly as they
    // use the local one.
    target.Doorlock = target.Remote;
    WriteLog("发卡器" + encoder->Name + "：" + target.Remote->Station());
    // Connect is tried before any card operation; when it fails, the request is refused with BY
    // and nothing is written.
    if (!target.Remote->Connect()) {
        return refuse("BY", "发卡器" + encoder->Name + "无法连接");
    }
    return {};
}

// For example, code 35 gives UR, 20 gives BY, and a code not listed, such as 50, gives RY.
std::string FiasKeyService::AnswerStatus(int32_t code) {
    switch (code) {
    case 0:
        return "OK";
    case 20: // no encoder, or its port is not open
    case 21: // an encoder of another model
        return "BY";
    case 34: // lock code
    case 35: // start
    case 38: // time unit
    case 39: // length of the stay
        return "UR";
    default:
        return "RY";
    }
}

FiasRecord FiasKeyService::Handle(const FiasRecord& request, const std::string& text) {
    WriteLog("收到FIAS记录: \r\n" + text);
    WriteLog("执行操作->");
    // KR with KT D is journaled as duplicate, any other KR as issue, KD as erase, and every other
    // id as read, which is also where such an id is dispatched below.
    const char* operation = request.Id == "KR"
                                ? (request.field("KT") == "D" ? "duplicate" : "issue")
                            : request.Id == "KD" ? "erase"
                                                 : "read";
    if (!KeyJournalReady()) {
        // Nothing is done that the journal could not hold; the PMS may try again.
        const std::string clearText = "卡片日志无法写入";
        WriteLog(clearText + "，未操作");
        // Built the same way as route's refusals: KZ with an empty RN for a read, KA with G#
        // otherwise.
        FiasRecord answer = answerTo(request.Id == "KZ" ? "KZ" : "KA", "BY", clearText);
        if (request.Id == "KZ") {
            answer.add("RN", "");
        }
        addEchoes(answer, request, request.Id != "KZ");
        WriteLog("返回FIAS记录:" + answer.toText());
        WriteLog("完成一次操作");
        return answer;
    }

    KeyJournalEntry entry;
    entry.Operation = operation;
    entry.Room = roomKeyOf(request.field("RN"));
    Target target;
    // route returns an empty record (no Id) when the request may go on, and a complete answer when
    // it refuses.
    FiasRecord answer = route(request, target);
    if (!answer.Id.empty()) {
        // Refused before any encoder was asked.
    } else if (request.Id == "KR") {
        // issue replaces the whole entry with the handler's journal entry, so the Operation and
        // Room set above do not survive for KR.
        answer = issue(request, target, entry);
    } else if (request.Id == "KD") {
        answer = erase(request, target, entry);
    } else {
        answer = read(request, target, entry);
    }
    entry.Channel = "fias";
    entry.Who = request.field("WS");
    // The journal names the station when a remote driver was chosen. It names local when there is
    // no map or route found a local encoder. Otherwise route refused the request before Encoder
    // was set.
    if (target.Remote != nullptr) {
        entry.Encoder = target.Encoder;
    } else if (m_encoders == nullptr || !target.Encoder.empty()) {
        entry.Encoder = "local";
    } else {
        entry.Encoder = request.field("KC"); // an encoder we do not have, as the PMS named it
    }
    // Code and Message come from the answer, so a refused request is journaled with its UR or BY
    // status and text.
    entry.Code = answer.field("AS");
    entry.Message = answer.field("CT");
    if (entry.Code == "OK") {
        entry.Outcome = "ok";
    } else if (target.Remote != nullptr &&
               target.Remote->LastFailure() == TRemoteDoorlock::Failure::Lost) {
        // The write (or the erase) went out and no answer came back: the card may hold it.
        entry.Outcome = "unknown";
    } else {
        entry.Outcome = "failed";
    }
    KeyJournalRecord(entry);
    WriteLog("返回FIAS记录:" + answer.toText());
    WriteLog("完成一次操作");
    return answer;
}

FiasRecord FiasKeyService::issue(const FiasRecord& request, const Target& target,
                                 KeyJournalEntry& entry) {
    // Every refusal here is UR and is sent before the encoder is touched.
    const auto refuse = [&](const std::string& clearText) {
        WriteLog("发卡请求无效：" + clearText);
        FiasRecord answer = answerTo("KA", "UR", clearText);
        addEchoes(answer, request, true);
        return answer;
    };

    const std::string keyType = request.field("KT");
    // N and O both make a new card; only D sets IsCopy below.
    if (keyType != "N" && keyType != "O" && keyType != "D") {
        return refuse("钥匙类型错误：" + keyType);
    }
    const std::string roomNumber = request.field("RN");
    FiasRoom room;
    if (!m_rooms.Find(roomNumber, room)) {
        // Nothing is written: a key must never open a door it was not meant for.
        return refuse("房号不存在：" + roomNumber);
    }
    int hour = 0;
    int minute = 0;
    TDateTime checkOut = 0;
    TDateTime arrival = 0;
    // DT is parsed first because GD needs its hour and minute. GA is optional and is checked only
    // when present and non-empty, at 00:00.
    if (!parseDepartureTime(request, m_option.CheckOutHour, hour, minute) ||
        !parseFiasDate(request.field("GD"), hour, minute, checkOut) ||
        (request.hasField("GA") && !request.field("GA").empty() &&
         !parseFiasDate(request.field("GA"), 0, 0, arrival))) {
        return refuse("日期错误");
    }

    TIssueCardValues values;
    values.RegisterId = request.field("G#");
    values.BuildingCode = room.BuildingCode;
    values.FloorCode = room.FloorCode;
    values.RoomCode = room.RoomCode;
    values.GuestName = request.field("GN");
    // The check-in time is the moment of issue, not GA.
    values.CheckInTime = now();
    values.CheckOutTime = checkOut;
    values.IsCopy = keyType == "D";

    int64_t cardNo = 0;
    TDoorlockMessageHandler handler;
    // IssueCard writes through target.Doorlock, which is either the local driver or the station's
    // remote one.
    const bool ok = handler.IssueCard(values, cardNo, target.Doorlock);
    entry = handler.JournalEntry;
    FiasRecord answer;
    if (ok) {
        WriteLog("房间(" + room.RoomCode + ")发卡成功");
        answer = answerTo("KA", "OK", "发卡成功 卡号:" + std::to_string(cardNo));
    } else {
        WriteLog("房间(" + room.RoomCode + ")发卡失败");
        answer = answerTo("KA", failureStatus(target), "发卡失败:" + failureText(target, ""));
    }
    addEchoes(answer, request, true);
    return answer;
}

FiasRecord FiasKeyService::erase(const FiasRecord& request, const Target& target,
                                 KeyJournalEntry& entry) {
    FiasRecord answer;
    // Runs before EraseCard, so whatever it records about the card is taken while the card still
    // holds it.
    JournalCardBeforeErase(target.Doorlock, entry);
    // A null driver counts as a failure; failureStatus then falls back on code 20, which gives BY.
    if (target.Doorlock != nullptr && target.Doorlock->EraseCard()) {
        WriteLog("注销卡成功");
        answer = answerTo("KA", "OK", "注销卡成功");
    } else {
        WriteLog("注销卡失败");
        answer = answerTo("KA", failureStatus(target), "注销卡失败:" + failureText(target, ""));
    }
    addEchoes(answer, request, true);
    return answer;
}

FiasRecord FiasKeyService::read(const FiasRecord& request, const Target& target,
                                KeyJournalEntry& entry) {
    TGuestCardContent card;
    FiasRecord answer;
    if (target.Doorlock != nullptr && target.Doorlock->ReadGuestCard(card)) {
        WriteLog("读卡成功，卡号为：" + std::to_string(card.CardNo));
        answer = answerTo("KZ", "OK", "读卡成功 卡号:" + std::to_string(card.CardNo));
        // RN is the room that owns the card's lock code, and the journal's room follows it rather
        // than the RN of the request.
        answer.add("RN", m_rooms.RoomOfLockCode(card.LockCode));
        entry.Room = roomKeyOf(answer.field("RN"));
        JournalCardContent(card, entry);
    } else {
        WriteLog("读卡失败");
        answer = answerTo("KZ", failureStatus(target), "读卡失败:" + failureText(target, ""));
        // RN is always present in a KZ answer and is empty on failure.
        answer.add("RN", "");
    }
    addEchoes(answer, request, false);
    return answer;
}
