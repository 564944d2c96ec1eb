/*
 * Tests the FIAS text layer. FiasRecord parses a record made of a two-letter id and bar-ended
 * fields, and writes it back. FiasFramer cuts framed records out of a byte stream fed in arbitrary
 * pieces and reports what it skips. fiasEncode, fiasDecode and firstCharacters convert between
 * UTF-8 and the code page chosen by their flag, and shorten text by characters.
 */
#include "FiasRecord.h"
#include "FiasFramer.h"
#include "FiasText.h"

#include <gtest/gtest.h>

TEST(FiasRecord, parsesAndWritesBackTheSampleRecords) {
    const char* samples[] = {
        "LS|DA250301|TI090000|",
        "LR|RIKR|FLKCKTRNWSDATIG#GAGDDTGNK#|",
        "KR|KC1|KTN|RN101|WSFO1|DA250301|TI091500|G#5001|GA250301|GD250303|DT11:00|GNDoe Jane|",
        "KD|KC1|RN101|WSFO1|DA250303|TI104000|G#5001|",
        "KA|ASOK|CT|KC1|WSFO1|DA250301|TI091508|G#5001|",
        "LE|",
    };
    // Each sample must come back byte for byte, so field order and fields with no value, such as
    // the bare CT in the KA sample, survive the round trip.
    for (const char* text : samples) {
        FiasRecord record;
        std::string error;
        ASSERT_TRUE(FiasRecord::parse(text, record, error)) << text << ": " << error;
        EXPECT_EQ(record.toText(), text);
    }
    FiasRecord record;
    std::string error;
    ASSERT_TRUE(FiasRecord::parse(samples[2], record, error));
    EXPECT_EQ(record.Id, "KR");
    EXPECT_EQ(record.field("G#"), "5001");
    EXPECT_EQ(record.field("GN"), "Doe Jane");
    EXPECT_EQ(record.field("DT"), "11:00");
    // A missing field reads as empty, so only hasField tells a missing field from an empty one.
    EXPECT_FALSE(record.hasField("K#"));
    EXPECT_EQ(record.field("K#"), "");
}

TEST(FiasRecord, emptyFieldsAndRepeatedFields) {
    FiasRecord record;
    std::string error;
    ASSERT_TRUE(FiasRecord::parse("KR|GN|RN101|RN102|", record, error));
    EXPECT_TRUE(record.hasField("GN"));
    EXPECT_EQ(record.field("GN"), "");
    EXPECT_EQ(record.field("RN"), "101"); // the first one counts
}

TEST(FiasRecord, refusesBrokenSyntax) {
    // Rejected: a missing or lower-case id, text after the id, a missing final bar, a field of
    // fewer than two characters, and tab or other control bytes inside a field; each must also
    // leave a message.
    const char* broken[] = {
        "",      "K",    "KR",        "KR ",     "kr|RN1|",     "K||",       "KR|RN101",
        "KR|R|", "KR||", "KR|RN1|X|", "|RN101|", "KR|RN1\x01|", "KR|RN\t1|", "KR|RN1|\x7f|",
    };
    for (const char* text : broken) {
        FiasRecord record;
        std::string error;
        EXPECT_FALSE(FiasRecord::parse(text, record, error)) << text;
        EXPECT_FALSE(error.empty());
    }
}

TEST(FiasRecord, writesNoSeparatorOrControlCharacterInsideData) {
    FiasRecord record("KA");
    record.add("CT", "a|b\x02\x03\nc").add("AS", "OK");
    // Each separator and control byte becomes one space: the '|' gives the space after a, and the
    // two control bytes and the newline give the three spaces after b.
    EXPECT_EQ(record.toText(), "KA|CTa b   c|ASOK|");
    FiasRecord back;
    std::string error;
    EXPECT_TRUE(FiasRecord::parse(record.toText(), back, error));
}

TEST(FiasFramer, cutsRecordsWhereverTheReadsEnd) {
    const std::string stream = FiasFramer::frame("LS|DA250301|TI090000|") +
                               FiasFramer::frame("LA|") + FiasFramer::frame("KD|RN101|");
    // All at once, and byte by byte.
    for (const std::size_t step : {stream.size(), std::size_t{1}, std::size_t{7}}) {
        FiasFramer framer;
        FiasFramer::Output out;
        for (std::size_t i = 0; i < stream.size(); i += step) {
            // Feeding the whole stream, one byte or seven bytes at a time must give the same three
            // records, so the framer keeps a partial record between calls.
            framer.feed(std::string_view(stream).substr(i, step), out);
        }
        ASSERT_EQ(out.records.size(), 3U) << step;
        EXPECT_EQ(out.records[0], "LS|DA250301|TI090000|");
        EXPECT_EQ(out.records[2], "KD|RN101|");
        EXPECT_TRUE(out.errors.empty());
    }
}

TEST(FiasFramer, skipsWhatCannotBeARecordAndCarriesOn) {
    FiasFramer framer;
    FiasFramer::Output out;
    // Bytes outside a record, a record cut short by the next STX, an overlong record, and a
    // record of exactly the greatest length.
    framer.feed("junk\r\n", out);
    // An STX with no end: the next frame's STX drops it as an error, and LA| still arrives.
    framer.feed(std::string(1, FiasFramer::Stx) + "KR|RN1", out);
    framer.feed(FiasFramer::frame("LA|"), out);
    framer.feed(FiasFramer::frame("KR|GN" + std::string(FiasFramer::MaxRecordLength, 'x') + "|"),
                out);
    // The 5 bytes of KR|GN, MaxRecordLength - 6 bytes of y and the final bar make exactly
    // MaxRecordLength, which is still accepted; the record before it is 6 bytes over.
    const std::string longest = "KR|GN" + std::string(FiasFramer::MaxRecordLength - 6, 'y') + "|";
    framer.feed(FiasFramer::frame(longest) + FiasFramer::frame("LS|"), out);
    ASSERT_EQ(out.records.size(), 3U);
    EXPECT_EQ(out.records[0], "LA|");
    EXPECT_EQ(out.records[1], longest);
    EXPECT_EQ(out.records[2], "LS|");
    ASSERT_EQ(out.errors.size(), 3U);
    // The first error counts the 6 bytes of the junk line; the third, for the overlong record,
    // contains 2000.
    EXPECT_NE(out.errors[0].find("6 bytes"), std::string::npos) << out.errors[0];
    EXPECT_NE(out.errors[2].find("2000"), std::string::npos) << out.errors[2];
}

TEST(FiasText, decodesBothCodePagesToTheSameText) {
    const std::string name = "张三";
    EXPECT_EQ(fiasDecode(fiasEncode(name, false), false), name);
    EXPECT_EQ(fiasDecode(fiasEncode(name, true), true), name);
    EXPECT_EQ(fiasEncode(name, false), "\xd5\xc5\xc8\xfd");
    // Bytes that are no UTF-8 become "?" and nothing undecodable passes.
    EXPECT_EQ(fiasDecode("a\xff\xc3(b\xe5\xbc", true), "a?"
                                                       "?(b?"
                                                       "?");
    // The count is of characters, not bytes: 5 keeps four CJK characters and the a, and a count
    // past the end returns the whole text.
    EXPECT_EQ(firstCharacters("发卡成功abc", 5), "发卡成功a");
    EXPECT_EQ(firstCharacters("ab", 40), "ab");
}
