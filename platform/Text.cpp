/*
 * ASCII-only text helpers: a case-insensitive comparison that folds only 'A'-'Z', and the decoding
 * of one hexadecimal digit.
 */
#include "platform/Text.h"

namespace {

char lower(char c) {
    // Only 'A'-'Z' move, by a fixed offset to 'a'-'z'. Bytes of multibyte text lie outside that
    // range and stay as they are.
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

} // namespace

bool equalsIgnoringCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) {
        return false;
    }
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (lower(a[i]) != lower(b[i])) {
            return false;
        }
    }
    return true;
}

int hexDigitValue(char c) {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    return -1;
}
