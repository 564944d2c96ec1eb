/*
 * Holds one FIAS record as an id plus an ordered list of field id and data pairs. It looks fields
 * up by first match, writes them out as pipe-separated text with unsafe characters blanked, and
 * parses text back, rejecting malformed ids, unterminated fields and control characters.
 */
#include "FiasRecord.h"

namespace {

// Record ids allow only uppercase letters and digits.
bool isIdCharacter(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

// Field ids also use "#" and "$" (G#, K#, $1).
bool isFieldIdCharacter(char c) {
    return isIdCharacter(c) || c == '#' || c == '$' || (c >= 'a' && c <= 'z');
}

bool isControl(char c) {
    // Bytes below 0x20 and DEL; because of the unsigned cast, bytes of 0x80 and above, such as
    // those in UTF-8, are not control characters.
    return static_cast<unsigned char>(c) < 0x20 || c == 0x7F;
}

} // namespace

// A linear search that returns the first match, so a repeated field id yields its first data.
std::string FiasRecord::field(std::string_view fieldId) const {
    for (const auto& [id, data] : Fields) {
        if (id == fieldId) {
            return data;
        }
    }
    return {};
}

bool FiasRecord::hasField(std::string_view fieldId) const {
    for (const auto& entry : Fields) {
        if (entry.first == fieldId) {
            return true;
        }
    }
    return false;
}

FiasRecord& FiasRecord::add(std::string fieldId, std::string data) {
    Fields.emplace_back(std::move(fieldId), std::move(data));
    return *this;
}

// An Id of "KA" with the field AS=OK gives "KA|ASOK|"; a record with no fields gives "KA|".
std::string FiasRecord::toText() const {
    std::string text = Id + "|";
    for (const auto& [id, data] : Fields) {
        text += id;
        for (const char c : data) {
            text += (isControl(c) || c == '|') ? ' ' : c;
        }
        text += '|';
    }
    return text;
}

bool FiasRecord::parse(std::string_view text, FiasRecord& record, std::string& error) {
    // Reset first, so fields from an earlier use of the object are not kept.
    record = FiasRecord();
    // The shortest valid text is the id and its '|', such as "KR|", which gives a record with no
    // fields.
    if (text.size() < 3 || !isIdCharacter(text[0]) || !isIdCharacter(text[1]) || text[2] != '|') {
        error = "bad record id";
        return false;
    }
    for (const char c : text) {
        if (isControl(c)) {
            error = "control character in the record";
            return false;
        }
    }
    record.Id = std::string(text.substr(0, 2));
    std::size_t pos = 3;
    // "KR|RN101|G#5|" gives RN="101" and G#="5". A field with an id and empty data, such as "WS|",
    // is allowed.
    while (pos < text.size()) {
        const std::size_t end = text.find('|', pos);
        // Text after the last '|' that has no closing '|' of its own fails here.
        if (end == std::string_view::npos) {
            error = "field without a closing |";
            return false;
        }
        const std::string_view entry = text.substr(pos, end - pos);
        if (entry.size() < 2 || !isFieldIdCharacter(entry[0]) || !isFieldIdCharacter(entry[1])) {
            error = "bad field id";
            return false;
        }
        record.Fields.emplace_back(std::string(entry.substr(0, 2)), std::string(entry.substr(2)));
        pos = end + 1;
    }
    return true;
}
