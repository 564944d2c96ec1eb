#include "CardApi.h"

#include "ApiTime.h"
#include "BaseDoorlockUnit.h"
#include "DoorlockMessageHandlerUnit.h"
#include "IdempotencyStore.h"
#include "KeyJournal.h"
#include "LogFileUnit.h"
#include "QJR7DoorlockUnit.h"
#include "RemoteDoorlockUnit.h"

#include "platform/Text.h"

#include <nlohmann/json.hpp>
#include <sodium.h>

namespace {

using nlohmann::json;

// Seconds a client waits before it tries an encoder again that is unplugged or out of reach.
constexpr const char* EncoderRetrySeconds = "30";
constexpr const char* JournalRetrySeconds = "60";

// What the caller is told of a failed operation, and what the journal keeps of it.
struct Failure {
    int Status = 500;
    std::string Code;
    std::string Outcome = "failed";
    std::string Detail;
    json Extra = json::object();
    bool RetryLater = false;
};

// Judged as the FIAS link judges the same encoder state, so that a clerk reads the same text
// whichever way the card was asked for.
// `issue`: the codes that judge a written card's values (the lock code, the start, the length)
// name the request's field; a read or an erase has no such field, and those codes are then the
// encoder's fault like any other.
Failure judge(const EncoderDirectory::Encoder& encoder, const std::string& prefix, bool written,
              bool issue) {
    Failure failure;
    if (encoder.Remote != nullptr) {
        switch (encoder.Remote->LastFailure()) {
        case TRemoteDoorlock::Failure::Unreachable:
        case TRemoteDoorlock::Failure::Refused:
            failure.Status = 503;
            failure.Code = "station-unreachable";
            failure.Detail = prefix + "发卡器" + encoder.Name + "无法使用";
            failure.RetryLater = true;
            return failure;
        case TRemoteDoorlock::Failure::Lost:
            failure.Status = 504;
            failure.Code = "station-silent";
            failure.Outcome = "unknown";
            failure.Detail = prefix + "发卡器" + encoder.Name + "无应答，卡片状态未知，请读卡确认";
            if (written) {
                failure.Extra["cardState"] = "unknown";
            }
            return failure;
        case TRemoteDoorlock::Failure::None:
            break;
        }
    }
    const int32_t code = encoder.Doorlock != nullptr ? encoder.Doorlock->LastResultCode() : 20;
    failure.Code = std::to_string(code);
    const std::string text = encoder.Doorlock == nullptr ? TQJR7Doorlock::ErrorText(20)
                             : code > 0                  ? TQJR7Doorlock::ErrorText(code)
                                                         : encoder.Doorlock->LastErrorText();
    failure.Detail = prefix + text;
    switch (code) {
    case 20: // no encoder, or its port is not open
    case 21: // an encoder of another model
        failure.Status = 503;
        failure.RetryLater = true;
        break;
    case 22: // no card on the pad
    case 30: // not a guest card
    case 31: // a blank card
    case 32: // a card of a guest who left
    case 33: // an erased card
    case 37: // not a guest card
        failure.Status = 409;
        break;
    case 34: // the lock code: made of the room
    case 35: // the start
    case 38: // the time unit: the stay's length as the encoder counts it
    case 39: // the length of the stay
        if (!issue) {
            failure.Status = 500;
            break;
        }
        failure.Status = 400;
        failure.Extra["field"] = code == 34 ? "room" : code == 35 ? "checkIn" : "checkOut";
        break;
    default:
        failure.Status = 500;
        break;
    }
    return failure;
}

HttpResponse failureResponse(const Failure& failure) {
    json extra = failure.Extra;
    extra["code"] = failure.Code;
    HttpResponse response = problemResponse(failure.Status, failure.Detail, extra);
    if (failure.RetryLater) {
        response.headers.emplace_back("Retry-After", EncoderRetrySeconds);
    }
    return response;
}

// While the journal cannot be written nothing is done, as the XML and FIAS channels do.
HttpResponse journalDown() {
    WriteLog("卡片日志无法写入，未操作");
    HttpResponse response = problemResponse(503, "卡片日志无法写入", {{"code", "journal"}});
    response.headers.emplace_back("Retry-After", JournalRetrySeconds);
    return response;
}

void journal(KeyJournalEntry entry, const EncoderDirectory::Encoder& encoder,
             const HttpCaller& caller, const std::string& outcome, const std::string& code,
             const std::string& message) {
    entry.Channel = "http";
    entry.Who = caller.name;
    entry.Encoder = encoder.Remote != nullptr ? encoder.Name : "local";
    entry.Outcome = outcome;
    entry.Code = code;
    entry.Message = message;
    KeyJournalRecord(entry);
}

HttpResponse badField(const std::string& field, const std::string& detail) {
    return problemResponse(400, detail, {{"field", field}, {"code", "request"}});
}

// A station that cannot be reached is refused before any card or record is touched, as the
// FIAS link refuses it.
bool reachStation(const EncoderDirectory::Encoder& encoder) {
    return encoder.Remote == nullptr || encoder.Remote->Connect();
}

// "yymmddhh" as the card holds it, as a local date-time; the text itself when it is not one.
std::string cardStart(const std::string& start) {
    if (start.size() != 8) {
        return start;
    }
    TDateTime value = 0;
    const std::string text = "20" + start.substr(0, 2) + "-" + start.substr(2, 2) + "-" +
                             start.substr(4, 2) + "T" + start.substr(6, 2) + ":00:00";
    return ApiTime::ParseLocal(text, value) ? text : start;
}

const char* unitName(int32_t unit) {
    switch (unit) {
    case 0:
        return "hours";
    case 1:
        return "days";
    case 2:
        return "months";
    case 3:
        return "years";
    default:
        return "invalid";
    }
}

// The key as the client sent it: a structured-field string ("...") or, as many clients send a
// UUID, the bare text; 1 to 255 visible ASCII characters. Empty when it is neither.
std::string idempotencyKey(const std::string& value) {
    std::string key = value;
    if (key.size() >= 2 && key.front() == '"' && key.back() == '"') {
        key = key.substr(1, key.size() - 2);
        if (key.find_first_of("\"\\") != std::string::npos) {
            return {};
        }
    }
    if (key.empty() || key.size() > 255) {
        return {};
    }
    for (const char c : key) {
        if (c < 0x21 || c > 0x7E) {
            return {};
        }
    }
    return key;
}

// What makes two requests the same: the encoder and the body, byte for byte.
std::string fingerprintOf(const std::string& encoder, const std::string& body) {
    const std::string text = encoder + "\n" + body;
    unsigned char digest[crypto_hash_sha256_BYTES];
    crypto_hash_sha256(digest, reinterpret_cast<const unsigned char*>(text.data()), text.size());
    static const char* const Hex = "0123456789abcdef";
    std::string hex;
    for (const unsigned char byte : digest) {
        hex += Hex[byte >> 4];
        hex += Hex[byte & 0x0F];
    }
    return hex;
}

} // namespace

