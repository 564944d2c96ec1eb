/*
 * Checks IniFile against real files in a fresh temporary folder: how strings, integers and
 * booleans are read, that reading a missing file creates nothing, that a write changes only its
 * own line, that text goes to disk as GBK and comes back as UTF-8, and how refused writes and the
 * file's owner and mode are handled.
 */
#include "platform/IniFile.h"
#include "platform/Gbk.h"

#include "TempFolder.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

class IniFileTest : public ::testing::Test {
protected:
    TempFolder folder;
    // Declared after folder, so the folder exists when the path is built from it.
    std::string path = folder.file("Option.ini");
};

} // namespace

TEST_F(IniFileTest, readsByProfileRules) {
    writeFile(path, "[sysoption]\r\n"
                    "  password =  s e  \r\n"
                    "Empty=\r\n"
                    "Hex=0x1F\r\n"
                    "HexUpper=0XfF\r\n"
                    "BareHex=0x\r\n"
                    "Negative=-5\r\n"
                    "Plus=+7\r\n"
                    "Big=2147483648\r\n"
                    "Min=-2147483648\r\n"
                    "Word=yes\r\n"
                    "Spaced=1 2\r\n"
                    "Zero=0x0\r\n"
                    "Two=2\r\n"
                    "[Other]\r\n"
                    "Password=other\r\n");
    const IniFile ini(path);
    // Section and key names match whatever their case; the value loses its surrounding blanks but
    // keeps inner spaces, and a key from [Other] is not found in [SysOption].
    EXPECT_EQ(ini.readString("SysOption", "Password", "d"), "s e");
    EXPECT_EQ(ini.readString("SYSOPTION", "empty", "d"), "");
    EXPECT_EQ(ini.readString("SysOption", "Missing", "d"), "d");
    EXPECT_EQ(ini.readString("Nowhere", "Password", "d"), "d");

    struct Case {
        const char* key;
        int32_t expected;
    };
    // Hex takes 0x or 0X; a bare "0x", an overflowing value, a word, embedded spaces, an empty
    // value and a missing key all give the default 99, while INT32_MIN itself is accepted.
    const Case integers[] = {{"Hex", 31},        {"HexUpper", 255}, {"BareHex", 99},
                             {"Negative", -5},   {"Plus", 7},       {"Big", 99},
                             {"Min", INT32_MIN}, {"Word", 99},      {"Spaced", 99},
                             {"Empty", 99},      {"Missing", 99},   {"Zero", 0}};
    for (const Case& c : integers) {
        EXPECT_EQ(ini.readInteger("SysOption", c.key, 99), c.expected) << c.key;
    }
    // A number gives false for 0 and true otherwise; a value that is not a number gives back the
    // default either way.
    EXPECT_FALSE(ini.readBool("SysOption", "Zero", true));
    EXPECT_TRUE(ini.readBool("SysOption", "Word", true));
    EXPECT_FALSE(ini.readBool("SysOption", "Word", false));
    EXPECT_TRUE(ini.readBool("SysOption", "Two", false));
}

TEST_F(IniFileTest, missingFileGivesDefaultsAndCreatesNothing) {
    const IniFile ini(path);
    EXPECT_EQ(ini.readString("A", "B", "dflt"), "dflt");
    EXPECT_EQ(ini.readInteger("A", "B", 8886), 8886);
    EXPECT_FALSE(fileExists(path));
}

