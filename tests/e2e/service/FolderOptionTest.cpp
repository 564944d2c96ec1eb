// "--folder DIR" of every program: a folder that does not exist, is no folder or cannot be
// written is refused with a message and exit 1 before anything is opened or made.

#include "ServerProcess.h"
#include "TempFolder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

// Lists the file names directly in a folder, sorted so they can be compared with a literal list or
// an earlier listing.
std::vector<std::string> namesIn(const std::string& folder) {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
}

// The delivered programs copied into a program folder of their own, readable by everyone so
// that a test run as root can start them as an unprivileged user.
class ProgramCopies {
public:
    // Copies each named file from the delivered program folder; copy_file throws if a source is
    // missing. The folder is set to 0755 so an unprivileged user can reach the programs.
    ProgramCopies() {
        for (const char* name : {"QJR7Doorlock", "Upkeeper", "QJR7_CN_Demo", "doorlock-settings",
                                 "encoder-sim", "libQJLOCKSDK_R7.so", "Client.mdb"}) {
            std::filesystem::copy_file(std::string(DOORLOCK_PROGRAM_FOLDER) + name,
                                       m_folder.file(name));
        }
        ::chmod(m_folder.path().c_str(), 0755);
    }
    const TempFolder& folder() const { return m_folder; }

private:
    TempFolder m_folder;
};

// A program under test and what it needs after --folder DIR: a command for the tools, nothing for
// the servers.
struct Program {
    const char* name;
    std::vector<std::string> after; // the arguments after --folder DIR
};

// Every program that the folder checks below run, each with its arguments.
const Program Programs[] = {
    {"QJR7Doorlock", {}},        {"Upkeeper", {}},
    {"QJR7_CN_Demo", {}},        {"doorlock-settings", {"show"}},
    {"encoder-sim", {"status"}},
};

// Runs a program as an unprivileged user when the test runs as root, for whom every folder's
// permission bits would allow writing.
ServerProcess::ProgramResult runUnprivileged(const std::string& path,
                                             const std::vector<std::string>& args) {
    // When not running as root, the permission bits already apply to the current user, so the
    // program runs directly.
    if (::geteuid() != 0) {
        return runProgram(path, args);
    }
    // setpriv switches to user and group 65534 and drops all supplementary groups before running
    // path. "--" ends setpriv's own options.
    std::vector<std::string> all{"--reuid=65534", "--regid=65534", "--clear-groups", "--", path};
    all.insert(all.end(), args.begin(), args.end());
    return runProgram("/usr/bin/setpriv", all);
}

} // namespace

TEST(FolderOption, aMissingFolderOrAFileIsRefusedAndNothingIsMade) {
    ProgramCopies programs;
    TempFolder elsewhere;
    // A plain file, so that passing it as --folder gives the "is not a folder" case.
    writeFile(elsewhere.file("plain-file"), "x");
    // Taken first, so any file a refused program made beside the programs would show.
    const std::vector<std::string> before = namesIn(programs.folder().path());
    struct Case {
        std::string folder;
        std::string message;
    };
    const Case cases[] = {
        {elsewhere.file("missing"), "does not exist"},
        {elsewhere.file("plain-file"), "is not a folder"},
    };
    for (const Program& program : Programs) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(program.name) + " --folder " + c.folder);
            std::vector<std::string> args{"--folder", c.folder};
            args.insert(args.end(), program.after.begin(), program.after.end());
            const auto result = runProgram(programs.folder().file(program.name), args);
            EXPECT_EQ(result.exitCode, 1);
            // The message must name the option as well as give the reason.
            EXPECT_NE(result.output.find("--folder"), std::string::npos) << result.output;
            EXPECT_NE(result.output.find(c.message), std::string::npos) << result.output;
        }
        // --folder with no value must only fail; no particular message or exit code is required.
        const auto noValue = runProgram(programs.folder().file(program.name), {"--folder"});
        EXPECT_NE(noValue.exitCode, 0) << program.name;
    }
    EXPECT_EQ(namesIn(programs.folder().path()), before);
    EXPECT_EQ(namesIn(elsewhere.path()), std::vector<std::string>{"plain-file"});
}

