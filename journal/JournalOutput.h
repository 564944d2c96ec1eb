#pragma once
// Thread-safety: any thread (pure functions).

#include "KeyJournalReader.h"

#include <string>
#include <vector>

// The journal's entries as text: an aligned table for the terminal, or CSV for a spreadsheet.
class JournalOutput {
public:
    // One line per entry under a header, each column as wide as its widest value (a Chinese
    // character counts two columns, as a terminal shows it).
    static std::string Table(const std::vector<JournalRow>& rows);
    // RFC 4180: a header, CRLF line ends, a field with a comma, quote or line break quoted and
    // its quotes doubled. UTF-8 with a byte-order mark, so that a spreadsheet opens the Chinese
    // texts right. A field that a spreadsheet would take for a formula (=, +, -, @ first, unless
    // it is a number) gets a leading apostrophe: the PMS chooses room numbers and workstation
    // names, and a journal must not run what it quotes.
    static std::string Csv(const std::vector<JournalRow>& rows);
    // The same a piece at a time, for an export written as it is read: the byte-order mark and
    // the header, then one line per entry.
    static std::string CsvHeader();
    static std::string CsvLine(const JournalRow& row);
};