TEST_F(IniFileTest, keepsUnrelatedLinesOnWrite) {
    const std::string before = "; written by hand\r\n"
                               "[SysOption]\r\n"
                               "Password = old \r\n"
                               "Custom=keep me\r\n"
                               "\r\n"
                               "[DoorlockOption]\r\n"
                               "PortName=COM3\r\n"
                               "Unknown=7\r\n"
                               "\r\n"
                               "[Tail]\r\n"
                               "X=1\r\n";
    writeFile(path, before);
    IniFile ini(path);
    // The existing line is rewritten as Password=new: its key spelling is kept, and the blanks
    // around the equals sign and value are dropped.
    ini.writeString("sysoption", "PASSWORD", "new");        // in place, key spelling kept
    // The new key goes after the section's last key, ahead of the blank line that ends it, and is
    // written in GBK with CRLF.
    ini.writeString("DoorlockOption", "VerIDName", "P3版"); // appended to its section
    ini.writeInteger("Added", "DelayMinutes", -5);          // new section at the end
    EXPECT_EQ(readFile(path), "; written by hand\r\n"
                              "[SysOption]\r\n"
                              "Password=new\r\n"
                              "Custom=keep me\r\n"
                              "\r\n"
                              "[DoorlockOption]\r\n"
                              "PortName=COM3\r\n"
                              "Unknown=7\r\n" +
                                  utf8ToGbk("VerIDName=P3版") +
                                  "\r\n"
                                  "\r\n"
                                  "[Tail]\r\n"
                                  "X=1\r\n"
                                  "[Added]\r\n"
                                  "DelayMinutes=-5\r\n");
    EXPECT_EQ(ini.readInteger("added", "delayminutes", 0), -5);
}

TEST_F(IniFileTest, storesGbkOnDiskAndRoundTrips) {
    IniFile ini(path);
    ini.writeString("DoorlockOption", "CardTypeName", "57卡");
    ini.writeString("DoorlockOption", "VerIDName", "P3版");
    // A file created by writing starts with the section header and uses CRLF line ends.
    EXPECT_EQ(readFile(path),
              "[DoorlockOption]\r\nCardTypeName=57\xbf\xa8\r\nVerIDName=P3\xb0\xe6\r\n");
    EXPECT_EQ(ini.readString("DoorlockOption", "CardTypeName", ""), "57卡");
    EXPECT_EQ(ini.readString("DoorlockOption", "VerIDName", ""), "P3版");
}

TEST_F(IniFileTest, readsTextUpTo2047Characters) {
    // A line ending in a bare LF is read too; the 3000-character value comes back cut to 2047
    // characters.
    writeFile(path, "[S]\nLong=" + std::string(3000, 'a') + "\n");
    EXPECT_EQ(IniFile(path).readString("S", "Long", "").size(), 2047u);
}

TEST_F(IniFileTest, refusedWriteNamesTheFileAndLeavesEarlierKeys) {
    IniFile ini(path);
    ini.writeString("S", "First", "1");
    ASSERT_EQ(chmod(path.c_str(), 0444), 0);
    try {
        ini.writeString("S", "Second", "2");
        FAIL() << "the write must be refused";
    } catch (const IniWriteError& error) {
        // The message names the file, and the refused write leaves the file as it was after the
        // first write.
        EXPECT_EQ(std::string(error.what()), "Unable to write to " + path);
    }
    EXPECT_EQ(readFile(path), "[S]\r\nFirst=1\r\n");

    IniFile nowhere(folder.file("missing-folder/Option.ini"));
    // A path in a missing folder throws the same error.
    EXPECT_THROW(nowhere.writeString("S", "K", "v"), IniWriteError);
}

TEST_F(IniFileTest, aWriteKeepsTheFilesOwnerAndPermissions) {
    // An administrator (root) setting a value of a service's file: the service's user must keep
    // its file. Only root can give a file away, so only root can show it.
    if (::geteuid() != 0) {
        GTEST_SKIP() << "needs root";
    }
    writeFile(path, "[SysOption]\r\nWriteLog=1\r\n");
    ASSERT_EQ(::chown(path.c_str(), 65534, 65534), 0);
    ASSERT_EQ(::chmod(path.c_str(), 0640), 0);
    IniFile(path).writeInteger("SysOption", "DoorlockPortNo", 9000);
    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, 65534u);
    EXPECT_EQ(st.st_gid, 65534u);
    // 07777 keeps the permission and special bits, so only the mode set before the write is
    // compared.
    EXPECT_EQ(st.st_mode & 07777, 0640u);
    EXPECT_EQ(IniFile(path).readInteger("SysOption", "DoorlockPortNo", 0), 9000);
}
