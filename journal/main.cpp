// doorlock-journal: the key journal from the command line on the server's PC: which keys were
// made, read or erased, when, on which encoder and at whose request. It reads KeyJournal.db in
// the data folder directly, read-only, and never changes it.

#include "JournalOutput.h"
#include "KeyJournalReader.h"

#include "platform/DataFolder.h"
#include "platform/ProgramFolder.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

namespace {

constexpr int ExitDone = 0;
constexpr int ExitRefused = 1;
constexpr int ExitUsage = 64; // as sysexits' EX_USAGE

const char* const Name = "doorlock-journal";

const char* const Usage =
    "usage: doorlock-journal [--folder DIR] [--room ROOM] [--from WHEN] [--to WHEN] [--csv]\n"
    "Lists the key journal's entries, newest first: every card issued, copied, read or erased,\n"
    "with the channel, who asked, the encoder and the answer.\n"
    "  --folder DIR  the data folder that holds KeyJournal.db (default: the server's)\n"
    "  --room ROOM   one room key: building + floor + room, as in Client.mdb\n"
    "  --from WHEN   entries at or after WHEN (local time)\n"
    "  --to WHEN     entries before WHEN; a bare date includes that whole day\n"
    "  --csv         CSV (UTF-8 with a byte-order mark) instead of a table\n"
    "WHEN is YYYY-MM-DD, YYYY-MM-DD HH:MM or YYYY-MM-DD HH:MM:SS.\n"
    "Exit codes: 0 done, 1 no journal or an unreadable one, 64 bad arguments.\n";

int usageError(const std::string& message) {
    std::fprintf(stderr, "%s: %s\nTry '%s --help'.\n", Name, message.c_str(), Name);
    return ExitUsage;
}

// The data folder without useFolderOption's check that it can be written: reading the journal
// needs only read access, which is all a security officer's account may have.
std::string folderOf(const std::string& given) {
    if (given.empty()) {
        const std::string installed = installedDataFolder();
        return installed.empty() ? programFolder() : installed;
    }
    return given.back() == '/' ? given : given + "/";
}

} // namespace

int main(int argc, char* argv[]) {
    std::string folder;
    JournalFilter filter;
    bool csv = false;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        const auto value = [&](std::string& out) {
            if (arg.find('=') != std::string::npos) {
                out = arg.substr(arg.find('=') + 1);
                return true;
            }
            if (i + 1 >= argc) {
                return false;
            }
            out = argv[++i];
            return true;
        };
        const std::string option = arg.substr(0, arg.find('='));
        std::string text;
        if (arg == "--help" || arg == "-h") {
            std::fputs(Usage, stdout);
            return ExitDone;
        } else if (arg == "--csv") {
            csv = true;
        } else if (option == "--folder") {
            if (!value(folder) || folder.empty()) {
                return usageError("--folder needs a folder");
            }
        } else if (option == "--room") {
            if (!value(text)) {
                return usageError("--room needs a room");
            }
            filter.Room = text;
        } else if (option == "--from" || option == "--to") {
            if (!value(text)) {
                return usageError(option + " needs a date");
            }
            int64_t utcMs = 0;
            if (!parseLocalMoment(text, option == "--to", utcMs)) {
                return usageError("'" + text +
                                  "' is not a date (YYYY-MM-DD, YYYY-MM-DD HH:MM or "
                                  "YYYY-MM-DD HH:MM:SS)");
            }
            (option == "--from" ? filter.FromUtcMs : filter.ToUtcMs) = utcMs;
        } else {
            return usageError("unknown argument '" + arg + "'");
        }
    }
    if (filter.FromUtcMs && filter.ToUtcMs && *filter.FromUtcMs >= *filter.ToUtcMs) {
        return usageError("--from must be before --to");
    }

    try {
        const KeyJournalReader reader(folderOf(folder) + "KeyJournal.db");
        const auto put = [](const std::string& text) {
            return std::fwrite(text.data(), 1, text.size(), stdout) == text.size();
        };
        bool written = true;
        if (csv) {
            // Written as it is read: the whole journal's export holds one entry in memory.
            written = put(JournalOutput::CsvHeader());
            reader.Each(filter, [&](const JournalRow& row) {
                written = put(JournalOutput::CsvLine(row));
                return written;
            });
        } else {
            // The table's columns are as wide as their widest value: every entry first.
            written = put(JournalOutput::Table(reader.Rows(filter)));
        }
        if (std::fflush(stdout) != 0 || !written) {
            std::fprintf(stderr, "%s: cannot write the output: %s\n", Name, std::strerror(errno));
            return ExitRefused;
        }
    } catch (const JournalReadError& error) {
        std::fprintf(stderr, "%s: %s\n", Name, error.what());
        return ExitRefused;
    }
    return ExitDone;
}
