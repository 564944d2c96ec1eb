#pragma once
// Thread-safety: one thread at a time per object (the link's connection thread).

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

// Cuts the bytes of a FIAS connection into records: STX (0x02), the record text, ETX (0x03).
// One read may hold several records or part of one. What cannot be a record is reported and
// skipped, and the framer carries on with the next STX.
class FiasFramer {
public:
    static constexpr char Stx = 0x02;
    static constexpr char Etx = 0x03;
    // A record is at most this many bytes between STX and ETX.
    static constexpr std::size_t MaxRecordLength = 2000;

    struct Output {
        std::vector<std::string> records; // record texts, STX and ETX removed
        std::vector<std::string> errors;  // one text per skipped piece
    };

    // Feeds received bytes; records and errors found so far in them are appended to `out`.
    void feed(std::string_view bytes, Output& out);

    // STX + text + ETX.
    static std::string frame(std::string_view text);

private:
    enum class Mode { Outside, Inside, Overlong };
    Mode m_mode = Mode::Outside;
    std::string m_record;
    std::size_t m_skipped = 0; // bytes outside any record since the last report
};
