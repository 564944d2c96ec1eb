/*
 * Checks TOption against an INI file in a temporary folder. Load with no file falls back to
 * defaults and creates nothing. Save followed by Load on a fresh object round-trips all four
 * settings. The version and card names map to fixed indexes.
 */
#include "OptionUnit.h"
#include "platform/IniFile.h"

#include "TempFolder.h"

#include <gtest/gtest.h>

TEST(Option, loadWithoutFileGivesDefaultsAndCreatesNothing) {
    TempFolder folder;
    TOption option(folder.file("Option.ini"));
    option.Load();
    EXPECT_EQ(option.PortName(), "COM1");
    EXPECT_EQ(option.VerIDName(), "P3版");
    EXPECT_EQ(option.AuthCode(), 0);
    EXPECT_EQ(option.CardTypeName(), "57卡");
    EXPECT_FALSE(fileExists(option.FileName));
}

TEST(Option, saveThenLoadGivesTheSameValues) {
    TempFolder folder;
    TOption option(folder.file("Option.ini"));
    option.SetPortName("COM3");
    option.SetVerIDName("P9版");
    option.SetAuthCode(-123456);
    option.SetCardTypeName("EM卡");
    option.Save();

    TOption loaded(option.FileName);
    loaded.Load();
    EXPECT_EQ(loaded.PortName(), "COM3");
    EXPECT_EQ(loaded.VerIDName(), "P9版");
    EXPECT_EQ(loaded.AuthCode(), -123456);
    EXPECT_EQ(loaded.CardTypeName(), "EM卡");
    // The raw INI text shows AuthCode is stored as signed decimal, so a negative code survives the
    // round trip.
    EXPECT_EQ(IniFile(option.FileName).readString("DoorlockOption", "AuthCode", ""), "-123456");
}

// Matching is exact and case-sensitive: "pa版" and "em卡" fall to index 0, as do the empty and
// unlisted names.
TEST(Option, indexesOfTheListedNamesAndZeroForAnyOther) {
    TempFolder folder;
    TOption option(folder.file("Option.ini"));
    const std::pair<const char*, int> versions[] = {{"P3版", 0}, {"PA版", 1}, {"P9版", 2},
                                                    {"pa版", 0}, {"", 0},     {"P5版", 0}};
    for (const auto& [name, index] : versions) {
        option.SetVerIDName(name);
        EXPECT_EQ(option.LockVersionIndex(), index) << name;
    }
    const std::pair<const char*, int> cards[] = {
        {"57卡", 0}, {"EM卡", 1}, {"em卡", 0}, {"IC卡", 0}};
    for (const auto& [name, index] : cards) {
        option.SetCardTypeName(name);
        EXPECT_EQ(option.CardTypeIndex(), index) << name;
    }
}
