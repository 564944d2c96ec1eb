#include "FiasKeyService.h"

#include "BaseDoorlockUnit.h"
#include "DoorlockMessageHandlerUnit.h"
#include "FiasOptionUnit.h"
#include "FiasRoomMap.h"
#include "FiasText.h"
#include "LogFileUnit.h"
#include "QJR7DoorlockUnit.h"
#include "platform/DateTime.h"

namespace {

constexpr std::size_t ClearTextLength = 40;

// KA (or KZ) with the fields every answer carries; AS and CT first, as the PMS reads them.
FiasRecord answerTo(const char* id, const std::string& status, const std::string& clearText) {
    FiasRecord answer(id);
    answer.add("AS", status).add("CT", firstCharacters(clearText, ClearTextLength));
    return answer;
}

void addEchoes(FiasRecord& answer, const FiasRecord& request, bool withReservation) {
    const TDateTime time = now();
    answer.add("KC", request.field("KC")).add("WS", request.field("WS"));
    answer.add("DA", formatDateTime("yymmdd", time)).add("TI", formatDateTime("hhnnss", time));
    if (withReservation) {
        answer.add("G#", request.field("G#"));
    }
}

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

// The outcome's text for the clerk: the encoder's own message where it gave one.
std::string failureText(const char* fallback) {
    const int32_t code = Doorlock != nullptr ? Doorlock->LastResultCode() : 20;
    return code > 0 ? TQJR7Doorlock::ErrorText(code) : fallback;
}

std::string failureStatus() {
    const int32_t code = Doorlock != nullptr ? Doorlock->LastResultCode() : 20;
    // A failure without an encoder code (a card number that cannot be read back) may succeed
    // with another try.
    return code == 0 || code < 0 ? "RY" : FiasKeyService::AnswerStatus(code);
}

} // namespace

FiasKeyService::FiasKeyService(const TFiasOption& option, const FiasRoomMap& rooms)
    : m_option(option), m_rooms(rooms) {}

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
    FiasRecord answer;
    if (request.Id == "KR") {
        answer = issue(request);
    } else if (request.Id == "KD") {
        answer = erase(request);
    } else {
        answer = read(request);
    }
    WriteLog("返回FIAS记录:" + answer.toText());
    WriteLog("完成一次操作");
    return answer;
}

FiasRecord FiasKeyService::issue(const FiasRecord& request) {
    const auto refuse = [&](const std::string& clearText) {
        WriteLog("发卡请求无效：" + clearText);
        FiasRecord answer = answerTo("KA", "UR", clearText);
        addEchoes(answer, request, true);
        return answer;
    };

    const std::string keyType = request.field("KT");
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
    values.CheckInTime = now();
    values.CheckOutTime = checkOut;
    values.IsCopy = keyType == "D";

    int64_t cardNo = 0;
    TDoorlockMessageHandler handler;
    const bool ok = handler.IssueCard(values, cardNo);
    FiasRecord answer;
    if (ok) {
        WriteLog("房间(" + room.RoomCode + ")发卡成功");
        answer = answerTo("KA", "OK", "发卡成功 卡号:" + std::to_string(cardNo));
    } else {
        WriteLog("房间(" + room.RoomCode + ")发卡失败");
        answer = answerTo("KA", failureStatus(), "发卡失败:" + failureText(""));
    }
    addEchoes(answer, request, true);
    return answer;
}

FiasRecord FiasKeyService::erase(const FiasRecord& request) {
    FiasRecord answer;
    if (Doorlock != nullptr && Doorlock->EraseCard()) {
        WriteLog("注销卡成功");
        answer = answerTo("KA", "OK", "注销卡成功");
    } else {
        WriteLog("注销卡失败");
        answer = answerTo("KA", failureStatus(), "注销卡失败:" + failureText(""));
    }
    addEchoes(answer, request, true);
    return answer;
}

FiasRecord FiasKeyService::read(const FiasRecord& request) {
    TGuestCardContent card;
    FiasRecord answer;
    if (Doorlock != nullptr && Doorlock->ReadGuestCard(card)) {
        WriteLog("读卡成功，卡号为：" + std::to_string(card.CardNo));
        answer = answerTo("KZ", "OK", "读卡成功 卡号:" + std::to_string(card.CardNo));
        answer.add("RN", m_rooms.RoomOfLockCode(card.LockCode));
    } else {
        WriteLog("读卡失败");
        answer = answerTo("KZ", failureStatus(), "读卡失败:" + failureText(""));
        answer.add("RN", "");
    }
    addEchoes(answer, request, false);
    return answer;
}
