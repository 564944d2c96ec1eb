#include "platform/DataFolder.h"

#include "platform/ProgramFolder.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <string_view>
#include <system_error>
#include <unistd.h>

namespace {

// Set once by useFolderOption, before the program starts any thread.
std::string& chosenFolder() {
    static std::string folder;
    return folder;
}

std::string programName(const char* argv0) {
    const std::string_view path = argv0 != nullptr ? argv0 : "program";
    const size_t slash = path.rfind('/');
    return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

// Removes argv[index .. index + count) and keeps the terminating null pointer in place.
void removeArguments(int& argc, char** argv, int index, int count) {
    for (int i = index; i + count <= argc; ++i) {
        argv[i] = argv[i + count];
    }
    argc -= count;
}

} // namespace

std::string dataFolder() {
    const std::string& folder = chosenFolder();
    return folder.empty() ? programFolder() : folder;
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
    // An unnamed file that vanishes on close proves that files can be made there, also where
    // the permission bits say nothing (root, a read-only mount). Where the file system has no
    // unnamed files, the permission check stands in.
    const int fd = ::open(folder.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600);
    if (fd >= 0) {
        ::close(fd);
        return {};
    }
    const int openError = errno;
    if ((openError == EOPNOTSUPP || openError == EISDIR) &&
        ::access(folder.c_str(), W_OK | X_OK) == 0) {
        return {};
    }
    return "the folder '" + folder + "' cannot be written (" + std::strerror(openError) + ")";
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
        const std::string problem = folderProblem(folder);
        if (!problem.empty()) {
            std::fprintf(stderr, "%s: --folder: %s\n", programName(argv[0]).c_str(),
                         problem.c_str());
            return false;
        }
        std::error_code error;
        std::string absolute = std::filesystem::absolute(folder, error).lexically_normal().string();
        if (error) {
            absolute = folder;
        }
        if (absolute.empty() || absolute.back() != '/') {
            absolute += '/';
        }
        chosenFolder() = absolute;
        ::setenv("ENCODER_SIM_DIR", absolute.c_str(), 1);
        removeArguments(argc, argv, i, used);
        return true;
    }
    return true;
}