HttpResponse CardApi::Issue(const EncoderDirectory::Encoder& encoder, const HttpRequest& request,
                            const HttpCaller& caller) {
    std::vector<std::string> sent;
    for (const auto& [name, value] : request.headers) {
        if (equalsIgnoringCase(name, "Idempotency-Key")) {
            sent.push_back(value);
        }
    }
    if (sent.empty()) {
        return Issue(encoder, request.body, caller);
    }
    const std::string key = sent.size() == 1 ? idempotencyKey(sent[0]) : std::string();
    if (key.empty()) {
        return badField("Idempotency-Key", "Idempotency-Key应为一个1到255个可见字符的值");
    }
    if (TheKeyJournal == nullptr) {
        return problemResponse(503, "卡片日志未启用，无法保存Idempotency-Key",
                               {{"code", "journal"}});
    }
    IdempotencyStore* store = nullptr;
    try {
        store = &IdempotencyStore::Beside(TheKeyJournal->FileName());
    } catch (const std::exception& error) {
        WriteLog(std::string("Idempotency-Key无法保存：") + error.what());
    }
    HttpResponse answer;
    const std::string fingerprint = fingerprintOf(encoder.Name, request.body);
    switch (store != nullptr ? store->Begin(caller.name, key, fingerprint, answer)
                             : IdempotencyStore::Claim::Failed) {
    case IdempotencyStore::Claim::Replay:
        return answer;
    case IdempotencyStore::Claim::Mismatch:
        return problemResponse(422, "该Idempotency-Key已用于另一个请求", {{"code", "idempotency"}});
    case IdempotencyStore::Claim::Running: {
        HttpResponse running =
            problemResponse(409, "相同Idempotency-Key的请求仍在处理中", {{"code", "idempotency"}});
        running.headers.emplace_back("Retry-After", "1");
        return running;
    }
    case IdempotencyStore::Claim::Failed: {
        // Nothing was done: a card made now could not be recognised at its retry.
        HttpResponse failed =
            problemResponse(503, "Idempotency-Key无法保存", {{"code", "journal"}});
        failed.headers.emplace_back("Retry-After", JournalRetrySeconds);
        return failed;
    }
    case IdempotencyStore::Claim::Fresh:
        break;
    }
    try {
        answer = Issue(encoder, request.body, caller);
    } catch (...) {
        store->Forget(caller.name, key); // the listener answers 500; the retry is carried out
        throw;
    }
    if (answer.status == 503) {
        store->Forget(caller.name, key);
    } else if (!store->Finish(caller.name, key, answer)) {
        WriteLog("Idempotency-Key的应答无法保存：" + key);
    }
    return answer;
}

