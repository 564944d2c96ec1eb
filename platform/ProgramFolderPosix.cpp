#include "platform/ProgramFolder.h"

#include <filesystem>
#include <system_error>

std::string programFolder() {
    // The folder is fixed for the life of the process; work it out once.
    static const std::string folder = [] {
        std::error_code error;
        std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", error);
        if (error) {
            exe = std::filesystem::current_path() / "program";
        }
        std::string text = exe.parent_path().string();
        if (text.empty() || text.back() != '/') {
            text += '/';
        }
        return text;
    }();
    return folder;
}
