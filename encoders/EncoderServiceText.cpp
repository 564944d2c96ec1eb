/*
 * Reads and writes the protocol's message text: a first line with the message's kind, then one
 * NAME=VALUE line per field in the order added. Names are letters only and values are escaped, so
 * no value can carry a line break or a NUL into the framing. The typed getters look a field up by
 * name and report a missing or malformed field through error. formatDateTime and dateTime together
 * carry a double without loss.
 */
#include "EncoderServiceText.h"

#include <charconv>
#include <cmath>

namespace {

// A name is one or more letters A–Z or a–z; digits, underscores and spaces make it invalid.
bool isName(std::string_view name) {
    if (name.empty()) {
        return false;
    }
    for (const char c : name) {
        if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'))) {
            return false;
        }
    }
    return true;
}

// Backslash, line feed, carriage return and NUL become two-character escapes, so a value "a", line
// feed, "b" is sent on one line as a, backslash, n, b.
std::string escape(const std::string& value) {
    std::string out;
    out.reserve(value.size());
    for (const char c : value) {
        switch (c) {
        case '\\':
            out += "\\\\";
            break;
        case '\n':
            out += "\\n";
            break;
        case '\r':
            out += "\\r";
            break;
        case '\0':
            out += "\\0";
            break;
        default:
            out += c;
        }
    }
    return out;
}

// A lone trailing backslash or an unknown escape such as backslash-t fails the whole field rather
// than being kept as it is.
bool unescape(std::string_view value, std::string& out) {
    out.clear();
    for (std::size_t i = 0; i < value.size(); ++i) {
        if (value[i] != '\\') {
            out += value[i];
            continue;
        }
        if (++i == value.size()) {
            return false;
        }
        switch (value[i]) {
        case '\\':
            out += '\\';
            break;
        case 'n':
            out += '\n';
            break;
        case 'r':
            out += '\r';
            break;
        case '0':
            out += '\0';
            break;
        default:
            return false;
        }
    }
    return true;
}

} // namespace

// Duplicates are not checked here; find returns the first match, while parse refuses a message
// that names a field twice.
EncoderServiceText& EncoderServiceText::add(const std::string& name, const std::string& value) {
    Fields.emplace_back(name, value);
    return *this;
}

const std::string* EncoderServiceText::find(const std::string& name) const {
    for (const auto& [key, value] : Fields) {
        if (key == name) {
            return &value;
        }
    }
    return nullptr;
}

std::string EncoderServiceText::encode() const {
    std::string out = Kind;
    for (const auto& [name, value] : Fields) {
        out += '\n';
        out += name;
        out += '=';
        out += escape(value);
    }
    return out;
}

bool EncoderServiceText::parse(std::string_view text, EncoderServiceText& out, std::string& error) {
    EncoderServiceText message;
    std::size_t pos = 0;
    bool first = true;
    int lineNo = 0;
    // The loop uses <=, so a text ending in a line feed yields one last empty line, which fails as
    // not NAME=VALUE; an empty text fails as having no kind. For "Hello", line feed, "Version=1"
    // the lines are "Hello" and "Version=1", and then pos passes the end.
    while (pos <= text.size()) {
        std::size_t end = text.find('\n', pos);
        if (end == std::string_view::npos) {
            end = text.size();
        }
        const std::string_view line = text.substr(pos, end - pos);
        pos = end + 1;
        ++lineNo;
        if (first) {
            if (!isName(line)) {
                error = "the message does not begin with its kind";
                return false;
            }
            message.Kind = std::string(line);
            first = false;
            continue;
        }
        // The first '=' splits the line, so a value may itself hold '=': "Text=a=b" gives Text the
        // value "a=b".
        const std::size_t equals = line.find('=');
        if (equals == std::string_view::npos || !isName(line.substr(0, equals))) {
            error = "line " + std::to_string(lineNo) + " is not NAME=VALUE";
            return false;
        }
        const std::string name(line.substr(0, equals));
        if (message.find(name) != nullptr) {
            error = "field " + name + " appears twice";
            return false;
        }
        std::string value;
        if (!unescape(line.substr(equals + 1), value)) {
            error = "field " + name + " holds a bad escape";
            return false;
        }
        message.Fields.emplace_back(name, std::move(value));
    }
    out = std::move(message);
    return true;
}

bool EncoderServiceText::integer(const std::string& name, int64_t& out, std::string& error) const {
    const std::string* value = find(name);
    if (value == nullptr) {
        error = "field " + name + " is missing";
        return false;
    }
    const char* begin = value->data();
    const char* end = begin + value->size();
    const auto [ptr, ec] = std::from_chars(begin, end, out);
    // from_chars alone would accept a prefix, so ptr must reach the end: "12x" fails, as do " 12"
    // and a leading '+'.
    if (value->empty() || ec != std::errc() || ptr != end) {
        error = "field " + name + " is not an integer";
        return false;
    }
    return true;
}

bool EncoderServiceText::dateTime(const std::string& name, double& out, std::string& error) const {
    const std::string* value = find(name);
    if (value == nullptr) {
        error = "field " + name + " is missing";
        return false;
    }
    const char* begin = value->data();
    const char* end = begin + value->size();
    const auto [ptr, ec] = std::from_chars(begin, end, out, std::chars_format::general);
    // The general format accepts fixed or scientific notation; isfinite rejects "inf" and "nan",
    // which from_chars would otherwise parse.
    if (value->empty() || ec != std::errc() || ptr != end || !std::isfinite(out)) {
        error = "field " + name + " is not a date-time";
        return false;
    }
    return true;
}

bool EncoderServiceText::text(const std::string& name, std::string& out, std::string& error) const {
    const std::string* value = find(name);
    if (value == nullptr) {
        error = "field " + name + " is missing";
        return false;
    }
    out = *value;
    return true;
}

std::string EncoderServiceText::formatDateTime(double value) {
    char buffer[64];
    // to_chars without a format writes the shortest text that reads back to the same double, so
    // dateTime recovers the exact value; if the text did not fit, "0" is sent instead.
    const auto [ptr, ec] = std::to_chars(buffer, buffer + sizeof buffer, value);
    return ec == std::errc() ? std::string(buffer, ptr) : std::string("0");
}
