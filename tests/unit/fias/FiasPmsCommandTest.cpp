/*
 * Checks how FiasPmsCommand turns command words into FIAS records. split cuts a command line into
 * words and keeps double-quoted text as one word. parse maps the verb and its options to a record
 * and the id of the answer to expect, or to raw text, and throws UsageError for anything it cannot
 * send. withoutClock drops DA and TI so that records compare the same whenever they were built.
 */
#include "FiasPmsCommand.h"
#include "platform/DateTime.h"

#include <gtest/gtest.h>

namespace {

// The record's text without DA and TI, which carry the clock.
std::string withoutClock(FiasRecord record) {
    // Removes every DA and TI field, not just the first; the record is a copy, so the caller's
    // keeps them.
    std::erase_if(record.Fields, [](const auto& f) { return f.first == "DA" || f.first == "TI"; });
    return record.toText();
}

} // namespace

TEST(FiasPmsCommand, buildsTheRecordsThePmsSends) {
    const auto line = FiasPmsCommand::split(
        "key-dup 101 --arrival 250301 --departure 250303 --time 11:00 --guest \"Doe Jane\" "
        "--reservation 5001");
    const FiasPmsCommand dup = FiasPmsCommand::parse(line);
    // Fields come out in a fixed order whatever the option order: --reservation was given last but
    // G# follows WS, and the defaults KC1 and WSFO1 fill in what was not given.
    EXPECT_EQ(withoutClock(dup.record),
              "KR|KC1|KTD|RN101|WSFO1|G#5001|GA250301|GD250303|DT11:00|GNDoe Jane|");
    EXPECT_EQ(dup.record.field("DA").size(), 6U);
    EXPECT_EQ(dup.answerId, "KA");

    const FiasPmsCommand erase =
        FiasPmsCommand::parse({"key-delete", "101", "--reservation", "5001"});
    EXPECT_EQ(withoutClock(erase.record), "KD|KC1|RN101|WSFO1|G#5001|");
    const FiasPmsCommand read = FiasPmsCommand::parse({"key-read", "--workstation", "FO2"});
    EXPECT_EQ(withoutClock(read.record), "KZ|KC1|WSFO2|");
    EXPECT_EQ(read.answerId, "KZ");
    const FiasPmsCommand raw = FiasPmsCommand::parse(FiasPmsCommand::split("raw \"XY|AB |\""));
    EXPECT_TRUE(raw.raw);
    EXPECT_EQ(raw.rawText, "XY|AB |");
}

TEST(FiasPmsCommand, kcAndWsNameTheEncoderAndTheDesk) {
    const struct {
        std::vector<std::string> words;
        std::string record;
    } cases[] = {
        {{"key-read", "--kc", "2"}, "KZ|KC2|WSFO1|"},
        {{"key-read", "--ws", "FO3"}, "KZ|KC|WSFO3|"}, // routed by the desk
        {{"key-read", "--ws", "FO3", "--kc", "3"}, "KZ|KC3|WSFO3|"},
        {{"key-read", "--kc", "", "--ws", "FO3"}, "KZ|KC|WSFO3|"},
        {{"key-read", "--workstation", "FO2"}, "KZ|KC1|WSFO2|"}, // as before
        {{"key-delete", "102", "--kc", "2", "--ws", "FO2"}, "KD|KC2|RN102|WSFO2|G#|"},
        {{"key-new", "103", "--departure", "250303", "--kc", "3"},
         "KR|KC3|KTN|RN103|WSFO1|G#|GA" + formatDateTime("yymmdd", now()) + "|GD250303|GN|"},
    };
    // An empty --kc, or --ws without --kc, leaves KC empty rather than 1, and key-new without
    // --arrival takes today's date.
    for (const auto& c : cases) {
        EXPECT_EQ(withoutClock(FiasPmsCommand::parse(c.words).record), c.record) << c.record;
    }
}

TEST(FiasPmsCommand, refusesWhatItCannotSend) {
    const std::vector<std::vector<std::string>> bad = {
        {},
        {"key-lost", "101"},
        {"key-new", "--departure", "250303"},
        {"key-new", "101"},
        {"key-new", "101", "--departure"},
        {"key-new", "101", "--departure", "250303", "--colour", "red"},
        {"key-delete"},
        {"raw"},
    };
    for (const auto& words : bad) {
        EXPECT_THROW(FiasPmsCommand::parse(words), FiasPmsCommand::UsageError)
            << (words.empty() ? "" : words[0]);
    }
    // An unclosed quote already fails in split, before parse sees any word.
    EXPECT_THROW(FiasPmsCommand::split("key-new 101 --guest \"Doe"), FiasPmsCommand::UsageError);
}
