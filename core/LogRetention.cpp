/*
 * Finds and deletes daily operation logs older than a retention window. parseLogFileName accepts
 * only the yyyymmdd.LOG form and turns its date into a whole day count. deleteOldLogs compares
 * that count with today's to pick files, skipping the file in use. Failures to list the folder or
 * remove a file are swallowed; the result names only files actually removed.
 */
#include "LogRetention.h"

#include <cmath>
#include <filesystem>
#include <system_error>

bool parseLogFileName(const std::string& name, int64_t& day) {
    if (name.size() != 12 || name.compare(8, 4, ".LOG") != 0) {
        return false;
    }
    for (size_t i = 0; i < 8; ++i) {
        if (name[i] < '0' || name[i] > '9') {
            return false;
        }
    }
    DateTimeFields fields;
    fields.year = std::stoi(name.substr(0, 4));
    fields.month = std::stoi(name.substr(4, 2));
    fields.day = std::stoi(name.substr(6, 2));
    TDateTime value = 0;
    // Eight digits are not enough: tryEncodeDateTime rejects an impossible date such as month 13.
    if (!tryEncodeDateTime(fields, value)) {
        return false;
    }
    day = static_cast<int64_t>(std::floor(value));
    return true;
}

std::vector<std::string> deleteOldLogs(const std::string& folder, TDateTime today, int32_t keepDays,
                                       const std::string& inUse) {
    std::vector<std::string> deleted;
    if (keepDays <= 0) {
        return deleted;
    }
    const auto todayNumber = static_cast<int64_t>(std::floor(today));
    const std::filesystem::path inUsePath =
        inUse.empty() ? std::filesystem::path() : std::filesystem::path(inUse).lexically_normal();
    std::error_code error;
    std::filesystem::directory_iterator entries(folder, error);
    if (error) {
        return deleted;
    }
    // Names first, deletions after: the folder is not changed while it is being read.
    std::vector<std::filesystem::path> old;
    for (const auto& entry : entries) {
        const std::string name = entry.path().filename().string();
        int64_t day = 0;
        std::error_code typeError;
        if (!parseLogFileName(name, day) || !entry.is_regular_file(typeError) ||
            todayNumber - day <= keepDays || entry.path().lexically_normal() == inUsePath) {
            continue;
        }
        old.push_back(entry.path());
    }
    for (const auto& path : old) {
        std::error_code removeError;
        // A failed removal is skipped quietly and left out of the result.
        if (std::filesystem::remove(path, removeError)) {
            deleted.push_back(path.filename().string());
        }
    }
    return deleted;
}
