/*
 * Makes a unique temporary folder and removes it with its contents on destruction, and offers
 * whole-file read, write and line-reading helpers that the test support code shares. The folder
 * path ends with "/" so file names can be appended directly.
 */
#include "TempFolder.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <vector>

TempFolder::TempFolder() {
    const std::filesystem::path base = std::filesystem::temp_directory_path() / "doorlock-XXXXXX";
    std::string pattern = base.string();
    // mkdtemp rewrites the trailing XXXXXX in place, so it needs a writable NUL-terminated buffer
    // instead of the string's data.
    std::vector<char> buffer(pattern.begin(), pattern.end());
    buffer.push_back('\0');
    if (mkdtemp(buffer.data()) == nullptr) {
        throw std::runtime_error("cannot create a temporary folder");
    }
    m_path = std::string(buffer.data()) + "/";
}

TempFolder::~TempFolder() {
    // Only the error_code overloads are used, so the destructor never throws; an error just ends
    // the walk or skips a step.
    std::error_code error;
    // Tests make files and folders read-only; give the permissions back before removing.
    for (auto it = std::filesystem::recursive_directory_iterator(m_path, error);
         it != std::filesystem::recursive_directory_iterator(); it.increment(error)) {
        // Owner read, write and execute are added back, since remove_all cannot delete the entries
        // of a folder without write and execute permission.
        std::filesystem::permissions(it->path(), std::filesystem::perms::owner_all,
                                     std::filesystem::perm_options::add, error);
    }
    std::filesystem::permissions(m_path, std::filesystem::perms::owner_all,
                                 std::filesystem::perm_options::add, error);
    std::filesystem::remove_all(m_path, error);
}

std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    // A missing file leaves the stream empty, so the result is "".
    out << in.rdbuf();
    return out.str();
}

void writeFile(const std::string& path, const std::string& content) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << content;
    // Checked after writing, so failing to open or to write both throw.
    if (!out) {
        throw std::runtime_error("cannot write " + path);
    }
}

bool fileExists(const std::string& path) {
    return std::filesystem::exists(path);
}

std::vector<std::string> readLines(const std::string& path) {
    const std::string text = readFile(path);
    std::vector<std::string> lines;
    size_t begin = 0;
    // Example: "a\r\n\nb" gives "a" and "b"; the empty middle line is dropped and a last line
    // without a line end is still taken.
    while (begin < text.size()) {
        size_t end = text.find('\n', begin);
        if (end == std::string::npos) {
            end = text.size();
        }
        std::string line = text.substr(begin, end - begin);
        if (!line.empty() && line.back() == '\r') {
            line.pop_back();
        }
        if (!line.empty()) {
            lines.push_back(std::move(line));
        }
        begin = end + 1;
    }
    return lines;
}
