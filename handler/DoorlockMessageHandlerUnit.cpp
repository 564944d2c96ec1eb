/*
 * Serves one decoded PMS request. DecodeRequest turns the connection's bytes into UTF-8, and
 * HandleMessage parses the XML and dispatches on the root's type attribute to issue, read or erase
 * a card through the doorlock driver. For a known type, it records the outcome in the key journal
 * when the journal is writable and sends one NUL-terminated response. IssueCard shifts the
 * requested stay by the delay settings, takes the card's start from the record store, the clock or
 * the request, and logs the attempt to the record store. JournalEntry is filled across several
 * calls before journalAndSend records it.
 */
#include "DoorlockMessageHandlerUnit.h"
#include "platform/Text.h"

#include "BaseDoorlockUnit.h"
#include "DoorlockRecordManagerUnit.h"
#include "LogFileUnit.h"
#include "SysOptionUnit.h"
#include "platform/Xml.h"

#include <exception>

// Shared by all connections and read once a request cycle ends; an IssueCard request with a child
// at position 11 sets it, and otherwise it keeps its earlier value.
std::atomic<bool> KeepConnection{false};

void JournalCardContent(const TGuestCardContent& card, KeyJournalEntry& entry) {
    entry.CardNo = KeyJournalCardNo(card.CardNo);
    entry.LockCode = card.LockCode;
    // "yymmddhh" as the card holds it.
    const std::string& start = card.StartDate;
    DateTimeFields fields;
    TDateTime value = 0;
    // Only eight digits are decoded: "24031514" gives 2024-03-15 14:00. A month, day or hour that
    // tryEncodeDateTime rejects leaves CheckIn as it was.
    if (start.size() == 8 && start.find_first_not_of("0123456789") == std::string::npos) {
        fields.year = 2000 + std::stoi(start.substr(0, 2));
        fields.month = std::stoi(start.substr(2, 2));
        fields.day = std::stoi(start.substr(4, 2));
        fields.hour = std::stoi(start.substr(6, 2));
        if (tryEncodeDateTime(fields, value)) {
            entry.CheckIn = value;
        }
    }
    // The room is looked up in the journal only when an earlier step, such as IssueCard, has not
    // already set it.
    if (entry.Room.empty() && TheKeyJournal != nullptr) {
        entry.Room = TheKeyJournal->RoomOfCard(entry.CardNo, entry.LockCode);
    }
}

void JournalCardBeforeErase(TBaseDoorlock* doorlock, KeyJournalEntry& entry) {
    if (TheKeyJournal == nullptr || doorlock == nullptr) {
        return;
    }
    TGuestCardContent card;
    // A failed read leaves the entry as it was, and the erase still goes ahead.
    if (doorlock->ReadGuestCard(card)) {
        JournalCardContent(card, entry);
    }
}

TDateTime CardStayEnd(TDateTime start, TDateTime end) {
    if (end > start) {
        return end;
    }
    // When the end is not after the start, the stay is rebuilt from the start as daysBetween plus
    // one whole day. If daysBetween gives 0 for an end an hour before the start, the result is the
    // start plus one day.
    return start + static_cast<double>(daysBetween(start, end) + 1);
}

