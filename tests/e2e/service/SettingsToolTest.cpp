// doorlock-settings, the real program on a temporary data folder, and what the server's own
// settings code then reads from the same Option.ini.

#include "OptionUnit.h"
#include "ServerProcess.h"
#include "SysOptionUnit.h"
#include "TempFolder.h"
#include "platform/Gbk.h"
#include "platform/IniFile.h"
#include "platform/PasswordHash.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <optional>
#include <string>
#include <vector>

namespace {

// Each test gets a fresh, empty data folder, so Option.ini starts out missing.
class SettingsTool : public ::testing::Test {
protected:
    // Runs doorlock-settings with --folder set to the test's data folder ahead of args. When input
    // is given it goes to standard input.
    ServerProcess::ProgramResult run(const std::vector<std::string>& args,
                                     const std::optional<std::string>& input = std::nullopt) {
        std::vector<std::string> all{"--folder", m_folder.path()};
        all.insert(all.end(), args.begin(), args.end());
        return runProgramWithInput(std::string(DOORLOCK_PROGRAM_FOLDER) + "doorlock-settings", all,
                                   input);
    }
    std::string ini() const { return m_folder.file("Option.ini"); }

    TempFolder m_folder;
};

} // namespace

TEST_F(SettingsTool, setsEachKindOfKeyAndTheServerReadsIt) {
    // Each case gives a Section.Key name, the value passed to set, and the exact text get must
    // then print.
    struct Case {
        const char* name;
        const char* value;
        const char* readBack;
    };
    const Case cases[] = {
        {"DoorlockOption.VerIDName", "P9版", "P9版"},           // a choice, GBK in the file
        {"DoorlockOption.PortName", "COM3", "COM3"},            // text
        {"FiasOption.RoomMap", "客房对照.ini", "客房对照.ini"}, // GBK text
        {"SysOption.DoorlockPortNo", "9000", "9000"},           // a port
        {"DoorlockOption.DelayMinutes", " -30 ", "-30"},        // an integer, blanks trimmed
        {"sysoption.keeplogdays", "90", "90"},                  // letter case of the name ignored
        {"SysOption.LogPerDay", "1", "1"},                      // switches
        {"DoorlockOption.SaveDoorlockRecord", "1", "1"},
        {"SysOption.WriteLog", "0", "0"},
        {"SysOption.Language", "en", "en"},
        {"FiasOption.CheckOutHour", "23", "23"},
        {"SysOption.EncoderServicePort", "8890", "8890"}, // several encoders
        {"SysOption.EncoderServiceTls", "1", "1"},
        {"FiasOption.Encoders", "Encoders.ini", "Encoders.ini"},
        {"FiasOption.StationCA", "ca.pem", "ca.pem"},
        {"FiasOption.StationTimeoutSeconds", "10", "10"},
        {"SysOption.KeyJournal", "1", "1"}, // the key journal
        {"SysOption.KeyJournalDays", "0", "0"},
        {"HttpOption.Port", "8080", "8080"}, // the HTTP listener
        {"HttpOption.Address", "127.0.0.1", "127.0.0.1"},
        {"HttpOption.Tls", "1", "1"},
        {"HttpOption.KeepAliveSeconds", "0", "0"},
        {"HttpOption.IdleMinutes", "30", "30"},
    };
    // Sets and then gets each key in turn. get must print the normalized value followed by a
    // newline; for example, " -30 " comes back as "-30".
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto set = run({"set", c.name, c.value});
        EXPECT_EQ(set.exitCode, 0) << set.output;
        const auto get = run({"get", c.name});
        EXPECT_EQ(get.exitCode, 0);
        EXPECT_EQ(get.output, std::string(c.readBack) + "\n");
    }
    // The file stores the text as GBK, so the test searches for the GBK-encoded bytes of the
    // expected line.
    EXPECT_NE(readFile(ini()).find(utf8ToGbk("VerIDName=P9版")), std::string::npos);
    EXPECT_NE(readFile(ini()).find(utf8ToGbk("RoomMap=客房对照.ini")), std::string::npos);

    // The server's own settings classes load the same file, proving the tool writes what the
    // server reads.
    TSysOption sysOption(ini());
    sysOption.Load();
    EXPECT_EQ(sysOption.DoorlockPortNo, 9000);
    EXPECT_EQ(sysOption.DelayMinutes, -30);
    EXPECT_EQ(sysOption.KeepLogDays, 90);
    EXPECT_TRUE(sysOption.LogPerDay);
    EXPECT_TRUE(sysOption.SaveDoorlockRecord);
    EXPECT_FALSE(sysOption.WriteLog);
    EXPECT_EQ(sysOption.Language, "en");
    EXPECT_EQ(sysOption.EncoderServicePort, 8890);
    EXPECT_TRUE(sysOption.EncoderServiceTls);
    EXPECT_TRUE(sysOption.KeyJournal);
    EXPECT_EQ(sysOption.KeyJournalDays, 0);
    TOption option(ini());
    option.Load();
    // VerIDName is stored as GBK in the file but comes back as UTF-8 text through TOption.
    EXPECT_EQ(option.VerIDName(), "P9版");
    EXPECT_EQ(option.LockVersionIndex(), 2);
    EXPECT_EQ(option.PortName(), "COM3");
}

