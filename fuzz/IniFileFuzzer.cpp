// Fuzz target: bytes as an Option.ini. Every read function on a few sections and keys, then one
// write, then reads again. Checked: the written value reads back; the write changes only its own
// line (or adds its key, and its section when new, with at most a line end added to an
// unterminated last line), so every other line stays byte for byte; no other key changes value.
//
// Which key is written and its value come from the input's last bytes, so that a crash
// reproduces from its file alone.
//
// Thread-safety: libFuzzer calls the entry point on one thread.

#include "platform/IniFile.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>
#include <unistd.h>
#include <vector>

namespace {

[[noreturn]] void fail(const char* what, std::string_view detail) {
    std::fprintf(stderr, "inifile_fuzzer: %s: %.*s\n", what, static_cast<int>(detail.size()),
                 detail.data());
    std::abort();
}

std::string scratchFile() {
    const char* const bases[] = {"/dev/shm", std::getenv("TMPDIR"), "/tmp"};
    for (const char* base : bases) {
        if (base == nullptr || ::access(base, W_OK) != 0) {
            continue;
        }
        std::string pattern = std::string(base) + "/inifile-fuzz-XXXXXX";
        const int fd = ::mkstemp(pattern.data());
        if (fd >= 0) {
            ::close(fd);
            return pattern;
        }
    }
    fail("no scratch file", "");
}

// Removed at exit.
struct ScratchFile {
    std::string path = scratchFile();
    ~ScratchFile() { ::unlink(path.c_str()); }
};

void writeBytes(const std::string& path, std::string_view bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!out) {
        fail("cannot write the scratch file", path);
    }
}

std::string readBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Lines with their line ends, split after each LF.
std::vector<std::string> linesOf(std::string_view text) {
    std::vector<std::string> lines;
    std::size_t begin = 0;
    while (begin < text.size()) {
        std::size_t end = text.find('\n', begin);
        end = end == std::string_view::npos ? text.size() : end + 1;
        lines.emplace_back(text.substr(begin, end - begin));
        begin = end;
    }
    return lines;
}

bool endsWithLineEnd(std::string_view line) {
    return !line.empty() && line.back() == '\n';
}

// The rewrite may replace one line, or insert one or two lines (the key, or a section header
// and the key); only an unterminated last line may gain a line end.
void checkOnlyTheKeyLineChanged(const std::string& before, const std::string& after) {
    const std::vector<std::string> o = linesOf(before);
    const std::vector<std::string> n = linesOf(after);
    std::size_t prefix = 0;
    while (prefix < o.size() && prefix < n.size() && o[prefix] == n[prefix]) {
        ++prefix;
    }
    std::size_t suffix = 0;
    while (suffix < o.size() - prefix && suffix < n.size() - prefix &&
           o[o.size() - 1 - suffix] == n[n.size() - 1 - suffix]) {
        ++suffix;
    }
    const std::size_t changedOld = o.size() - prefix - suffix;
    const std::size_t changedNew = n.size() - prefix - suffix;
    if (n.size() == o.size()) {
        if (changedOld > 1) {
            fail("a write changed more than its own line", after);
        }
        return;
    }
    if (n.size() < o.size() || n.size() - o.size() > 2) {
        fail("a write removed lines or added too many", after);
    }
    if (changedOld == 0) {
        return;
    }
    // The one old line that differs must be an unterminated one that only gained its line end.
    const std::string& old = o[prefix];
    const std::string& now = n[prefix];
    if (changedOld != 1 || changedNew != changedOld + (n.size() - o.size()) ||
        endsWithLineEnd(old) || now.compare(0, old.size(), old) != 0 ||
        (now.substr(old.size()) != "\n" && now.substr(old.size()) != "\r\n")) {
        fail("a write changed an unrelated line", after);
    }
}

// Names as the programs spell them, in other letter case, and absent ones.
const char* const Sections[] = {"DoorlockOption", "sysoption", "Other"};
const char* const Keys[] = {"PortName", "DELAYMINUTES", "NoSuchKey"};

struct Reading {
    bool exists;
    std::string text;
};

Reading readKey(const IniFile& ini, const char* section, const char* key) {
    const bool exists = ini.valueExists(section, key);
    const std::string text = ini.readString(section, key, "\x01missing");
    if (exists == (text == "\x01missing")) {
        fail("valueExists and readString disagree", text);
    }
    const int32_t number = ini.readInteger(section, key, 7);
    if (!exists && number != 7) {
        fail("a missing key reads as a number", text);
    }
    ini.readBool(section, key, true);
    return {exists, text};
}

bool sameIgnoringCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) {
        return false;
    }
    for (std::size_t i = 0; i < a.size(); ++i) {
        const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; };
        if (lower(a[i]) != lower(b[i])) {
            return false;
        }
    }
    return true;
}

// A value that the profile rules keep as written: printable ASCII, no blank at either end.
std::string valueFrom(std::string_view bytes) {
    std::string value;
    for (const char c : bytes) {
        if (c >= ' ' && c < 0x7F) {
            value += c;
        }
    }
    const std::size_t begin = value.find_first_not_of(' ');
    if (begin == std::string::npos) {
        return "";
    }
    return value.substr(begin, value.find_last_not_of(' ') + 1 - begin);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static ScratchFile scratch;
    const std::string content(reinterpret_cast<const char*>(data), size);
    writeBytes(scratch.path, content);

    IniFile ini(scratch.path);
    std::vector<Reading> before;
    for (const char* section : Sections) {
        for (const char* key : Keys) {
            before.push_back(readKey(ini, section, key));
        }
    }

    const unsigned char pick = size > 0 ? data[size - 1] : 0;
    const char* const section = Sections[pick % std::size(Sections)];
    const char* const key = Keys[(pick / std::size(Sections)) % std::size(Keys)];
    const std::string value =
        valueFrom(std::string_view(content).substr(size - std::min<size_t>(size, 16)));
    ini.writeString(section, key, value);

    const std::string after = readBytes(scratch.path);
    if (ini.readString(section, key, "\x01missing") != value) {
        fail("the written value does not read back", after);
    }
    checkOnlyTheKeyLineChanged(content, after);

    std::size_t index = 0;
    for (const char* otherSection : Sections) {
        for (const char* otherKey : Keys) {
            const Reading& old = before[index++];
            if (sameIgnoringCase(otherSection, section) && sameIgnoringCase(otherKey, key)) {
                continue;
            }
            const Reading now = readKey(ini, otherSection, otherKey);
            if (now.exists != old.exists || now.text != old.text) {
                fail("a write changed another key", after);
            }
        }
    }
    return 0;
}
