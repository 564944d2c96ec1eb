/*
 * Splits a profile text on '\n' and trims each line. It skips blank and comment lines, and calls
 * visit for each section header or key=value entry, passing malformed lines to fail with their
 * number.
 */
#include "FiasProfileLines.h"

#include "platform/DateTime.h"

#include <string_view>

void forEachProfileLine(const std::string& text,
                        const std::function<void(const std::string& what, int line)>& fail,
                        const std::function<void(const FiasProfileLine&)>& visit) {
    // One object is reused for every line; Number counts every physical line, skipped ones
    // included.
    FiasProfileLine line;
    std::size_t pos = 0;
    // The <= also handles a last line with no '\n'. A trailing '\n' yields one empty extra line,
    // which is skipped; an empty text visits nothing.
    while (pos <= text.size()) {
        std::size_t end = text.find('\n', pos);
        if (end == std::string::npos) {
            end = text.size();
        }
        const std::string content = trim(std::string_view(text).substr(pos, end - pos));
        pos = end + 1;
        ++line.Number;
        if (content.empty() || content[0] == ';' || content[0] == '#') {
            continue;
        }
        if (content[0] == '[') {
            if (content.back() != ']') {
                fail("节名没有 ]", line.Number);
            }
            line.IsSection = true;
            // For example, "[ Rooms ]" gives the name "Rooms".
            line.Name = trim(std::string_view(content).substr(1, content.size() - 2));
            line.Value.clear();
        } else {
            // Only the first '=' splits, so "k = a=b" gives the key "k" and the value "a=b".
            const std::size_t equals = content.find('=');
            if (equals == std::string::npos) {
                fail("不是 键=值 的格式", line.Number);
            }
            line.IsSection = false;
            line.Name = trim(std::string_view(content).substr(0, equals));
            line.Value = trim(std::string_view(content).substr(equals + 1));
        }
        visit(line);
    }
}
