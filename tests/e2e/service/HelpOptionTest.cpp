// "--help" on every program: its usage on standard output and exit code 0, before anything is
// opened (no server started, no window, no file made in the data folder).

#include "ServerProcess.h"
#include "TempFolder.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

TEST(HelpOption, everyProgramPrintsItsUsageAndExitsWithZero) {
    struct Program {
        const char* name;
        bool takesFolder; // its files are in a data folder, which --help leaves untouched
    };
    const Program programs[] = {
        {"QJR7Doorlock", true},     {"Upkeeper", true},          {"QJR7_CN_Demo", true},
        {"encoder-sim", true},      {"doorlock-settings", true}, {"doorlock-journal", true},
        {"doorlock-client", false}, {"fias-pms", false},
    };
    for (const Program& program : programs) {
        for (const char* option : {"--help", "-h"}) {
            SCOPED_TRACE(std::string(program.name) + " " + option);
            const TempFolder folder;
            std::vector<std::string> args{option};
            if (program.takesFolder) {
                args = {"--folder", folder.path(), option};
            }
            const auto result =
                runProgram(std::string(DOORLOCK_PROGRAM_FOLDER) + program.name, args);
            EXPECT_EQ(result.exitCode, 0) << result.output;
            // The usage first: nothing the program says when it starts comes before it.
            EXPECT_TRUE(result.output.rfind("usage: ", 0) == 0 ||
                        result.output.rfind("Usage: ", 0) == 0)
                << result.output;
            EXPECT_NE(result.output.find(program.name), std::string::npos) << result.output;
            EXPECT_TRUE(std::filesystem::is_empty(folder.path()));
        }
    }
}