TEST(FolderOption, anUnwritableFolderIsRefusedAndNothingIsMade) {
    ProgramCopies programs;
    TempFolder outer;
    ::chmod(outer.path().c_str(), 0755);
    const std::string data = outer.file("data");
    std::filesystem::create_directory(data);
    ::chmod(data.c_str(), 0555);
    const std::vector<std::string> before = namesIn(programs.folder().path());
    for (const Program& program : Programs) {
        SCOPED_TRACE(program.name);
        std::vector<std::string> args{"--folder", data};
        args.insert(args.end(), program.after.begin(), program.after.end());
        const auto result = runUnprivileged(programs.folder().file(program.name), args);
        EXPECT_EQ(result.exitCode, 1);
        EXPECT_NE(result.output.find("cannot be written"), std::string::npos) << result.output;
    }
    // No program made anything in the folder it could not write.
    EXPECT_TRUE(namesIn(data).empty());
    EXPECT_EQ(namesIn(programs.folder().path()), before);
}

TEST(FolderOption, theEncoderToolKeepsItsStateInTheFolder) {
    ProgramCopies programs;
    TempFolder data;
    // The card is written with --folder, and its state must land in the data folder.
    const auto put = runProgram(programs.folder().file("encoder-sim"),
                                {"--folder", data.path(), "card", "--lock", "010101", "--start",
                                 "24050113", "--number", "00000A1B2C"});
    ASSERT_EQ(put.exitCode, 0) << put.output;
    // --dir is the same folder.
    const auto status =
        runProgram(programs.folder().file("encoder-sim"), {"--dir", data.path(), "status"});
    EXPECT_NE(status.output.find("CardNo=00000A1B2C"), std::string::npos) << status.output;
    EXPECT_TRUE(fileExists(data.file("EncoderSim.ini")));
    // The state file exists only in the data folder, never beside the programs.
    EXPECT_FALSE(fileExists(programs.folder().file("EncoderSim.ini")));
}

// Installed, a file beside the programs names the service's data folder: the tools work there
// without --folder, --folder still wins, and a named folder that is missing is refused.
TEST(FolderOption, theFolderNamedBesideTheProgramsIsTheDefault) {
    ProgramCopies programs;
    TempFolder data;
    TempFolder other;
    // default-data-folder beside the programs names the data folder, with a trailing newline.
    writeFile(programs.folder().file("default-data-folder"), data.path() + "\n");
    const std::vector<std::string> before = namesIn(programs.folder().path());

    // No --folder is given, so both tools must use the folder named in default-data-folder.
    const auto set = runProgram(programs.folder().file("doorlock-settings"),
                                {"set", "SysOption.DoorlockPortNo", "9123"});
    ASSERT_EQ(set.exitCode, 0) << set.output;
    const auto show = runProgram(programs.folder().file("doorlock-settings"), {"show"});
    EXPECT_NE(show.output.find("9123"), std::string::npos) << show.output;
    const auto card =
        runProgram(programs.folder().file("encoder-sim"),
                   {"card", "--lock", "010101", "--start", "24050113", "--number", "00000A1B2C"});
    ASSERT_EQ(card.exitCode, 0) << card.output;
    const auto status = runProgram(programs.folder().file("encoder-sim"), {"status"});
    EXPECT_NE(status.output.find("CardNo=00000A1B2C"), std::string::npos) << status.output;
    EXPECT_TRUE(fileExists(data.file("Option.ini")));
    EXPECT_TRUE(fileExists(data.file("EncoderSim.ini")));
    // Nothing was made beside the programs, so every file went to the named folder.
    EXPECT_EQ(namesIn(programs.folder().path()), before);

    // --folder overrides the named folder, and the data folder's Option.ini keeps 9123.
    const auto elsewhere =
        runProgram(programs.folder().file("doorlock-settings"),
                   {"--folder", other.path(), "set", "SysOption.DoorlockPortNo", "9124"});
    ASSERT_EQ(elsewhere.exitCode, 0) << elsewhere.output;
    EXPECT_TRUE(fileExists(other.file("Option.ini")));
    EXPECT_NE(readFile(data.file("Option.ini")).find("9123"), std::string::npos);

    // The named folder now does not exist, so every program started without --folder must refuse.
    writeFile(programs.folder().file("default-data-folder"), other.file("missing") + "\n");
    for (const Program& program : Programs) {
        SCOPED_TRACE(program.name);
        const auto refused = runProgram(programs.folder().file(program.name), program.after);
        EXPECT_EQ(refused.exitCode, 1);
        EXPECT_NE(refused.output.find("default-data-folder"), std::string::npos) << refused.output;
        EXPECT_NE(refused.output.find("does not exist"), std::string::npos) << refused.output;
    }
}