TEST_F(SettingsTool, refusesWhatTheServerWouldNotTakeAndWritesNothing) {
    // A first valid set creates the file. Its bytes are kept to show that no refused set changed
    // it.
    ASSERT_EQ(run({"set", "SysOption.DoorlockPortNo", "8000"}).exitCode, 0);
    const std::string before = readFile(ini());
    struct Case {
        const char* name;
        const char* value;
        const char* message;
    };
    // Each case must fail with exit 1 and output containing the given message.
    const Case cases[] = {
        {"SysOption.DoorlockPortNo", "70000", "Invalid port number 70000."},
        {"SysOption.TlsPortNo", "-1", "Invalid port number -1."},
        {"DoorlockOption.AuthCode", "12a", "'12a' is not a valid integer value"},
        {"DoorlockOption.AuthCode", "99999999999", "'99999999999' is not a valid integer value"},
        {"SysOption.LogPerDay", "2", "'2' is not 0 (off) or 1 (on)"},
        {"SysOption.LogPerDay", "True", "'True' is not a valid integer value"},
        {"SysOption.MaxConnections", "0", "out of range for SysOption.MaxConnections"},
        {"SysOption.KeepLogDays", "-1", "out of range for SysOption.KeepLogDays"},
        {"FiasOption.CheckOutHour", "24", "out of range for FiasOption.CheckOutHour (0 to 23)"},
        {"FiasOption.KeepAliveMinutes", "0", "out of range"},
        {"SysOption.EncoderServicePort", "65536", "Invalid port number 65536."},
        {"FiasOption.StationTimeoutSeconds", "0", "out of range"},
        {"SysOption.KeyJournalDays", "-1", "out of range for SysOption.KeyJournalDays"},
        {"SysOption.KeyJournal", "yes", "'yes' is not a valid integer value"},
        {"SysOption.Language", "fr", "'fr' is not one of zh_CN, en"},
        {"FiasOption.Encoding", "latin1", "'latin1' is not one of GBK, UTF-8"},
        {"DoorlockOption.CardTypeName", "IC卡", "is not one of 57卡, EM卡"},
        {"DoorlockOption.PmsServer", "host\nInjected=1", "line break"},
        {"FiasOption.Host", "😀", "cannot keep"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.name) + " " + c.value);
        const auto result = run({"set", c.name, c.value});
        EXPECT_EQ(result.exitCode, 1);
        EXPECT_NE(result.output.find(c.message), std::string::npos) << result.output;
    }
    // After every refusal the file is byte for byte what it was before.
    EXPECT_EQ(readFile(ini()), before);
}

