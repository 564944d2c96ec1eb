/*
 * Converts FIAS record bytes between the site's code page and UTF-8, with a strict UTF-8 validator
 * that both decoding and character-counted truncation rely on.
 */
#include "FiasText.h"

#include "platform/Gbk.h"

namespace {

// The length of the valid UTF-8 sequence at text[i], or 0.
std::size_t sequenceLength(std::string_view text, std::size_t i) {
    // Follows the UTF-8 well-formedness ranges: C0, C1 and F5 upward never lead, and the tighter
    // second-byte bounds after E0, ED, F0 and F4 reject overlong forms, surrogates and code points
    // above U+10FFFF.
    const auto lead = static_cast<unsigned char>(text[i]);
    std::size_t length = 0;
    unsigned char min2 = 0x80, max2 = 0xBF;
    if (lead < 0x80) {
        return 1;
    } else if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        min2 = lead == 0xE0 ? 0xA0 : 0x80;
        max2 = lead == 0xED ? 0x9F : 0xBF;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        min2 = lead == 0xF0 ? 0x90 : 0x80;
        max2 = lead == 0xF4 ? 0x8F : 0xBF;
    } else {
        return 0;
    }
    // A sequence cut off by the end of the text counts as invalid.
    if (text.size() - i < length) {
        return 0;
    }
    for (std::size_t k = 1; k < length; ++k) {
        const auto c = static_cast<unsigned char>(text[i + k]);
        const unsigned char lo = k == 1 ? min2 : 0x80;
        const unsigned char hi = k == 1 ? max2 : 0xBF;
        if (c < lo || c > hi) {
            return 0;
        }
    }
    return length;
}

} // namespace

std::string fiasDecode(std::string_view bytes, bool utf8) {
    if (!utf8) {
        return gbkToUtf8(bytes);
    }
    std::string text;
    text.reserve(bytes.size());
    for (std::size_t i = 0; i < bytes.size();) {
        const std::size_t length = sequenceLength(bytes, i);
        // Each byte that starts no valid sequence becomes one '?', and decoding resumes at the
        // very next byte.
        if (length == 0) {
            text += '?';
            ++i;
        } else {
            text.append(bytes.substr(i, length));
            i += length;
        }
    }
    return text;
}

std::string fiasEncode(std::string_view text, bool utf8) {
    return utf8 ? std::string(text) : utf8ToGbk(text);
}

std::string firstCharacters(std::string_view text, std::size_t count) {
    std::size_t i = 0;
    for (std::size_t n = 0; n < count && i < text.size(); ++n) {
        const std::size_t length = sequenceLength(text, i);
        // An invalid byte counts as one character, so the cut never splits a valid sequence; count
        // 1 of "é!" keeps both bytes of é.
        i += length == 0 ? 1 : length;
    }
    return std::string(text.substr(0, i));
}