HttpResponse CardApi::Issue(const EncoderDirectory::Encoder& encoder, const std::string& body,
                            const HttpCaller& caller) {
    const json request = json::parse(body, nullptr, false);
    if (request.is_discarded() || !request.is_object()) {
        return problemResponse(400, "请求内容不是JSON对象", {{"code", "request"}});
    }
    // An unknown member is refused rather than ignored: "Copy" or "checkout" misspelt would
    // otherwise make a new key that locks out the guest's other cards, or a card of another stay.
    static const char* const Members[] = {"building", "floor", "room",  "checkIn",
                                          "checkOut", "copy",  "guest", "registerId"};
    for (const auto& [key, value] : request.items()) {
        if (std::find(std::begin(Members), std::end(Members), key) == std::end(Members)) {
            return badField(key, "未知的字段：" + key);
        }
    }
    TIssueCardValues values;
    const auto text = [&](const char* name, bool required, std::string& out) {
        const auto found = request.find(name);
        if (found == request.end()) {
            return !required;
        }
        if (!found->is_string()) {
            return false;
        }
        out = found->get<std::string>();
        return true;
    };
    for (const auto& [name, required, out] :
         {std::tuple<const char*, bool, std::string*>{"building", true, &values.BuildingCode},
          {"floor", true, &values.FloorCode},
          {"room", true, &values.RoomCode},
          {"guest", false, &values.GuestName},
          {"registerId", false, &values.RegisterId}}) {
        if (!text(name, required, *out)) {
            return badField(name, std::string("字段") + name +
                                      (required ? "缺失或不是文本" : "不是文本"));
        }
    }
    if (values.RoomCode.empty()) {
        return badField("room", "房号不能为空");
    }
    for (const auto& [name, out] :
         {std::pair<const char*, TDateTime*>{"checkIn", &values.CheckInTime},
          {"checkOut", &values.CheckOutTime}}) {
        std::string time;
        if (!text(name, true, time) || !ApiTime::ParseLocal(time, *out)) {
            return badField(name, std::string("字段") + name +
                                      "不是有效的日期时间（YYYY-MM-DDTHH:MM:SS）");
        }
    }
    // The card would hold a length counted from the start whichever way round the two are: a
    // stay that ends before it begins is refused, not written.
    if (values.CheckOutTime <= values.CheckInTime) {
        return badField("checkOut", "字段checkOut必须晚于checkIn");
    }
    if (const auto copy = request.find("copy"); copy != request.end()) {
        if (!copy->is_boolean()) {
            return badField("copy", "字段copy不是true或false");
        }
        values.IsCopy = copy->get<bool>();
    }

    if (!KeyJournalReady()) {
        return journalDown();
    }
    const std::string room = values.BuildingCode + values.FloorCode + values.RoomCode;
    WriteLog("HTTP发卡：" + caller.name + "，发卡器" + encoder.Name + "，房间" + room);
    TDoorlockMessageHandler handler;
    handler.JournalEntry.Operation = values.IsCopy ? "duplicate" : "issue";
    handler.JournalEntry.Room = room;
    int64_t cardNo = 0;
    const bool ok = reachStation(encoder) && handler.IssueCard(values, cardNo, encoder.Doorlock);
    if (!ok) {
        const Failure failure = judge(encoder, "发卡失败:", true, true);
        WriteLog("房间(" + values.RoomCode + ")发卡失败");
        journal(handler.JournalEntry, encoder, caller, failure.Outcome, failure.Code,
                failure.Detail);
        return failureResponse(failure);
    }
    WriteLog("房间(" + values.RoomCode + ")发卡成功");
    journal(handler.JournalEntry, encoder, caller, "ok", "0", "发卡成功");
    return jsonResponse(201, {{"encoder", encoder.Name},
                              {"cardNo", std::to_string(cardNo)},
                              {"checkIn", ApiTime::Local(handler.JournalEntry.CheckIn)},
                              {"checkOut", ApiTime::Local(handler.JournalEntry.CheckOut)}});
}

