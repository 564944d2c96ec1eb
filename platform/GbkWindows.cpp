#include "platform/Gbk.h"

#include "platform/WideText.h"

#include <windows.h>

namespace {

constexpr UINT Gbk = 936;

bool isAscii(std::string_view text) {
    for (char c : text) {
        if (static_cast<unsigned char>(c) >= 0x80) {
            return false;
        }
    }
    return true;
}

// Every code unit that is not a character of the source (a lone surrogate, U+FFFD for bytes
// that were not UTF-8) becomes "?", as does every character that GBK lacks.
std::string toGbk(std::wstring_view wide) {
    std::string out;
    out.reserve(wide.size() * 2);
    for (size_t i = 0; i < wide.size();) {
        size_t units = 1;
        if (wide[i] >= 0xD800 && wide[i] <= 0xDBFF && i + 1 < wide.size() &&
            wide[i + 1] >= 0xDC00 && wide[i + 1] <= 0xDFFF) {
            units = 2;
        }
        char bytes[8];
        BOOL defaulted = FALSE;
        const int length = wide[i] == 0xFFFD
                               ? 0
                               : ::WideCharToMultiByte(Gbk, WC_NO_BEST_FIT_CHARS, wide.data() + i,
                                                       static_cast<int>(units), bytes, sizeof bytes,
                                                       nullptr, &defaulted);
        if (length <= 0 || defaulted) {
            out += '?';
        } else {
            out.append(bytes, static_cast<size_t>(length));
        }
        i += units;
    }
    return out;
}

} // namespace

std::string utf8ToGbk(std::string_view utf8) {
    // Most log lines and keys are plain ASCII: no conversion needed.
    if (isAscii(utf8)) {
        return std::string(utf8);
    }
    return toGbk(widen(utf8));
}

std::string gbkToUtf8(std::string_view gbk) {
    if (isAscii(gbk)) {
        return std::string(gbk);
    }
    // Byte by byte or pair by pair, so that a byte that is no GBK character becomes one "?".
    std::wstring wide;
    for (size_t i = 0; i < gbk.size();) {
        const auto lead = static_cast<unsigned char>(gbk[i]);
        if (lead < 0x80) {
            wide += static_cast<wchar_t>(lead);
            ++i;
            continue;
        }
        wchar_t character = 0;
        const bool pair = i + 1 < gbk.size() && lead >= 0x81 && lead <= 0xFE;
        if (pair && ::MultiByteToWideChar(Gbk, MB_ERR_INVALID_CHARS, gbk.data() + i, 2, &character,
                                          1) == 1) {
            wide += character;
            i += 2;
        } else {
            wide += L'?';
            ++i;
        }
    }
    return narrow(wide);
}
