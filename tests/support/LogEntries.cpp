/*
 * Reads a log file, converts it from GBK to UTF-8 with iconv, and splits the result into entries.
 * An entry ends at a CR LF that is followed by a twenty-character stamp, or that ends the text;
 * each entry is stored without its stamp and line end. Text that does not begin with a stamp, or
 * that ends without a final CR LF, throws.
 */
#include "LogEntries.h"

#include "TempFolder.h"

#include <cstddef>
#include <iconv.h>
#include <stdexcept>
#include <string_view>

namespace {

std::string gbkToUtf8(const std::string& gbk) {
    iconv_t cd = iconv_open("UTF-8", "GBK");
    if (cd == reinterpret_cast<iconv_t>(-1)) {
        throw std::runtime_error("iconv cannot convert GBK");
    }
    // Twice the input is enough: a two-byte GBK character becomes at most three UTF-8 bytes, and a
    // one-byte ASCII character stays one byte.
    std::string out(gbk.size() * 2 + 4, '\0');
    char* in = const_cast<char*>(gbk.data());
    std::size_t inLeft = gbk.size();
    char* outPtr = out.data();
    std::size_t outLeft = out.size();
    const std::size_t result = iconv(cd, &in, &inLeft, &outPtr, &outLeft);
    iconv_close(cd);
    // An invalid or incomplete GBK sequence fails the whole read; no partial text is returned.
    if (result == static_cast<std::size_t>(-1)) {
        throw std::runtime_error("the log file is not valid GBK");
    }
    // Shrinks the buffer to the bytes iconv actually wrote.
    out.resize(out.size() - outLeft);
    return out;
}

bool isDigit(char c) {
    return c >= '0' && c <= '9';
}

// "yyyy-mm-dd hh:nn:ss " at position `at`.
bool stampAt(std::string_view text, std::size_t at) {
    static constexpr std::string_view shape = "0000-00-00 00:00:00 ";
    // Needs at ≤ text.size(); callers pass 0 or a position just past a CR LF inside the text.
    if (text.size() - at < shape.size()) {
        return false;
    }
    for (std::size_t i = 0; i < shape.size(); ++i) {
        const char c = text[at + i];
        // A '0' in the shape accepts any digit, and every other character must match exactly, so
        // "1999-12-31 23:59:59 " fits but "1999/12/31 ..." does not.
        if (shape[i] == '0' ? !isDigit(c) : c != shape[i]) {
            return false;
        }
    }
    return true;
}

} // namespace

std::vector<std::string> readLogEntries(const std::string& path) {
    const std::string text = gbkToUtf8(readFile(path));
    constexpr std::size_t stampLength = 20;
    std::vector<std::string> entries;
    if (text.empty()) {
        return entries;
    }
    if (!stampAt(text, 0)) {
        throw std::runtime_error(path + " does not begin with a time stamp");
    }
    std::size_t begin = 0;
    while (begin < text.size()) {
        // The entry runs to the next CR LF that is followed by a stamp (or ends the file).
        std::size_t end = text.find("\r\n", begin + stampLength);
        // A CR LF that is not followed by a stamp is a line break inside the entry. A CR LF at the
        // very end of the text (end + 2 == size) closes the last entry.
        while (end != std::string::npos && end + 2 < text.size() && !stampAt(text, end + 2)) {
            end = text.find("\r\n", end + 2);
        }
        if (end == std::string::npos) {
            throw std::runtime_error(path + " ends inside an entry");
        }
        // From "<stamp>Started\r\n" this keeps "Started", the text between the stamp and the CR
        // LF.
        entries.push_back(text.substr(begin + stampLength, end - begin - stampLength));
        begin = end + 2;
    }
    return entries;
}