TEST_F(SettingsTool, badArgumentsExitWith64) {
    // Usage errors: no command, an unknown command, missing arguments, an unknown key, a key
    // without its section, and setting the password through set.
    const std::vector<std::vector<std::string>> cases = {
        {},
        {"frobnicate"},
        {"get"},
        {"get", "SysOption.NoSuchKey"},
        {"get", "DoorlockPortNo"},
        {"set", "SysOption.DoorlockPortNo"},
        {"set", "SysOption.Password", "secret"},
        {"show", "extra"},
    };
    for (const auto& args : cases) {
        const auto result = run(args);
        EXPECT_EQ(result.exitCode, 64) << result.output;
    }
    // No usage error may create Option.ini.
    EXPECT_FALSE(fileExists(ini()));
}

TEST_F(SettingsTool, showListsEveryKeyWithItsDefaultAndNeverTheStoredPassword) {
    // show on an empty folder lists every key at its default and must not create the file.
    const auto defaults = run({"show"});
    ASSERT_EQ(defaults.exitCode, 0);
    for (const char* line : {"SysOption.Password=(default)\n",
                             "SysOption.DoorlockPortNo=8886\n",
                             "SysOption.WriteLog=1\n",
                             "SysOption.MaxConnections=1000\n",
                             "SysOption.Language=zh_CN\n",
                             "DoorlockOption.VerIDName=P3版\n",
                             "DoorlockOption.CardTypeName=57卡\n",
                             "FiasOption.Encoding=GBK\n",
                             "FiasOption.KeepAliveMinutes=5\n",
                             "FiasOption.CheckOutHour=12\n",
                             "FiasOption.RoomMap=Rooms.ini\n",
                             "SysOption.EncoderServicePort=0\n",
                             "SysOption.EncoderServiceTls=0\n",
                             "FiasOption.Encoders=\n",
                             "FiasOption.StationTimeoutSeconds=30\n",
                             "SysOption.KeyJournal=0\n",
                             "SysOption.KeyJournalDays=400\n",
                             "HttpOption.Port=0\n",
                             "HttpOption.Address=\n",
                             "HttpOption.Tls=0\n",
                             "HttpOption.FirstByteSeconds=10\n",
                             "HttpOption.KeepAliveSeconds=30\n",
                             "HttpOption.MaxConnectionsPerClient=32\n"}) {
        EXPECT_NE(defaults.output.find(line), std::string::npos) << line;
    }
    EXPECT_FALSE(fileExists(ini()));

    // Sets the password through standard input. The file must then hold only the hashed form.
    ASSERT_EQ(run({"password"}, "Geheim-42\n").exitCode, 0);
    const std::string stored = IniFile(ini()).readString("SysOption", "Password", "");
    ASSERT_TRUE(isHashedPassword(stored));
    const auto shown = run({"show"});
    EXPECT_NE(shown.output.find("SysOption.Password=(set)\n"), std::string::npos);
    // show reports only "(set)", and get refuses the password with exit 1. Neither output contains
    // any part of the stored form.
    EXPECT_EQ(shown.output.find("argon2"), std::string::npos);
    const auto got = run({"get", "SysOption.Password"});
    EXPECT_EQ(got.exitCode, 1);
    EXPECT_EQ(got.output.find("argon2"), std::string::npos);
}

TEST_F(SettingsTool, showMarksTheKeysKeptForThePmsSideAndNoOther) {
    const auto shown = run({"show"});
    ASSERT_EQ(shown.exitCode, 0);
    // The note that must follow exactly the keys listed below, and no other.
    const std::string note = "  # read and written back for the PMS side; not used by this server";
    const std::vector<std::string> kept = {
        "SysOption.HandPortNo=8886",         "SysOption.PolicePortNo=8885",
        "SysOption.MemberPortNo=8883",       "SysOption.ScanPortNo=8881",
        "DoorlockOption.AutoReadDoorCard=0", "DoorlockOption.PmsServer=127.0.0.1",
        "DoorlockOption.PmsServerPort=9873"};
    std::size_t marked = 0;
    // Counts every place the note starts in the output. Stepping one character past each match
    // makes the search find the next one.
    for (std::size_t at = 0; (at = shown.output.find(note, at)) != std::string::npos; ++at) {
        ++marked;
    }
    EXPECT_EQ(marked, kept.size()) << shown.output;
    for (const std::string& line : kept) {
        // Each kept key must fill a whole line: a newline before it, and the note and a newline
        // after it.
        EXPECT_NE(shown.output.find("\n" + line + note + "\n"), std::string::npos) << line;
    }
    // The bare value for scripts.
    EXPECT_EQ(run({"get", "SysOption.HandPortNo"}).output, "8886\n");
}

