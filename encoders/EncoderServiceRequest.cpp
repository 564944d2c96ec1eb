/*
 * Encodes a hub's request as the protocol's text and decodes it on the station. The Operations
 * table gives each operation its message kind in both directions. Only Hello and WriteCard carry
 * fields; every other operation is the kind line alone. Decode checks each field's presence, type
 * and range, and ignores fields it does not ask for.
 */
#include "EncoderServiceRequest.h"

#include "EncoderServiceText.h"

#include <limits>

namespace {

struct OperationName {
    EncoderServiceRequest::Operation operation;
    const char* name;
};

// Each operation appears once, so encode finds exactly one name and decode at most one match; a
// kind must equal a name exactly, case included.
constexpr OperationName Operations[] = {
    {EncoderServiceRequest::Operation::Hello, "Hello"},
    {EncoderServiceRequest::Operation::WriteCard, "WriteCard"},
    {EncoderServiceRequest::Operation::ReadCard, "ReadCard"},
    {EncoderServiceRequest::Operation::ReadGuestCard, "ReadGuestCard"},
    {EncoderServiceRequest::Operation::EraseCard, "EraseCard"},
    {EncoderServiceRequest::Operation::OpenPort, "OpenPort"},
    {EncoderServiceRequest::Operation::ClosePort, "ClosePort"},
    {EncoderServiceRequest::Operation::Beep, "Beep"},
};

} // namespace

std::string EncoderServiceRequest::encode() const {
    EncoderServiceText message;
    for (const OperationName& entry : Operations) {
        if (entry.operation == operation) {
            message.Kind = entry.name;
        }
    }
    // For ReadCard, EraseCard and the test commands the message is only the kind line, for example
    // "ReadCard".
    if (operation == Operation::Hello) {
        message.add("Version", std::to_string(Version));
    } else if (operation == Operation::WriteCard) {
        message.add("RegisterId", RegisterId)
            .add("BuildingCode", BuildingCode)
            .add("FloorCode", FloorCode)
            .add("RoomCode", RoomCode)
            .add("GuestName", GuestName)
            .add("BeginDate", EncoderServiceText::formatDateTime(BeginDate))
            .add("BeginTime", EncoderServiceText::formatDateTime(BeginTime))
            .add("EndDate", EncoderServiceText::formatDateTime(EndDate))
            .add("EndTime", EncoderServiceText::formatDateTime(EndTime))
            .add("IsCopy", IsCopy ? "1" : "0");
    }
    return message.encode();
}

bool EncoderServiceRequest::decode(std::string_view text, EncoderServiceRequest& out,
                                   std::string& error) {
    EncoderServiceText message;
    if (!EncoderServiceText::parse(text, message, error)) {
        return false;
    }
    EncoderServiceRequest request;
    bool known = false;
    for (const OperationName& entry : Operations) {
        if (message.Kind == entry.name) {
            request.operation = entry.operation;
            known = true;
        }
    }
    if (!known) {
        error = "unknown operation " + message.Kind;
        return false;
    }
    // Hello's version must lie between 0 and the int range; a negative or too large value is
    // refused before the session compares it with its own version.
    if (request.operation == Operation::Hello) {
        int64_t version = 0;
        if (!message.integer("Version", version, error)) {
            return false;
        }
        if (version < 0 || version > std::numeric_limits<int>::max()) {
            error = "field Version is out of range";
            return false;
        }
        request.Version = static_cast<int>(version);
    } else if (request.operation == Operation::WriteCard) {
        int64_t isCopy = 0;
        if (!message.text("RegisterId", request.RegisterId, error) ||
            !message.text("BuildingCode", request.BuildingCode, error) ||
            !message.text("FloorCode", request.FloorCode, error) ||
            !message.text("RoomCode", request.RoomCode, error) ||
            !message.text("GuestName", request.GuestName, error) ||
            !message.dateTime("BeginDate", request.BeginDate, error) ||
            !message.dateTime("BeginTime", request.BeginTime, error) ||
            !message.dateTime("EndDate", request.EndDate, error) ||
            !message.dateTime("EndTime", request.EndTime, error) ||
            !message.integer("IsCopy", isCopy, error)) {
            return false;
        }
        // "2" passes the integer check but is refused here rather than being taken as a copy.
        if (isCopy != 0 && isCopy != 1) {
            error = "field IsCopy is neither 0 nor 1";
            return false;
        }
        request.IsCopy = isCopy == 1;
    }
    // As in the answer, out is assigned only after every field has been read.
    out = std::move(request);
    return true;
}

// Gives the log's name for each operation; a value outside the enumerators gives an empty text.
const char* EncoderServiceRequest::Describe(Operation operation) {
    switch (operation) {
    case Operation::Hello:
        return "连接";
    case Operation::WriteCard:
        return "写卡";
    case Operation::ReadCard:
        return "读卡";
    case Operation::ReadGuestCard:
        return "读卡内容";
    case Operation::EraseCard:
        return "销卡";
    case Operation::OpenPort:
        return "打开串口";
    case Operation::ClosePort:
        return "关闭串口";
    case Operation::Beep:
        return "Beep";
    }
    return "";
}
