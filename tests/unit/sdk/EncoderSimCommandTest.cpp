// encoder-sim, the command line that sets and shows the simulated encoder.

#include "EncoderSimTool.h"
#include "TempFolder.h"

#include <gtest/gtest.h>

namespace {

// One refused command line and a piece of text that its output must contain.
struct CommandCase {
    std::vector<std::string> args;
    std::string message;
};

TEST(EncoderSimCommand, badArgumentsAreRefusedClearlyAndChangeNothing) {
    TempFolder folder;
    // The status before any command, to show afterwards that no refused command changed it.
    const auto before = encoderStatus(folder.path());
    // Covers missing and extra arguments, duplicates, unknown options, control characters, numbers
    // that do not parse, and ranges: --port 1-255, MS 0-60000, and --times 0 refused. 99999999999
    // is reported as not a whole number rather than as out of range.
    const CommandCase cases[] = {
        {{}, "no command given"},
        {{"bogus"}, "unknown command 'bogus'"},
        {{"status", "extra"}, "status takes no arguments"},
        {{"card", "--lock", "01"}, "card needs --start"},
        {{"card", "--lock", "01", "--start", "24050113", "--number", std::string(21, '1')},
         "--number: '111111111111111111111' is longer than 20 characters"},
        {{"card", "--lock", "0\t1", "--start", "24050113"}, "--lock: control characters"},
        {{"card", "--lock", "01", "--start", "24050113", "--unit", "x"},
         "--unit: 'x' is not a whole number"},
        {{"card", "--lock", "01", "--start", "24050113", "--length"}, "--length needs a value"},
        {{"card", "--lock", "01", "--lock", "02", "--start", "1"}, "--lock is given twice"},
        {{"card", "--lock", "01", "--start", "1", "--colour", "red"},
         "unexpected argument '--colour'"},
        {{"fail"}, "fail needs a CODE"},
        {{"fail", "4x"}, "CODE: '4x' is not a whole number"},
        {{"fail", "40", "--times", "0"}, "--times: 0 is outside"},
        {{"fail", "40", "--on", "erase"}, "--on: 'erase' is not write, read or clear"},
        {{"latency"}, "latency needs MS"},
        {{"latency", "-1"}, "MS: -1 is outside 0-60000"},
        {{"latency", "60001"}, "MS: 60001 is outside 0-60000"},
        {{"plug", "--port", "256"}, "--port: 256 is outside 1-255"},
        {{"plug", "--port", "99999999999"}, "--port: '99999999999' is not a whole number"},
    };
    for (const CommandCase& c : cases) {
        const EncoderSimResult result = runEncoderSim(folder.path(), c.args);
        std::string line;
        // The arguments joined with spaces, to name the case in a failure message.
        for (const std::string& a : c.args) {
            line += a + " ";
        }
        // Every refusal exits with 2.
        EXPECT_EQ(result.exitCode, 2) << line;
        EXPECT_NE(result.output.find(c.message), std::string::npos) << line << result.output;
    }
    EXPECT_EQ(encoderStatus(folder.path()), before);
    // No refusal writes the state file.
    EXPECT_FALSE(fileExists(folder.file("EncoderSim.ini")));
}

TEST(EncoderSimCommand, missingFolderIsRefused) {
    TempFolder folder;
    // The temporary folder's path with "missing" appended, which names no existing folder.
    const EncoderSimResult result = runEncoderSim(folder.path() + "missing", {"status"});
    EXPECT_EQ(result.exitCode, 2);
    EXPECT_NE(result.output.find("is not a folder"), std::string::npos) << result.output;
}

TEST(EncoderSimCommand, commandsSetTheState) {
    TempFolder folder;
    const std::string dir = folder.path();
    using Status = std::map<std::string, std::string>;

    // Without EncoderSim.ini, the status shows the defaults: attached on port 3 with a blank card.
    auto status = encoderStatus(dir);
    EXPECT_EQ(status.at("Attached"), "1");
    EXPECT_EQ(status.at("Port"), "3");
    EXPECT_EQ(status.at("Card"), "blank");

    // Only lock and start are given, so unit and stop flag default to 1. The card number is the
    // counter 1 written as ten digits, and the counter moves on to 2.
    encoderSim(dir, {"card", "--lock", "0101", "--start", "24050113"});
    status = encoderStatus(dir);
    EXPECT_EQ(status.at("Card"), "guest");
    EXPECT_EQ(status.at("LockID"), "0101");
    EXPECT_EQ(status.at("TimeUnit"), "1");
    EXPECT_EQ(status.at("StopFlag"), "1");
    EXPECT_EQ(status.at("CardNo"), "0000000001");
    EXPECT_EQ(status.at("NextNumber"), "2");

    // Each step checks only the keys listed. "fail 0" puts FailTimes back to 0 and FailOn to all,
    // and reset restores port, latency, counter and card.
    const std::pair<std::vector<std::string>, Status> steps[] = {
        {{"remove"}, {{"Card", "none"}}},
        {{"blank"}, {{"Card", "blank"}, {"LockID", ""}, {"CardNo", ""}}},
        {{"unplug"}, {{"Attached", "0"}, {"Port", "3"}}},
        {{"plug"}, {{"Attached", "1"}, {"Port", "3"}}},
        {{"plug", "--port", "7"}, {{"Attached", "1"}, {"Port", "7"}}},
        {{"fail", "25", "--times", "3", "--on", "clear"},
         {{"FailCode", "25"}, {"FailTimes", "3"}, {"FailOn", "clear"}}},
        {{"fail", "0"}, {{"FailCode", "0"}, {"FailTimes", "0"}, {"FailOn", "all"}}},
        {{"latency", "250"}, {{"Latency", "250"}}},
        {{"reset"}, {{"Port", "3"}, {"Latency", "0"}, {"NextNumber", "1"}, {"Card", "blank"}}},
    };
    for (const auto& [args, expected] : steps) {
        SCOPED_TRACE(args[0]);
        encoderSim(dir, args);
        status = encoderStatus(dir);
        for (const auto& [key, value] : expected) {
            EXPECT_EQ(status.at(key), value) << key;
        }
    }
}

TEST(EncoderSimCommand, journalPrintsTheLibraryCalls) {
    TempFolder folder;
    // There is no EncoderSim.log yet, so the journal is empty.
    EXPECT_EQ(runEncoderSim(folder.path(), {"journal"}).output, "");
    // The journal prints the log file's content unchanged.
    writeFile(folder.file("EncoderSim.log"), "QJSDK_OpenPort(3) = 0\nQJSDK_ClosePort() = 0\n");
    const EncoderSimResult result = runEncoderSim(folder.path(), {"journal"});
    EXPECT_EQ(result.exitCode, 0);
    EXPECT_EQ(result.output, "QJSDK_OpenPort(3) = 0\nQJSDK_ClosePort() = 0\n");
}

} // namespace
