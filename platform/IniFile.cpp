/*
 * Reads and edits an INI file by loading it whole and splitting it into lines that keep their
 * exact bytes and line ends. Each line is classed as a section header, a key or something else.
 * findKey finds a key in the first section of that name and reports where that section's keys end,
 * which writeString uses to place a new key. Every call parses the file afresh, and a write
 * changes or inserts one line before writing all the bytes back.
 */
#include "platform/IniFile.h"
#include "platform/Text.h"

#include "platform/DateTime.h"
#include "platform/FileSystem.h"
#include "platform/Gbk.h"

#include <cctype>
#include <charconv>
#include <vector>

namespace {

// The longest value, in GBK bytes, that readString returns; a longer value is cut.
constexpr size_t MaxValueBytes = 2047;

// One line of the file: its raw bytes (GBK, line end included) and what it means.
struct Line {
    enum class Kind { Other, Section, Key };
    std::string raw;
    Kind kind = Kind::Other;
    std::string name;  // section or key name, UTF-8, trimmed
    std::string value; // key value, GBK bytes, trimmed
};

std::string trimBlanks(std::string_view text) {
    size_t begin = 0;
    size_t end = text.size();
    while (begin < end && (text[begin] == ' ' || text[begin] == '\t')) {
        ++begin;
    }
    while (end > begin && (text[end - 1] == ' ' || text[end - 1] == '\t' || text[end - 1] == '\r' ||
                           text[end - 1] == '\n')) {
        --end;
    }
    return std::string(text.substr(begin, end - begin));
}

std::vector<Line> parse(const std::string& content) {
    std::vector<Line> lines;
    size_t pos = 0;
    while (pos < content.size()) {
        size_t end = content.find('\n', pos);
        end = end == std::string::npos ? content.size() : end + 1;
        Line line;
        line.raw = content.substr(pos, end - pos);
        pos = end;
        // Names are compared in UTF-8: a GBK trail byte may look like "[" or "]".
        const std::string text = trimBlanks(gbkToUtf8(line.raw));
        // A line that starts with "[" but has no "]" stays Other, so it is neither a header nor a
        // key.
        if (!text.empty() && text.front() == '[') {
            const size_t close = text.find(']');
            if (close != std::string::npos) {
                line.kind = Line::Kind::Section;
                line.name = trimBlanks(text.substr(1, close - 1));
            }
        } else {
            // "=" is searched for in the raw bytes. At 0x3D it lies below GBK's trail-byte range,
            // so it is never the second half of a two-byte character.
            const size_t equals = line.raw.find('=');
            if (equals != std::string::npos && !text.empty() && text.front() != ';') {
                line.kind = Line::Kind::Key;
                line.name = trimBlanks(gbkToUtf8(line.raw.substr(0, equals)));
                // The value keeps its GBK bytes, trimmed of blanks and of the line end; it is
                // converted only when it is read.
                line.value = trimBlanks(line.raw.substr(equals + 1));
            }
        }
        lines.push_back(std::move(line));
    }
    return lines;
}

// Index of the key line, or -1.
long findKey(const std::vector<Line>& lines, const std::string& section, const std::string& key,
             long* sectionIndex, long* lastInSection) {
    // sectionIndex and lastInSection keep the caller's values when no section matches.
    bool inSection = false;
    bool found = false;
    for (size_t i = 0; i < lines.size(); ++i) {
        const Line& line = lines[i];
        if (line.kind == Line::Kind::Section) {
            if (found) {
                break; // only the first section of that name counts
            }
            inSection = equalsIgnoringCase(line.name, section);
            if (inSection) {
                found = true;
                *sectionIndex = static_cast<long>(i);
                *lastInSection = static_cast<long>(i);
            }
            continue;
        }
        if (!inSection) {
            continue;
        }
        // lastInSection moves only on key lines, so comments and blank lines after a section's
        // last key stay after a key added there.
        if (line.kind == Line::Kind::Key) {
            *lastInSection = static_cast<long>(i);
            if (equalsIgnoringCase(line.name, key)) {
                return static_cast<long>(i);
            }
        }
    }
    return -1;
}

bool parseInteger(std::string_view text, int32_t& out) {
    // Hex digits are read as unsigned and cast, so "0xFFFFFFFF" gives -1. "0x" alone is two
    // characters long, so it falls through to the decimal path, where it fails.
    if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
        uint32_t value = 0;
        const auto [ptr, ec] =
            std::from_chars(text.data() + 2, text.data() + text.size(), value, 16);
        if (ec != std::errc() || ptr != text.data() + text.size()) {
            return false;
        }
        out = static_cast<int32_t>(value);
        return true;
    }
    // from_chars accepts no leading "+", so the sign is dropped here; without the check that
    // follows, "+-5" would be read as -5.
    if (!text.empty() && text.front() == '+') {
        text.remove_prefix(1);
        if (!text.empty() && text.front() == '-') {
            return false;
        }
    }
    const auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), out, 10);
    // The whole text must be consumed: "12a" and "" fail, and so does a value outside the 32-bit
    // range.
    return ec == std::errc() && ptr == text.data() + text.size() && !text.empty();
}

