/*
 * Splits a received byte stream into STX/ETX records with a three-mode state machine that is kept
 * across feed calls, so a record split over two reads is joined again. Stray bytes, abandoned
 * records and overlong records become error texts. frame wraps outgoing text the same way.
 */
#include "FiasFramer.h"

void FiasFramer::feed(std::string_view bytes, Output& out) {
    // Reports the bytes counted outside records as one error and resets the count. It runs before
    // a new record starts and at the end of each feed, so a run of stray bytes spread over reads
    // is reported once per read.
    const auto reportSkipped = [&] {
        if (m_skipped > 0) {
            out.errors.push_back(std::to_string(m_skipped) + " bytes outside a record skipped");
            m_skipped = 0;
        }
    };
    for (const char c : bytes) {
        switch (m_mode) {
        case Mode::Outside:
            if (c == Stx) {
                reportSkipped();
                m_mode = Mode::Inside;
                m_record.clear();
            } else {
                ++m_skipped;
            }
            break;
        case Mode::Inside:
            if (c == Etx) {
                out.records.push_back(m_record);
                m_record.clear();
                m_mode = Mode::Outside;
            } else if (c == Stx) {
                // The sender gave up on a record and began the next one.
                out.errors.push_back("record without ETX skipped: " + m_record.substr(0, 40));
                m_record.clear();
            } else if (m_record.size() == MaxRecordLength) {
                out.errors.push_back("no ETX within " + std::to_string(MaxRecordLength) +
                                     " bytes: record skipped");
                m_record.clear();
                m_mode = Mode::Overlong;
            } else {
                m_record += c;
            }
            break;
        // No error is added here: the single report made at the switch covers the whole overlong
        // record.
        case Mode::Overlong:
            // The rest of the overlong record goes up to its ETX, or up to a new STX.
            if (c == Etx) {
                m_mode = Mode::Outside;
            } else if (c == Stx) {
                m_mode = Mode::Inside;
                m_record.clear();
            }
            break;
        }
    }
    reportSkipped();
}

std::string FiasFramer::frame(std::string_view text) {
    std::string bytes;
    bytes.reserve(text.size() + 2);
    bytes += Stx;
    bytes += text;
    bytes += Etx;
    return bytes;
}