HttpResponse CardApi::Read(const EncoderDirectory::Encoder& encoder, const HttpCaller& caller) {
    if (!KeyJournalReady()) {
        return journalDown();
    }
    WriteLog("HTTP读卡：" + caller.name + "，发卡器" + encoder.Name);
    KeyJournalEntry entry;
    entry.Operation = "read";
    TGuestCardContent card;
    if (!reachStation(encoder) || encoder.Doorlock == nullptr ||
        !encoder.Doorlock->ReadGuestCard(card)) {
        const Failure failure = judge(encoder, "读卡失败:", false, false);
        WriteLog("读卡失败");
        journal(entry, encoder, caller, failure.Outcome, failure.Code, failure.Detail);
        return failureResponse(failure);
    }
    JournalCardContent(card, entry);
    WriteLog("读卡成功，卡号为：" + std::to_string(card.CardNo));
    journal(entry, encoder, caller, "ok", "0", "读卡成功");
    return jsonResponse(200, {{"encoder", encoder.Name},
                              {"cardNo", std::to_string(card.CardNo)},
                              {"lockId", card.LockCode},
                              {"start", cardStart(card.StartDate)},
                              {"length", card.TimeLength},
                              {"unit", unitName(card.TimeUnit)}});
}

HttpResponse CardApi::Erase(const EncoderDirectory::Encoder& encoder, const HttpCaller& caller) {
    if (!KeyJournalReady()) {
        return journalDown();
    }
    WriteLog("HTTP注销卡：" + caller.name + "，发卡器" + encoder.Name);
    KeyJournalEntry entry;
    entry.Operation = "erase";
    const bool reached = reachStation(encoder);
    if (reached) {
        JournalCardBeforeErase(encoder.Doorlock, entry);
    }
    if (!reached || encoder.Doorlock == nullptr || !encoder.Doorlock->EraseCard()) {
        const Failure failure = judge(encoder, "注销卡失败:", true, false);
        WriteLog("注销卡失败");
        journal(entry, encoder, caller, failure.Outcome, failure.Code, failure.Detail);
        return failureResponse(failure);
    }
    WriteLog("注销卡成功");
    journal(entry, encoder, caller, "ok", "0", "注销卡成功");
    HttpResponse response;
    response.status = 204;
    return response;
}
