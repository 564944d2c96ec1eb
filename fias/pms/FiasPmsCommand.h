#pragma once
// Thread-safety: any thread (pure functions).

#include "FiasRecord.h"

#include <stdexcept>
#include <string>
#include <vector>

// One command of fias-pms, from its command line or a line of its script, as the record the PMS
// sends: key-new / key-dup ROOM (KR with KT N / D), key-delete ROOM (KD), key-read (KZ),
// raw TEXT (the text as it is).
class FiasPmsCommand {
public:
    class UsageError : public std::runtime_error {
    public:
        using std::runtime_error::runtime_error;
    };

    // The record to send; `raw` is set for "raw", whose text goes out unparsed.
    FiasRecord record;
    std::string rawText;
    bool raw = false;
    // The record id of the answer to wait for ("KA", "KZ"), empty for raw text.
    std::string answerId;

    // Throws UsageError naming what is wrong.
    static FiasPmsCommand parse(const std::vector<std::string>& words);
    // A script line split into words: blanks separate, double quotes group ("Doe Jane").
    static std::vector<std::string> split(const std::string& line);
    static std::string usage();
};