// The first line that has a line end decides; an empty file, or a file of one unterminated line,
// gives CRLF.
std::string lineEndOf(const std::vector<Line>& lines) {
    for (const Line& line : lines) {
        if (line.raw.size() >= 2 && line.raw.compare(line.raw.size() - 2, 2, "\r\n") == 0) {
            return "\r\n";
        }
        if (!line.raw.empty() && line.raw.back() == '\n') {
            return "\n";
        }
    }
    return "\r\n";
}

} // namespace

IniFile::IniFile(std::string fileName) : m_fileName(std::move(fileName)) {}

std::string IniFile::readString(const std::string& section, const std::string& key,
                                const std::string& defaultValue) const {
    const auto content = readWholeFile(m_fileName);
    if (!content) {
        return defaultValue;
    }
    const std::vector<Line> lines = parse(*content);
    long sectionIndex = -1;
    long last = -1;
    const long index = findKey(lines, section, key, &sectionIndex, &last);
    if (index < 0) {
        return defaultValue;
    }
    std::string value = lines[static_cast<size_t>(index)].value;
    if (value.size() > MaxValueBytes) {
        // Cut on a character boundary of the GBK text.
        size_t cut = 0;
        while (cut < value.size()) {
            // A byte of 0x81 or more starts a two-byte character. For example, with 2046 ASCII
            // bytes followed by a two-byte character, 2046 + 2 exceeds 2047, so the cut falls at
            // 2046 and the whole character is dropped.
            const size_t width = static_cast<unsigned char>(value[cut]) >= 0x81 ? 2 : 1;
            if (cut + width > MaxValueBytes) {
                break;
            }
            cut += width;
        }
        value.resize(cut);
    }
    return gbkToUtf8(value);
}

int32_t IniFile::readInteger(const std::string& section, const std::string& key,
                             int32_t defaultValue) const {
    // With an empty default, a missing key and an empty value both fail to parse, and both give
    // defaultValue.
    const std::string text = readString(section, key, std::string());
    int32_t value = 0;
    return parseInteger(text, value) ? value : defaultValue;
}

bool IniFile::readBool(const std::string& section, const std::string& key,
                       bool defaultValue) const {
    // The default passes through as 1 or 0, so "yes" gives the default and "2" gives true.
    return readInteger(section, key, defaultValue ? 1 : 0) != 0;
}

bool IniFile::valueExists(const std::string& section, const std::string& key) const {
    const auto content = readWholeFile(m_fileName);
    if (!content) {
        return false;
    }
    long sectionIndex = -1;
    long last = -1;
    return findKey(parse(*content), section, key, &sectionIndex, &last) >= 0;
}

void IniFile::writeString(const std::string& section, const std::string& key,
                          const std::string& value) {
    const auto content = readWholeFile(m_fileName);
    // A missing file is treated as empty, so the first write creates it.
    std::vector<Line> lines = parse(content.value_or(std::string()));
    const std::string eol = lineEndOf(lines);
    const std::string gbkValue = utf8ToGbk(value);

    long sectionIndex = -1;
    long last = -1;
    const long index = findKey(lines, section, key, &sectionIndex, &last);
    if (index >= 0) {
        // Keep the key as it is spelled in the file and the line's own line end.
        Line& line = lines[static_cast<size_t>(index)];
        // The key text is the raw GBK before "=", trimmed, so indentation and the blanks around
        // "=" are dropped. A line that had no line end is given none.
        const std::string keyText = trimBlanks(line.raw.substr(0, line.raw.find('=')));
        const bool hadCrLf =
            line.raw.size() >= 2 && line.raw.compare(line.raw.size() - 2, 2, "\r\n") == 0;
        const bool hadLf = !line.raw.empty() && line.raw.back() == '\n';
        line.raw = keyText + "=" + gbkValue + (hadCrLf ? "\r\n" : hadLf ? "\n" : "");
    } else {
        Line added;
        added.raw = utf8ToGbk(key) + "=" + gbkValue + eol;
        if (sectionIndex >= 0) {
            Line& previous = lines[static_cast<size_t>(last)];
            // The section's last line may be the file's unterminated last line; a line end is
            // added so that the new key does not run onto it.
            if (previous.raw.empty() || previous.raw.back() != '\n') {
                previous.raw += eol;
            }
            // When the section has no keys yet, last is the header's index, so the new key goes
            // right under the header.
            lines.insert(lines.begin() + last + 1, std::move(added));
        } else {
            if (!lines.empty() && (lines.back().raw.empty() || lines.back().raw.back() != '\n')) {
                lines.back().raw += eol;
            }
            Line header;
            header.raw = '[';
            header.raw += utf8ToGbk(section);
            header.raw += ']';
            header.raw += eol;
            lines.push_back(std::move(header));
            lines.push_back(std::move(added));
        }
    }

    std::string output;
    for (const Line& line : lines) {
        output += line.raw;
    }
    // The whole file is rewritten from the lines, and untouched lines keep their bytes exactly.
    if (!writeWholeFile(m_fileName, output)) {
        throw IniWriteError("Unable to write to " + m_fileName);
    }
}

void IniFile::writeInteger(const std::string& section, const std::string& key, int32_t value) {
    writeString(section, key, std::to_string(value));
}

void IniFile::writeBool(const std::string& section, const std::string& key, bool value) {
    writeString(section, key, value ? "1" : "0");
}