namespace {

// Child positions of an IssueCard request (position 0 is not read).
enum IssuePosition : std::size_t {
    PosRegisterId = 1,
    PosBuildingCode = 2,
    PosFloorCode = 3,
    PosRoomCode = 4,
    PosGuestName = 5,
    PosCheckInDate = 6,
    PosCheckInTime = 7,
    PosCheckOutDate = 8,
    PosCheckOutTime = 9,
    // PosIsCopy is the last required child, so readIssueCard needs more than ten children;
    // PosKeepConnection is optional.
    PosIsCopy = 10,
    PosKeepConnection = 11,
};

// Encodes one code point as UTF-8 in one to four bytes; 0x4E2D is below 0x10000 and gives the
// three bytes E4 B8 AD.
void appendCodeUnit(std::string& out, char32_t unit) {
    if (unit < 0x80) {
        out += static_cast<char>(unit);
    } else if (unit < 0x800) {
        out += static_cast<char>(0xC0 | (unit >> 6));
        out += static_cast<char>(0x80 | (unit & 0x3F));
    } else if (unit < 0x10000) {
        out += static_cast<char>(0xE0 | (unit >> 12));
        out += static_cast<char>(0x80 | ((unit >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (unit & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (unit >> 18));
        out += static_cast<char>(0x80 | ((unit >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((unit >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (unit & 0x3F));
    }
}

bool isContinuation(unsigned char c) {
    return (c & 0xC0) == 0x80;
}

bool isDigit(char c) {
    return c >= '0' && c <= '9';
}

// A decimal number with optional sign, fraction and exponent, blanks around it allowed.
bool tryParseNumber(std::string_view text, bool& isZero) {
    // isZero is written only on success, and it is true when every digit is '0'. So "-0.00e5"
    // parses as zero, while " 1e " fails because an exponent needs a digit.
    std::size_t i = 0;
    while (i < text.size() && text[i] == ' ') {
        ++i;
    }
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
        ++i;
    }
    bool anyDigit = false;
    bool nonZero = false;
    while (i < text.size() && isDigit(text[i])) {
        anyDigit = true;
        nonZero = nonZero || text[i] != '0';
        ++i;
    }
    if (i < text.size() && text[i] == '.') {
        ++i;
        while (i < text.size() && isDigit(text[i])) {
            anyDigit = true;
            nonZero = nonZero || text[i] != '0';
            ++i;
        }
    }
    // A sign or a point alone, such as "-.", is not a number.
    if (!anyDigit) {
        return false;
    }
    if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
        ++i;
        if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
            ++i;
        }
        if (i == text.size() || !isDigit(text[i])) {
            return false;
        }
        while (i < text.size() && isDigit(text[i])) {
            ++i;
        }
    }
    while (i < text.size() && text[i] == ' ') {
        ++i;
    }
    if (i != text.size()) {
        return false;
    }
    isZero = !nonZero;
    return true;
}

// True for a number other than zero and for "True" in any letter case; false for everything
// else, the empty text included.
bool toBoolean(std::string_view text) {
    // "2" and "0.5" give true, "0" and "0.0" give false, and "TRUE" gives true through the text
    // comparison.
    bool isZero = true;
    if (tryParseNumber(text, isZero)) {
        return !isZero;
    }
    return equalsIgnoringCase(text, "True");
}

TDateTime parseRequestDateTime(const std::string& date, const std::string& time) {
    TDateTime value = 0;
    // Throws RequestAbandoned before any card or record work, so the request gets no response.
    if (!tryParseDateTime(date + " " + time, value)) {
        throw RequestAbandoned("'" + date + " " + time + "' is not a valid date and time");
    }
    return value;
}

// Without loaded settings (a test, or a failure before start-up finished) every key has its
// default.
const TSysOption& options() {
    static const TSysOption defaults{std::string()};
    return SysOption != nullptr ? *SysOption : defaults;
}

} // namespace

std::string DecodeRequest(std::string_view bytes) {
    std::u32string units; // UTF-16 code units, widened
    units.reserve(bytes.size());
    // A lead byte at or above 0x80 takes two continuation bytes when its bit 0x20 is set, and one
    // otherwise. E4 B8 AD builds 0x4, then 0x138, then 0x4E2D.
    for (std::size_t i = 0; i < bytes.size();) {
        const auto lead = static_cast<unsigned char>(bytes[i++]);
        if (lead < 0x80) {
            units += lead;
            continue;
        }
        const std::size_t needed = (lead & 0x20) != 0 ? 2 : 1;
        // A truncated sequence or a byte that is not a continuation makes the whole result empty.
        if (bytes.size() - i < needed) {
            return {};
        }
        char32_t unit = needed == 2 ? (lead & 0x0F) : (lead & 0x1F);
        for (std::size_t k = 0; k < needed; ++k) {
            const auto c = static_cast<unsigned char>(bytes[i++]);
            if (!isContinuation(c)) {
                return {};
            }
            unit = (unit << 6) | (c & 0x3F);
        }
        units += unit;
    }

    // Back to UTF-8 for the rest of the server. A surrogate pair sent as two three-byte
    // characters is one character; a lone surrogate has no UTF-8 form.
    std::string text;
    text.reserve(bytes.size());
    for (std::size_t i = 0; i < units.size(); ++i) {
        const char32_t unit = units[i];
        // The units D83D DE00 combine to 0x10000 + (0x3D << 10) + 0x200 = 0x1F600, which is
        // written as four bytes.
        if (unit >= 0xD800 && unit <= 0xDBFF && i + 1 < units.size() && units[i + 1] >= 0xDC00 &&
            units[i + 1] <= 0xDFFF) {
            appendCodeUnit(text, 0x10000 + ((unit - 0xD800) << 10) + (units[i + 1] - 0xDC00));
            ++i;
        } else if (unit >= 0xD800 && unit <= 0xDFFF) {
            // A lone surrogate becomes U+FFFD, so no surrogate reaches the UTF-8 text.
            appendCodeUnit(text, 0xFFFD);
        } else {
            appendCodeUnit(text, unit);
        }
    }
    return text;
}

std::string TResponse::ToXml() const {
    // CardNo is printed with std::to_string, so a negative number carries a minus sign.
    return "<DoorResponse><RequestID>" + RequestID + "</RequestID><ResultCode>" + ResultCode +
           "</ResultCode><ResultMessage>" + ResultMessage + "</ResultMessage><CardNo>" +
           std::to_string(CardNo) + "</CardNo></DoorResponse>";
}

void TDoorlockMessageHandler::HandleMessage(ResponseWriter& AConnection, const std::string& AText) {
    WriteLog("收到消息: \r\n" + AText);

    XmlDocument document;
    TResponse response;
    int64_t cardNo = 0;

    // An unparsable document throws before any response, so the connection gets no answer for it.
    if (!document.parse(AText)) {
        throw RequestAbandoned("the request is not an XML document");
    }
    const XmlNode root = document.root();
    // A type other than the three handled below gets no response and no journal entry, only the
    // log lines.
    const std::string type = trim(root.attribute("type"));

    WriteLog("执行操作->");

    // The card operations wait for a writable journal: a card the journal does not hold must
    // not be made (or read or erased) behind the security staff's back.
    bool journalDown = false;
    // Checked inside each branch, after the request's own fields are read, so a malformed
    // IssueCard throws before the journal is asked. journalDown later keeps journalAndSend from
    // recording.
    const auto journalReady = [&] {
        journalDown = !KeyJournalReady();
        if (journalDown) {
            WriteLog("卡片日志无法写入，未操作");
        }
        return !journalDown;
    };

    if (type == "IssueCard") {
        TIssueCardValues values;
        readIssueCard(root, values);
        // IssueCard runs only when the journal is ready; otherwise cardNo stays 0, and the answer
        // is 500 with card number 0.
        const bool ok = journalReady() && IssueCard(values, cardNo);
        response.CardNo = cardNo;
        // readIssueCard has already required more than ten children, so position 4 exists.
        const std::string room = root.childValue(PosRoomCode);
        if (ok) {
            response.ResultCode = "200";
            response.ResultMessage = "发卡成功";
            WriteLog("房间(" + room + ")发卡成功");
        } else {
            response.ResultCode = "500";
            response.ResultMessage = "发卡失败";
            WriteLog("房间(" + room + ")发卡失败");
        }
        journalAndSend(AConnection, response, journalDown);
    } else if (type == "ReadCard") {
        JournalEntry.Operation = "read";
        if (journalReady() && readCard(cardNo)) {
            response.ResultCode = "200";
            response.ResultMessage = "读卡成功";
            response.CardNo = cardNo;
            WriteLog("读卡成功，卡号为：" + std::to_string(cardNo));
        } else {
            response.ResultCode = "500";
            response.ResultMessage = "读卡失败";
            WriteLog("读卡失败");
        }
        // After a failed read the response's card number is 0, and that number is journaled unless
        // the content read set one.
        if (JournalEntry.CardNo.empty()) {
            JournalEntry.CardNo = KeyJournalCardNo(response.CardNo);
        }
        journalAndSend(AConnection, response, journalDown);
    } else if (type == "EraseCard") {
        JournalEntry.Operation = "erase";
        bool erased = false;
        if (journalReady()) {
            // The card is read before it is erased, so the journal keeps what the card held.
            JournalCardBeforeErase(Doorlock, JournalEntry);
            erased = EraseCard();
        }
        if (erased) {
            response.ResultCode = "200";
            // The trailing blank is part of the message and is sent as it is.
            response.ResultMessage = "注销卡成功 ";
            WriteLog("注销卡成功");
        } else {
            response.ResultCode = "500";
            response.ResultMessage = "注销卡失败 ";
            WriteLog("注销卡失败");
        }
        journalAndSend(AConnection, response, journalDown);
    }

    // Logged for every type, including an unknown one, whose response was never sent.
    WriteLog("返回数据:" + response.ToXml());
    WriteLog("完成一次操作");
}

void TDoorlockMessageHandler::journalAndSend(ResponseWriter& AConnection,
                                             const TResponse& AResponse, bool AJournalDown) {
    // With the journal down nothing is recorded, but the response is still sent.
    if (!AJournalDown) {
        JournalEntry.Channel = "xml";
        JournalEntry.Who = Caller;
        JournalEntry.Encoder = "local";
        JournalEntry.Outcome = AResponse.ResultCode == "200" ? "ok" : "failed";
        JournalEntry.Code = AResponse.ResultCode;
        JournalEntry.Message = AResponse.ResultMessage;
        KeyJournalRecord(JournalEntry);
    }
    SendResponse(AConnection, AResponse);
}

// Reads and checks the request, then issues the card: the same work that HandleMessage does in two
// separate steps.
bool TDoorlockMessageHandler::IssueCard(const XmlNode& ARoot, int64_t& CardNo) {
    TIssueCardValues values;
    readIssueCard(ARoot, values);
    return IssueCard(values, CardNo);
}

void TDoorlockMessageHandler::readIssueCard(const XmlNode& ARoot, TIssueCardValues& values) {
    // Everything is read and checked before any card or record operation, so that a bad
    // request leaves no trace but the log lines already written.
    if (ARoot.childCount() <= PosIsCopy) {
        throw RequestAbandoned("the IssueCard request lacks a child");
    }
    values.RegisterId = ARoot.childValue(PosRegisterId);
    values.BuildingCode = ARoot.childValue(PosBuildingCode);
    values.FloorCode = ARoot.childValue(PosFloorCode);
    values.RoomCode = ARoot.childValue(PosRoomCode);
    values.GuestName = ARoot.childValue(PosGuestName);
    values.CheckInTime =
        parseRequestDateTime(ARoot.childValue(PosCheckInDate), ARoot.childValue(PosCheckInTime));
    values.CheckOutTime =
        parseRequestDateTime(ARoot.childValue(PosCheckOutDate), ARoot.childValue(PosCheckOutTime));
    values.IsCopy = toBoolean(ARoot.childValue(PosIsCopy));

    if (ARoot.childCount() > PosKeepConnection) {
        // Any value that toBoolean rejects, such as "no", clears the flag.
        KeepConnection = toBoolean(ARoot.childValue(PosKeepConnection));
    }
}

bool TDoorlockMessageHandler::IssueCard(const TIssueCardValues& AValues, int64_t& CardNo) {
    return IssueCard(AValues, CardNo, Doorlock);
}

bool TDoorlockMessageHandler::IssueCard(const TIssueCardValues& AValues, int64_t& CardNo,
                                        TBaseDoorlock* ADoorlock) {
    const TSysOption& option = options();
    // Check-in moves earlier by DelayMinutes and check-out later by DelayMinutes2: with 30 and 60,
    // a stay from 14:00 to 12:00 the next day becomes 13:30 to 13:00. Widening to int64_t before
    // negating keeps INT32_MIN from overflowing.
    const TDateTime CheckInTime = incMinute(AValues.CheckInTime, -int64_t{option.DelayMinutes});
    const TDateTime CheckOutTime = incMinute(AValues.CheckOutTime, option.DelayMinutes2);
    const bool IsCopy = AValues.IsCopy;
    const std::string& RegisterId = AValues.RegisterId;
    const std::string& GuestName = AValues.GuestName;
    const std::string RoomNo = AValues.BuildingCode + AValues.FloorCode + AValues.RoomCode;

    TDateTime start = 0;
    // A duplicate on the native store starts at the room's last recorded check-in, or at now minus
    // DelayMinutes, which is then stored as the room's, when none is stored. A new card on the
    // native store starts at now minus DelayMinutes; without the store it starts at the requested
    // check-in.
    if (option.UseNativeDoorlockDb && IsCopy) {
        if (DoorlockRecordManager != nullptr) {
            start = DoorlockRecordManager->GetLastCheckInTime(RoomNo);
        }
        // Zero means the store holds no check-in for the room, or there is no store.
        if (start == 0) {
            start = incMinute(now(), -int64_t{option.DelayMinutes});
            if (DoorlockRecordManager != nullptr) {
                DoorlockRecordManager->InsertRoom(RoomNo, start);
            }
        }
    } else if (option.UseNativeDoorlockDb) {
        start = incMinute(now(), -int64_t{option.DelayMinutes});
    } else {
        start = CheckInTime;
    }

    JournalEntry.Operation = IsCopy ? "duplicate" : "issue";
    JournalEntry.Room = RoomNo;
    JournalEntry.CheckIn = start;
    // The stay the card holds, not the one asked for: a reversed pair still gets a length.
    JournalEntry.CheckOut = CardStayEnd(start, CheckOutTime);
    JournalEntry.LockCode = AValues.RoomCode; // the driver writes the room code as the lock code

    bool outcome = false;
    if (ADoorlock != nullptr) {
        // The start goes in both start slots and the shifted check-out in both end slots. Only the
        // driver sets CardNo, so it keeps the caller's value when there is no driver.
        outcome = ADoorlock->WriteCard(RegisterId, AValues.BuildingCode, AValues.FloorCode,
                                       AValues.RoomCode, GuestName, start, start, CheckOutTime,
                                       CheckOutTime, IsCopy, CardNo);
    }

    if (DoorlockRecordManager != nullptr) {
        // Only a new card that was written on the native store moves the room's last check-in, so
        // later duplicates start from it.
        if (outcome && option.UseNativeDoorlockDb && !IsCopy) {
            DoorlockRecordManager->UpdateLastCheckInTime(RoomNo, start);
        }
        // Every attempt is recorded, whether the card was written or not.
        if (option.SaveDoorlockRecord) {
            // Records the card number as text, the card's start, the shifted requested times and
            // the current time.
            DoorlockRecordManager->InsertIssueCardRecord(RegisterId, std::to_string(CardNo), RoomNo,
                                                         1, start, CheckInTime, CheckOutTime,
                                                         IsCopy, GuestName, now());
        }
    }
    JournalEntry.CardNo = KeyJournalCardNo(CardNo);
    return outcome;
}

bool TDoorlockMessageHandler::ReadCard(int64_t& CardNo) {
    return Doorlock != nullptr && Doorlock->ReadCard(CardNo);
}

bool TDoorlockMessageHandler::readCard(int64_t& CardNo) {
    // Without a journal or a driver the plain read is used; with both, a failed content read fails
    // the whole read.
    if (TheKeyJournal == nullptr || Doorlock == nullptr) {
        return ReadCard(CardNo);
    }
    // With the journal kept, the same read gives the card's lock code and start as well.
    TGuestCardContent card;
    if (!Doorlock->ReadGuestCard(card)) {
        return false;
    }
    CardNo = card.CardNo;
    JournalCardContent(card, JournalEntry);
    return true;
}

bool TDoorlockMessageHandler::EraseCard() {
    // Without a driver the erase fails, and HandleMessage answers 500.
    return Doorlock != nullptr && Doorlock->EraseCard();
}

void TDoorlockMessageHandler::SendResponse(ResponseWriter& AConnection,
                                           const TResponse& AResponse) {
    std::string bytes = AResponse.ToXml();
    // The NUL ends the answer on the wire, just as it ends each request.
    bytes += '\0';
    // A write error derived from std::exception is only logged, so the journal entry already
    // recorded stands and HandleMessage goes on to its final log lines.
    try {
        AConnection.Write(bytes);
    } catch (const std::exception& error) {
        WriteLog(error.what());
    }
}
