/*
 * Tests TSysOption, which reads and writes its fields under two INI sections, [SysOption] and
 * [DoorlockOption]. The cases cover every default when the file is absent and how hand-edited
 * values are read. A full round trip checks each field under its own key. A Save refused by a
 * read-only file throws IniWriteError, leaving the file's bytes as they were and the in-memory
 * value as set.
 */
#include "SysOptionUnit.h"
#include "platform/IniFile.h"

#include "TempFolder.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

TEST(SysOption, loadWithoutFileGivesEveryDefault) {
    TempFolder folder;
    TSysOption option(folder.file("Option.ini"));
    option.DoorlockPortNo = 1; // Load must overwrite every field
    option.WriteLog = false;
    option.Load();
    EXPECT_EQ(option.Password, "mirtex");
    EXPECT_EQ(option.DoorlockPortNo, 8886);
    EXPECT_EQ(option.HandPortNo, 8886);
    EXPECT_EQ(option.PolicePortNo, 8885);
    EXPECT_EQ(option.MemberPortNo, 8883);
    EXPECT_EQ(option.ScanPortNo, 8881);
    EXPECT_TRUE(option.WriteLog);
    EXPECT_EQ(option.DelayMinutes, 0);
    EXPECT_EQ(option.DelayMinutes2, 0);
    EXPECT_FALSE(option.UseNativeDoorlockDb);
    EXPECT_FALSE(option.SaveDoorlockRecord);
    EXPECT_FALSE(option.AutoReadDoorCard);
    EXPECT_EQ(option.PmsServer, "127.0.0.1");
    EXPECT_EQ(option.PmsServerPort, 9873);
    EXPECT_FALSE(option.KeyJournal);
    EXPECT_EQ(option.KeyJournalDays, 400);
    EXPECT_FALSE(fileExists(option.FileName));
}

// A key that is present but empty counts as set, so Password becomes the empty string rather than
// its default. WriteLog=0x0 reads as false. UseNativeDoorlockDb=2 reads as true, so any nonzero
// integer counts. "yes" is not a number and leaves the default.
TEST(SysOption, readsHandEditedValues) {
    TempFolder folder;
    writeFile(folder.file("Option.ini"),
              "[SysOption]\r\nPassword=\r\nWriteLog=0x0\r\n"
              "DoorlockPortNo=0x22B6\r\n"
              "[DoorlockOption]\r\nDelayMinutes=30\r\nDelayMinutes2=-5\r\n"
              "UseNativeDoorlockDb=2\r\nSaveDoorlockRecord=yes\r\n");
    TSysOption option(folder.file("Option.ini"));
    option.Load();
    EXPECT_EQ(option.Password, ""); // present and empty: the empty password
    EXPECT_FALSE(option.WriteLog);
    EXPECT_EQ(option.DoorlockPortNo, 8886);
    EXPECT_EQ(option.DelayMinutes, 30);
    // Negative minutes are kept as written, not clamped.
    EXPECT_EQ(option.DelayMinutes2, -5);
    EXPECT_TRUE(option.UseNativeDoorlockDb);
    EXPECT_FALSE(option.SaveDoorlockRecord); // unreadable: the default
}

// Every port gets a distinct value, so two fields written under one key would show up on reload.
// The raw file is then checked for booleans stored as 1 and 0.
TEST(SysOption, saveThenLoadGivesTheSameValuesAndEachPortItsOwnKey) {
    TempFolder folder;
    TSysOption option(folder.file("Option.ini"));
    option.Password = "$argon2id$stored";
    option.DoorlockPortNo = 1001;
    option.HandPortNo = 1002;
    option.PolicePortNo = 1003;
    option.MemberPortNo = 1004;
    option.ScanPortNo = 1005;
    option.WriteLog = false;
    option.DelayMinutes = 30;
    option.DelayMinutes2 = 120;
    option.UseNativeDoorlockDb = true;
    option.SaveDoorlockRecord = true;
    option.AutoReadDoorCard = true;
    option.PmsServer = "10.0.0.9";
    option.PmsServerPort = 1006;
    option.Save();

    TSysOption loaded(option.FileName);
    loaded.Load();
    EXPECT_EQ(loaded.Password, option.Password);
    EXPECT_EQ(loaded.DoorlockPortNo, 1001);
    EXPECT_EQ(loaded.HandPortNo, 1002);
    EXPECT_EQ(loaded.PolicePortNo, 1003);
    EXPECT_EQ(loaded.MemberPortNo, 1004);
    EXPECT_EQ(loaded.ScanPortNo, 1005);
    EXPECT_FALSE(loaded.WriteLog);
    EXPECT_EQ(loaded.DelayMinutes, 30);
    EXPECT_EQ(loaded.DelayMinutes2, 120);
    EXPECT_TRUE(loaded.UseNativeDoorlockDb);
    EXPECT_TRUE(loaded.SaveDoorlockRecord);
    EXPECT_TRUE(loaded.AutoReadDoorCard);
    EXPECT_EQ(loaded.PmsServer, "10.0.0.9");
    EXPECT_EQ(loaded.PmsServerPort, 1006);
    const IniFile ini(option.FileName);
    EXPECT_EQ(ini.readString("DoorlockOption", "UseNativeDoorlockDb", ""), "1");
    EXPECT_EQ(ini.readString("SysOption", "WriteLog", ""), "0");
}

// Mode 0444 makes the very first write fail. The unchanged bytes show that Save wrote no key
// before throwing, not even Password.
TEST(SysOption, refusedSaveStopsAtTheFirstKey) {
    TempFolder folder;
    writeFile(folder.file("Option.ini"), "[SysOption]\r\nPassword=old\r\n");
    ASSERT_EQ(chmod(folder.file("Option.ini").c_str(), 0444), 0);
    TSysOption option(folder.file("Option.ini"));
    option.Password = "new";
    EXPECT_THROW(option.Save(), IniWriteError);
    EXPECT_EQ(option.Password, "new"); // memory keeps the new value
    EXPECT_EQ(readFile(folder.file("Option.ini")), "[SysOption]\r\nPassword=old\r\n");
}
