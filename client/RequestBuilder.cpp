/*
 * Builds the XML request documents the client sends. Each document is the fixed declaration
 * followed by a DoorRequest root with a type attribute; IssueCard adds its children in the fixed
 * order the server reads by position, and every element value passes through escapeXml.
 */
#include "client/RequestBuilder.h"

namespace {

constexpr std::string_view Declaration = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>";

// Writes <name>escaped value</name>. An empty value gives an open and close pair rather than a
// self-closing tag. The name itself is not escaped.
void appendElement(std::string& out, std::string_view name, std::string_view value) {
    out += '<';
    out += name;
    out += '>';
    out += escapeXml(value);
    out += "</";
    out += name;
    out += '>';
}

// The date and the time of a stay's "date time" text; the time is empty when there is none.
std::pair<std::string_view, std::string_view> splitDateTime(std::string_view text) {
    // Splits at the first blank only. "A B C" gives "A" and "B C". Text without a blank is all
    // date with an empty time, and empty text gives two empty parts.
    std::size_t blank = text.find(' ');
    if (blank == std::string_view::npos) {
        return {text, {}};
    }
    return {text.substr(0, blank), text.substr(blank + 1)};
}

std::string simpleRequest(std::string_view type) {
    // The type is inserted unescaped; only the fixed literals below pass through here.
    return std::string(Declaration) + "<DoorRequest type=\"" + std::string(type) + "\"/>";
}

} // namespace

std::string escapeXml(std::string_view text) {
    std::string out;
    // Escaping only lengthens the text, so the input size is a lower bound.
    out.reserve(text.size());
    for (char c : text) {
        switch (c) {
        case '&':
            out += "&amp;";
            break;
        case '<':
            out += "&lt;";
            break;
        case '>':
            out += "&gt;";
            break;
        case '"':
            out += "&quot;";
            break;
        case '\'':
            out += "&apos;";
            break;
        default:
            // Bytes below 0x20 become decimal references, for example a line feed becomes "&#10;".
            // Bytes of 0x80 and above, such as UTF-8 sequences, compare as unsigned and pass
            // unchanged.
            if (static_cast<unsigned char>(c) < 0x20) {
                // Also keeps CR and tab as they are: the parser would normalise them as written.
                out += "&#" + std::to_string(static_cast<unsigned char>(c)) + ";";
            } else {
                out += c;
            }
        }
    }
    return out;
}

std::string buildIssueCardRequest(const IssueCardFields& fields) {
    auto [checkInDate, checkInTime] = splitDateTime(fields.checkIn);
    auto [checkOutDate, checkOutTime] = splitDateTime(fields.checkOut);

    std::string out(Declaration);
    out += "<DoorRequest type=\"IssueCard\">";
    // Always empty, but it must be present because the server reads the children by position.
    appendElement(out, "RequestID", "");
    appendElement(out, "RegisterId", fields.registerId);
    appendElement(out, "BuildingCode", fields.buildingCode);
    appendElement(out, "FloorCode", fields.floorCode);
    appendElement(out, "RoomCode", fields.roomCode);
    appendElement(out, "GuestName", fields.guestName);
    appendElement(out, "CheckInDate", checkInDate);
    appendElement(out, "CheckInTime", checkInTime);
    appendElement(out, "CheckOutDate", checkOutDate);
    appendElement(out, "CheckOutTime", checkOutTime);
    // IsCopy is always written, while KeepConnection is written only when it has a value.
    appendElement(out, "IsCopy", fields.isCopy ? "true" : "false");
    if (fields.keepConnection) {
        appendElement(out, "KeepConnection", *fields.keepConnection ? "true" : "false");
    }
    out += "</DoorRequest>";
    return out;
}

std::string buildReadCardRequest() {
    return simpleRequest("ReadCard");
}

std::string buildEraseCardRequest() {
    return simpleRequest("EraseCard");
}
