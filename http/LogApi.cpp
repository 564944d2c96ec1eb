/*
 * Serves the daily operation log files from the folder of the open log, or from the data folder
 * when there is no log or its name has no folder. Days lists files named as eight digits plus
 * ".LOG", newest first, with their sizes. Day checks the requested date with fileDay before
 * building any path. It then either returns the file's bytes unchanged or decodes a window of
 * whole lines into entries with entriesOf. The window is the last TailBytes on a first read and
 * everything after ?from=N on later reads, and next tells the page where to resume.
 */
#include "LogApi.h"

#include "DataFiles.h"
#include "LogFileUnit.h"
#include "platform/Gbk.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <charconv>
#include <filesystem>
#include <fstream>

namespace {

using nlohmann::json;

// Takes the open log file's name up to and including its last '/', so day files are looked for
// where the current log is written.
std::string logFolder() {
    if (LogFile != nullptr) {
        const std::string& name = LogFile->FileName;
        const std::size_t slash = name.find_last_of('/');
        if (slash != std::string::npos) {
            return name.substr(0, slash + 1);
        }
    }
    return DataFiles::Folder();
}

bool digits(std::string_view text) {
    return !text.empty() &&
           std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// "YYYY-MM-DD", a real date, as "yyyymmdd"; empty for anything else.
std::string fileDay(const std::string& day) {
    // The shape is checked first (ten characters, dashes at positions 4 and 7, digits elsewhere),
    // so std::stoi below only ever sees digits.
    if (day.size() != 10 || day[4] != '-' || day[7] != '-' || !digits(day.substr(0, 4)) ||
        !digits(day.substr(5, 2)) || !digits(day.substr(8, 2))) {
        return {};
    }
    const int year = std::stoi(day.substr(0, 4));
    const int month = std::stoi(day.substr(5, 2));
    const int date = std::stoi(day.substr(8, 2));
    static const int lengths[] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    // February is 28 days unless leap; the table's 29 applies only then. So day 29 of February is
    // rejected for 1900 (divisible by 100, not 400) and accepted for 2000, and any year before
    // 1900 is refused.
    if (year < 1900 || month < 1 || month > 12 || date < 1 ||
        date > (month == 2 && !leap ? 28 : lengths[month - 1])) {
        return {};
    }
    return day.substr(0, 4) + day.substr(5, 2) + day.substr(8, 2);
}

// An entry begins with its time stamp, "yyyy-mm-dd hh:nn:ss "; a line without one continues the
// entry before it (a request logged after a line break).
bool stamped(std::string_view line) {
    constexpr std::string_view shape = "0000-00-00 00:00:00 ";
    if (line.size() < shape.size()) {
        return false;
    }
    for (std::size_t i = 0; i < shape.size(); ++i) {
        // Each '0' in shape stands for any digit and every other character must match exactly,
        // including the space after the seconds.
        if (shape[i] == '0' ? (line[i] < '0' || line[i] > '9') : line[i] != shape[i]) {
            return false;
        }
    }
    return true;
}

// The entries of complete lines in `bytes` (GBK), newest first.
json entriesOf(std::string_view bytes) {
    json entries = json::array();
    std::vector<std::pair<std::string, std::string>> list;
    std::size_t start = 0;
    // Day passes only text that ends in a line feed, so every search here finds one and the loop
    // stops exactly at the buffer's end.
    while (start < bytes.size()) {
        std::size_t end = bytes.find('\n', start);
        std::string_view line = bytes.substr(start, end - start);
        start = end + 1;
        if (!line.empty() && line.back() == '\r') {
            line.remove_suffix(1);
        }
        // Decoding happens before the stamp check, so the 19-character time and the text after its
        // space are cut from the UTF-8 form.
        const std::string text = gbkToUtf8(line);
        if (stamped(text)) {
            list.emplace_back(text.substr(0, 19), text.substr(20));
        } else if (!list.empty()) {
            list.back().second += "\n" + text;
        } else {
            list.emplace_back(std::string(), text);
        }
    }
    // The list is in file order, so walking it backwards gives newest first.
    for (auto entry = list.rbegin(); entry != list.rend(); ++entry) {
        entries.push_back({{"time", entry->first.empty() ? json(nullptr) : json(entry->first)},
                           {"text", entry->second}});
    }
    return entries;
}

HttpResponse badDay(const std::string& day) {
    return problemResponse(400, "'" + day + "' 不是日期（YYYY-MM-DD）",
                           {{"field", "day"}, {"code", "request"}});
}

} // namespace

HttpResponse LogApi::Days() {
    json days = json::array();
    std::error_code error;
    std::vector<std::pair<std::string, uintmax_t>> found;
    // Errors go into error and are not reported, so an unreadable folder yields an empty list
    // instead of a failure.
    for (const auto& item : std::filesystem::directory_iterator(logFolder(), error)) {
        const std::string name = item.path().filename().string();
        if (name.size() == 12 && name.substr(8) == ".LOG" && digits(name.substr(0, 8)) &&
            item.is_regular_file(error)) {
            found.emplace_back(name.substr(0, 8), item.file_size(error));
        }
    }
    // Descending order on the pair puts the greatest yyyymmdd, the newest day, first.
    std::sort(found.begin(), found.end(), [](const auto& a, const auto& b) { return a > b; });
    for (const auto& [day, size] : found) {
        days.push_back({{"day", day.substr(0, 4) + "-" + day.substr(4, 2) + "-" + day.substr(6, 2)},
                        {"size", size}});
    }
    return jsonResponse(200, {{"days", days}});
}

HttpResponse LogApi::Day(const HttpRequest& request, const std::string& day, bool file) {
    const std::string stem = fileDay(day);
    if (stem.empty()) {
        return badDay(day);
    }
    const std::string name = logFolder() + stem + ".LOG";
    std::ifstream in(name, std::ios::binary);
    if (!in) {
        return problemResponse(404, "这一天没有日志：" + day, {{"code", "not-found"}});
    }
    // The whole file is read on each call; the tail and from limits only cut what is decoded and
    // sent.
    const std::string bytes((std::istreambuf_iterator<char>(in)), {});
    if (file) {
        HttpResponse response;
        response.contentType = "text/plain; charset=GBK";
        response.body = bytes;
        response.headers.emplace_back("Content-Disposition",
                                      "attachment; filename=\"" + stem + ".LOG\"");
        response.headers.emplace_back("Cache-Control", "no-store");
        return response;
    }
    std::size_t from = 0;
    bool truncated = false;
    bool reset = false;
    if (const auto text = request.queryValue("from")) {
        const char* end = text->data() + text->size();
        // from_chars into an unsigned size refuses a sign, so from=-1 and an empty from both get a
        // 400.
        const auto [stop, error] = std::from_chars(text->data(), end, from);
        if (error != std::errc() || stop != end) {
            return problemResponse(400, "参数from应为上一次给出的next",
                                   {{"field", "from"}, {"code", "request"}});
        }
        if (from > bytes.size()) {
            // The file is shorter than the page had it: read again from the start.
            from = 0;
            reset = true;
        }
    }
    // A first read or a reset starts at most TailBytes from the end, just after the first line
    // feed in that stretch, so the first entry is a whole line. Example: a 3 MiB file starts at
    // the first line end after 2 MiB and reports truncated.
    if (!request.queryValue("from") || reset) {
        if (bytes.size() > TailBytes) {
            from = bytes.find('\n', bytes.size() - TailBytes) + 1;
            truncated = true;
        }
    }
    // Only whole lines: the rest is read at the next call, once its line end is written.
    const std::size_t lastEnd = bytes.rfind('\n');
    // next is the byte after the last line feed, or stays at from when no whole line lies beyond
    // from. Example: in a 1000-byte file whose last line feed is at 949, next is 950 and the 50
    // bytes after it wait for their line end.
    const std::size_t next =
        lastEnd == std::string::npos || lastEnd + 1 < from ? from : lastEnd + 1;
    const std::string_view chunk = std::string_view(bytes).substr(from, next - from);
    HttpResponse response = jsonResponse(200, {{"day", day},
                                               {"size", bytes.size()},
                                               {"next", next},
                                               {"truncated", truncated},
                                               {"reset", reset},
                                               {"entries", entriesOf(chunk)}});
    response.headers.emplace_back("Cache-Control", "no-store");
    return response;
}
