#include "platform/DataFolder.h"

#include "platform/FileSystem.h"
#include "platform/FolderAccess.h"
#include "platform/ProgramFolder.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string_view>
#include <system_error>

namespace {

// Set once by useFolderOption, before the program starts any thread.
std::string& chosenFolder() {
    static std::string folder;
    return folder;
}

std::string programName(const char* argv0) {
    const std::string_view path = argv0 != nullptr ? argv0 : "program";
    const size_t slash = path.find_last_of(folderSeparators());
    return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

// Removes argv[index .. index + count) and keeps the terminating null pointer in place.
void removeArguments(int& argc, char** argv, int index, int count) {
    for (int i = index; i + count <= argc; ++i) {
        argv[i] = argv[i + count];
    }
    argc -= count;
}

// The folder made absolute, with its trailing separator.
std::string absoluteFolder(const std::string& folder) {
    std::error_code error;
    // "/" between names on every platform, as the program folder has them.
    std::string absolute =
        std::filesystem::absolute(folder, error).lexically_normal().generic_string();
    if (error) {
        absolute = folder;
    }
    if (absolute.empty() || absolute.back() != '/') {
        absolute += '/';
    }
    return absolute;
}

// Checks the folder and makes it the data folder; false (with the reason on standard error) when
// it cannot be one.
bool chooseFolder(const std::string& folder, const char* argv0, const std::string& origin) {
    const std::string problem = folderProblem(folder);
    if (!problem.empty()) {
        std::fprintf(stderr, "%s: %s: %s\n", programName(argv0).c_str(), origin.c_str(),
                     problem.c_str());
        return false;
    }
    const std::string absolute = absoluteFolder(folder);
    chosenFolder() = absolute;
    setProcessEnvironment("ENCODER_SIM_DIR", absolute);
    return true;
}

} // namespace

std::string dataFolder() {
    const std::string& folder = chosenFolder();
    if (!folder.empty()) {
        return folder;
    }
    const std::string installed = installedDataFolder();
    return installed.empty() ? programFolder() : installed;
}

std::string installedDataFolder() {
    // Fixed for the life of the process, like the program folder.
    static const std::string folder = [] {
        const std::optional<std::string> text =
            readWholeFile(programFolder() + kInstalledDataFolderFile);
        if (!text) {
            return std::string();
        }
        std::string line = text->substr(0, text->find_first_of("\r\n"));
        const size_t end = line.find_last_not_of(" \t");
        line.erase(end == std::string::npos ? 0 : end + 1);
        if (line.empty()) {
            return line;
        }
        // "%NAME%..." begins with the environment's NAME, so that an installer that cannot know
        // the machine's folders names one ("%ProgramData%\QJR7Doorlock\").
        const size_t close =
            line.size() > 1 && line[0] == '%' ? line.find('%', 1) : std::string::npos;
        if (close != std::string::npos) {
            const char* value = std::getenv(line.substr(1, close - 1).c_str());
            line = std::string(value != nullptr ? value : "") + line.substr(close + 1);
        }
        // A relative name counts from the program folder, not from wherever the tool was run.
        return absoluteFolder((std::filesystem::path(programFolder()) / line).string());
    }();
    return folder;
}

std::string folderProblem(const std::string& folder) {
    if (folder.empty()) {
        return "no folder given";
    }
    std::error_code error;
    const auto status = std::filesystem::status(folder, error);
    if (!std::filesystem::exists(status)) {
        return "the folder '" + folder + "' does not exist";
    }
    if (!std::filesystem::is_directory(status)) {
        return "'" + folder + "' is not a folder";
    }
    return folderWriteProblem(folder);
}

bool useFolderOption(int& argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        std::string folder;
        int used = 0;
        if (arg == "--folder") {
            if (i + 1 >= argc) {
                std::fprintf(stderr, "%s: --folder needs a folder\n", programName(argv[0]).c_str());
                return false;
            }
            folder = argv[i + 1];
            used = 2;
        } else if (arg.rfind("--folder=", 0) == 0) {
            folder = std::string(arg.substr(9));
            used = 1;
        } else {
            continue;
        }
        if (!chooseFolder(folder, argv[0], "--folder")) {
            return false;
        }
        removeArguments(argc, argv, i, used);
        return true;
    }
    const std::string installed = installedDataFolder();
    if (!installed.empty()) {
        return chooseFolder(installed, argv[0],
                            "the data folder named in " + programFolder() +
                                kInstalledDataFolderFile);
    }
    return true;
}
