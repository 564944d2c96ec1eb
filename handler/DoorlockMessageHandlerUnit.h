#pragma once
// Thread-safety: a handler belongs to the connection thread that created it; any number of
// handlers run at once. Doorlock and DoorlockRecordManager are serialised by their own locks
// (one lock per driver operation, one per record operation), not here: requests on different
// connections overlap everywhere else. KeepConnection is atomic.

#include "KeyJournal.h"
#include "ResponseWriter.h"
#include "platform/DateTime.h"

#include <atomic>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>

class TBaseDoorlock;
class XmlNode;
struct TGuestCardContent;

// Whether a connection stays open after a request. One value for the whole process: an
// IssueCard request with a keep-connection child sets it for every connection.
extern std::atomic<bool> KeepConnection;

// The text of a request's bytes: UTF-8 characters of one to three bytes. A lead byte of 0x80 or
// above takes two continuation bytes when its bit 0x20 is set, otherwise one; a continuation
// byte outside 0x80-0xBF, or bytes ending inside a character, make the whole request the empty
// text. Returned as UTF-8 (a lone surrogate becomes U+FFFD).
std::string DecodeRequest(std::string_view bytes);

// Handling of a request ended early (unparsable document, a missing IssueCard child, a bad
// date-time): nothing was sent and the connection must be closed even while KeepConnection
// is true.
class RequestAbandoned : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// One answer to the PMS.
class TResponse {
public:
    std::string RequestID; // never assigned
    std::string ResultCode;
    std::string ResultMessage;
    int64_t CardNo = 0;

    // One line, no declaration: <DoorResponse><RequestID>..</RequestID><ResultCode>..
    // </ResultCode><ResultMessage>..</ResultMessage><CardNo>..</CardNo></DoorResponse>
    std::string ToXml() const;
};

// The values of one card issue, already read and checked: from an IssueCard request, or from a
// FIAS key request.
struct TIssueCardValues {
    std::string RegisterId;
    std::string BuildingCode;
    std::string FloorCode;
    std::string RoomCode;
    std::string GuestName;
    TDateTime CheckInTime = 0;  // as requested; DelayMinutes is applied by IssueCard
    TDateTime CheckOutTime = 0; // as requested; DelayMinutes2 is applied by IssueCard
    bool IsCopy = false;
};

// What a card that was read tells its journal entry: the card number, the lock code and the
// start it holds, and the room where the journal's own issue entries know the card (a room the
// caller knew already is kept).
void JournalCardContent(const TGuestCardContent& card, KeyJournalEntry& entry);
// Before an erase, while the key journal is kept: the card on the encoder is read, so that the
// erase entry says which card it erased (a card that cannot be read is still erased). With the
// journal off nothing is read: the encoder sees the erase alone, as it always has.
void JournalCardBeforeErase(TBaseDoorlock* doorlock, KeyJournalEntry& entry);
// The end of the stay a card holds: the end asked for when it is after the start; otherwise
// the start plus the days the encoder is given for that pair (the whole days between them, plus
// one), which is what the card then opens for.
TDateTime CardStayEnd(TDateTime start, TDateTime end);

// Carries out one request. Keeps no state between calls; a new one is made for every request.
class TDoorlockMessageHandler {
public:
    // Logs and handles one request and writes the answer on AConnection (IssueCard, ReadCard
    // and EraseCard only). Throws RequestAbandoned when handling ends early; other exceptions
    // (out of memory) pass through too. A failed write is logged, never thrown.
    // With the key journal on, each card operation's entry is committed before its answer is
    // written; while the journal cannot be written, no card operation is carried out and the
    // operation's failure is answered.
    void HandleMessage(ResponseWriter& AConnection, const std::string& AText);

    // Who asked, for the key journal: the XML listener sets the client's address.
    std::string Caller;
    // The key journal's account of the last card operation: the operation, the room, the card
    // number and the times written (the caller adds the channel, who asked and the outcome).
    KeyJournalEntry JournalEntry;

    bool IssueCard(const XmlNode& ARoot, int64_t& CardNo);
    // The card issue itself, shared by every way a card is asked for: the delays, the start
    // (UseNativeDoorlockDb), the encoder, the room's stored start and the issue record
    // (SaveDoorlockRecord).
    bool IssueCard(const TIssueCardValues& AValues, int64_t& CardNo);
    // The same on a given encoder's driver (a FIAS hub's request for a station's encoder): the
    // times, the stored start and the record stay this server's.
    bool IssueCard(const TIssueCardValues& AValues, int64_t& CardNo, TBaseDoorlock* ADoorlock);
    bool ReadCard(int64_t& CardNo);
    bool EraseCard();
    void SendResponse(ResponseWriter& AConnection, const TResponse& AResponse);

private:
    // ReadCard for the journal: with it kept, the card's content goes into JournalEntry.
    bool readCard(int64_t& CardNo);
    // Reads and checks an IssueCard request's values; throws RequestAbandoned for a bad one.
    void readIssueCard(const XmlNode& ARoot, TIssueCardValues& values);
    // Commits the request's journal entry (unless the journal is down), then answers.
    void journalAndSend(ResponseWriter& AConnection, const TResponse& AResponse, bool AJournalDown);
};
