/*
 * Turns journal rows into text through one fixed list of thirteen columns. fieldsOf gives each
 * row's fields in Header's order, Table pads every cell by its display width, and the CSV
 * functions escape each field. Csv is CsvHeader followed by one CsvLine per row, so the whole
 * export and the one written piece by piece give the same bytes.
 */
#include "JournalOutput.h"

#include <algorithm>
#include <array>
#include <cstddef>

namespace {

constexpr std::size_t Columns = 13;

const std::array<const char*, Columns> Header = {
    "Time",    "Channel",  "Who",     "Encoder", "Operation", "Room",    "CardNo",
    "CheckIn", "CheckOut", "Outcome", "Code",    "Message",   "LockCode"};

// Must list the fields in Header's order; a field out of place lands under the wrong heading in
// both formats.
std::array<const std::string*, Columns> fieldsOf(const JournalRow& row) {
    return {&row.Time, &row.Channel, &row.Who,     &row.Encoder,  &row.Operation,
            &row.Room, &row.CardNo,  &row.CheckIn, &row.CheckOut, &row.Outcome,
            &row.Code, &row.Message, &row.LockCode};
}

// Terminal columns of UTF-8 text: East Asian wide characters take two.
std::size_t displayWidth(const std::string& text) {
    std::size_t width = 0;
    for (std::size_t i = 0; i < text.size();) {
        const auto lead = static_cast<unsigned char>(text[i]);
        char32_t point = lead;
        std::size_t length = 1;
        // The lead byte gives the sequence length and the top bits, and each continuation byte
        // adds six more: 中 is E4 B8 AD, giving 0x4, then 0x138, then 0x4E2D, which lies in the
        // 0x2E80 to 0xA4CF range and counts two.
        if (lead >= 0xF0) {
            point = lead & 0x07;
            length = 4;
        } else if (lead >= 0xE0) {
            point = lead & 0x0F;
            length = 3;
        } else if (lead >= 0xC0) {
            point = lead & 0x1F;
            length = 2;
        }
        for (std::size_t k = 1; k < length && i + k < text.size(); ++k) {
            point = (point << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3F);
        }
        i += length;
        const bool wide =
            (point >= 0x1100 && point <= 0x115F) || (point >= 0x2E80 && point <= 0xA4CF) ||
            (point >= 0xAC00 && point <= 0xD7A3) || (point >= 0xF900 && point <= 0xFAFF) ||
            (point >= 0xFE30 && point <= 0xFE4F) || (point >= 0xFF00 && point <= 0xFF60) ||
            (point >= 0xFFE0 && point <= 0xFFE6) || point >= 0x20000;
        width += wide ? 2 : 1;
    }
    return width;
}

bool isNumber(const std::string& text) {
    // Callers pass only nonempty text, since text[0] is read unchecked. A sign alone is not a
    // number; "-12" and "+3" are, while "-1.5" is not and so gets the apostrophe.
    std::size_t i = text[0] == '-' || text[0] == '+' ? 1 : 0;
    if (i == text.size()) {
        return false;
    }
    for (; i < text.size(); ++i) {
        if (text[i] < '0' || text[i] > '9') {
            return false;
        }
    }
    return true;
}

std::string csvField(const std::string& value) {
    std::string text = value;
    if (!text.empty() &&
        (text[0] == '=' || text[0] == '+' || text[0] == '-' || text[0] == '@' || text[0] == '\t' ||
         text[0] == '\r') &&
        !isNumber(text)) {
        text.insert(0, 1, '\'');
    }
    // Checked after the apostrophe is added, so quoting wraps it too; the value a,"b becomes
    // "a,""b".
    if (text.find_first_of(",\"\r\n") == std::string::npos) {
        return text;
    }
    std::string quoted = "\"";
    for (const char c : text) {
        quoted += c;
        if (c == '"') {
            quoted += '"';
        }
    }
    return quoted + "\"";
}

// A line break inside a value would break the table's rows apart.
std::string oneLine(const std::string& value) {
    std::string text = value;
    std::replace(text.begin(), text.end(), '\n', ' ');
    std::replace(text.begin(), text.end(), '\r', ' ');
    return text;
}

} // namespace

std::string JournalOutput::Table(const std::vector<JournalRow>& rows) {
    // Widths are measured on the same oneLine text that is printed, header included, so every
    // column lines up.
    std::array<std::size_t, Columns> widths{};
    for (std::size_t c = 0; c < Columns; ++c) {
        widths[c] = displayWidth(Header[c]);
    }
    for (const JournalRow& row : rows) {
        const auto fields = fieldsOf(row);
        for (std::size_t c = 0; c < Columns; ++c) {
            widths[c] = std::max(widths[c], displayWidth(oneLine(*fields[c])));
        }
    }
    std::string out;
    const auto addLine = [&](const std::array<std::string, Columns>& cells) {
        std::string line;
        for (std::size_t c = 0; c < Columns; ++c) {
            line += cells[c];
            if (c + 1 < Columns) {
                // Pads to the column width plus a gap of two; widths[c] is never below the cell's
                // width, so the subtraction cannot wrap. The header Room (4) in a column of width
                // 6 gets 4 spaces.
                line.append(widths[c] - displayWidth(cells[c]) + 2, ' ');
            }
        }
        // Cuts the padding left by empty cells at the end of the line.
        while (!line.empty() && line.back() == ' ') {
            line.pop_back();
        }
        out += line + "\n";
    };
    std::array<std::string, Columns> cells;
    for (std::size_t c = 0; c < Columns; ++c) {
        cells[c] = Header[c];
    }
    addLine(cells);
    for (const JournalRow& row : rows) {
        const auto fields = fieldsOf(row);
        for (std::size_t c = 0; c < Columns; ++c) {
            cells[c] = oneLine(*fields[c]);
        }
        addLine(cells);
    }
    return out;
}

std::string JournalOutput::Csv(const std::vector<JournalRow>& rows) {
    std::string out = CsvHeader();
    for (const JournalRow& row : rows) {
        out += CsvLine(row);
    }
    return out;
}

std::string JournalOutput::CsvHeader() {
    // Only the header carries the mark, so lines from CsvLine appended after it make one file.
    std::string out = "\xEF\xBB\xBF";
    for (std::size_t c = 0; c < Columns; ++c) {
        if (c > 0) {
            out += ',';
        }
        out += Header[c];
    }
    return out + "\r\n";
}

std::string JournalOutput::CsvLine(const JournalRow& row) {
    std::string out;
    const auto fields = fieldsOf(row);
    for (std::size_t c = 0; c < Columns; ++c) {
        if (c > 0) {
            out += ',';
        }
        out += csvField(*fields[c]);
    }
    return out + "\r\n";
}
