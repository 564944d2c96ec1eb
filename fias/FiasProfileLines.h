#pragma once
// Thread-safety: any thread; it keeps no state.

#include <functional>
#include <string>

// One meaningful line of a site's profile file (the room map, the encoder table): a section
// header "[Name]" or an entry "key=value", name and value trimmed.
struct FiasProfileLine {
    int Number = 0; // counted from 1
    bool IsSection = false;
    std::string Name;  // the section's name, or the entry's key
    std::string Value; // the entry's value; empty for a section
};

// Hands the text's lines to `visit` one after another, leaving out blank lines and comments (";"
// or "#" first). A section header without its "]" and a line that is neither header nor
// "key=value" go to `fail` with the line's number instead; `fail` throws the caller's error.
void forEachProfileLine(const std::string& text,
                        const std::function<void(const std::string& what, int line)>& fail,
                        const std::function<void(const FiasProfileLine&)>& visit);
