#include "platform/Gbk.h"

#include <cerrno>
#include <iconv.h>

namespace {

// Converts with iconv, putting "?" for every character or byte that cannot be converted.
// One converter per thread and direction, opened on first use: opening one costs more than a
// whole log line's conversion.
class Converter {
public:
    Converter(const char* to, const char* from) : m_cd(iconv_open(to, from)) {}
    ~Converter() {
        if (valid()) {
            iconv_close(m_cd);
        }
    }
    Converter(const Converter&) = delete;
    Converter& operator=(const Converter&) = delete;
    bool valid() const { return m_cd != reinterpret_cast<iconv_t>(-1); }
    iconv_t get() const {
        iconv(m_cd, nullptr, nullptr, nullptr, nullptr); // back to the initial state
        return m_cd;
    }

private:
    iconv_t m_cd;
};

std::string convert(const Converter& converter, const char* from, std::string_view input) {
    if (!converter.valid()) {
        return std::string(input);
    }
    iconv_t cd = converter.get();
    std::string out;
    out.reserve(input.size() * 2 + 4);
    char* in = const_cast<char*>(input.data());
    size_t inLeft = input.size();
    char buffer[1024];
    while (inLeft > 0) {
        char* outPtr = buffer;
        size_t outLeft = sizeof buffer;
        size_t rc = iconv(cd, &in, &inLeft, &outPtr, &outLeft);
        out.append(buffer, static_cast<size_t>(outPtr - buffer));
        if (rc != static_cast<size_t>(-1)) {
            continue;
        }
        if (errno == E2BIG) {
            continue;
        }
        // EILSEQ: a character the target lacks or a bad byte; EINVAL: a truncated sequence.
        // Skip one whole UTF-8 character when the source is UTF-8, otherwise one byte.
        size_t skip = 1;
        if (std::string_view(from) == "UTF-8") {
            auto lead = static_cast<unsigned char>(*in);
            if (lead >= 0xF0) {
                skip = 4;
            } else if (lead >= 0xE0) {
                skip = 3;
            } else if (lead >= 0xC0) {
                skip = 2;
            }
            for (size_t i = 1; i < skip && i < inLeft; ++i) {
                if ((static_cast<unsigned char>(in[i]) & 0xC0) != 0x80) {
                    skip = i;
                    break;
                }
            }
        }
        if (skip > inLeft) {
            skip = inLeft;
        }
        in += skip;
        inLeft -= skip;
        out += '?';
    }
    return out;
}

bool isAscii(std::string_view text) {
    for (char c : text) {
        if (static_cast<unsigned char>(c) >= 0x80) {
            return false;
        }
    }
    return true;
}

} // namespace

std::string utf8ToGbk(std::string_view utf8) {
    // Most log lines and keys are plain ASCII: no conversion needed.
    if (isAscii(utf8)) {
        return std::string(utf8);
    }
    thread_local const Converter toGbk("GBK", "UTF-8");
    return convert(toGbk, "UTF-8", utf8);
}

std::string gbkToUtf8(std::string_view gbk) {
    if (isAscii(gbk)) {
        return std::string(gbk);
    }
    thread_local const Converter toUtf8("UTF-8", "GBK");
    return convert(toUtf8, "GBK", gbk);
}