TEST_F(SettingsTool, showGivesTheKeyJournalInForceWhenTheHttpPortTurnsItOn) {
    struct Case {
        const char* keyJournal; // nullptr: not in the file
        const char* httpPort;
        const char* line;
    };
    // A missing KeyJournal line in the file reads as 0. A set HttpOption.Port turns it on in show
    // only; "0" counts as not set.
    const Case cases[] = {
        {nullptr, nullptr, "SysOption.KeyJournal=0\n"},
        {"1", nullptr, "SysOption.KeyJournal=1\n"},
        {nullptr, "8080",
         "SysOption.KeyJournal=1  # on because HttpOption.Port is set; Option.ini gives 0\n"},
        {"0", "8080",
         "SysOption.KeyJournal=1  # on because HttpOption.Port is set; Option.ini gives 0\n"},
        {"1", "8080", "SysOption.KeyJournal=1\n"},
        {"0", "0", "SysOption.KeyJournal=0\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.keyJournal ? c.keyJournal : "-") + " " +
                     (c.httpPort ? c.httpPort : "-"));
        // Deleting Option.ini makes each case start with no file. A failed delete, when there is
        // no file, is ignored.
        std::remove(ini().c_str());
        if (c.keyJournal != nullptr) {
            ASSERT_EQ(run({"set", "SysOption.KeyJournal", c.keyJournal}).exitCode, 0);
        }
        if (c.httpPort != nullptr) {
            ASSERT_EQ(run({"set", "HttpOption.Port", c.httpPort}).exitCode, 0);
        }
        const auto shown = run({"show"});
        // The leading newline makes this a match on a whole line rather than a tail of another
        // key.
        EXPECT_NE(shown.output.find("\n" + std::string(c.line)), std::string::npos) << shown.output;
        // 'get' keeps giving what the file says, as 'set' wrote it.
        EXPECT_EQ(run({"get", "SysOption.KeyJournal"}).output,
                  std::string(c.keyJournal ? c.keyJournal : "0") + "\n");
    }
}

TEST_F(SettingsTool, passwordFromStandardInputFollowsTheDialogsRules) {
    struct Case {
        const char* input;
        int exitCode;
        const char* message;
        const char* matches; // the password the stored form then opens to; nullptr: unchanged
    };
    // Each case gives the input, the expected exit code and message, and the password the stored
    // hash must then match; nullptr means the file stays unchanged.
    const Case cases[] = {
        {"  Geheim-42 \n", 0, "管理员密码更改成功！", "Geheim-42"}, // trimmed
        {"first\nfirst\n", 0, "管理员密码更改成功！", "first"},     // given twice
        {"one\nOne\n", 1, "您两次输入的密码不一致，请重新输入！", nullptr},
        {"", 1, "no password given", nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.input);
        // Read first, so a refused change can be shown to leave the file byte for byte as it was.
        const std::string before = readFile(ini());
        const auto result = run({"password"}, std::string(c.input));
        EXPECT_EQ(result.exitCode, c.exitCode);
        EXPECT_NE(result.output.find(c.message), std::string::npos) << result.output;
        if (c.matches == nullptr) {
            EXPECT_EQ(readFile(ini()), before);
            continue;
        }
        const std::string stored = IniFile(ini()).readString("SysOption", "Password", "");
        EXPECT_TRUE(isHashedPassword(stored));
        // The stored hash must open to the trimmed password, or to the one password given twice.
        EXPECT_TRUE(matchPassword(c.matches, stored));
        // The password in plain text appears nowhere in the file.
        EXPECT_EQ(readFile(ini()).find(c.matches), std::string::npos); // never in the clear
    }
}
