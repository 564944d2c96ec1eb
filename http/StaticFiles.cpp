#include "StaticFiles.h"

#include "platform/Text.h"

#include <sodium.h>
#include <zlib.h>

#include <algorithm>
#include <array>
#include <fstream>
#include <sstream>
#include <string_view>

namespace {

struct FileType {
    std::string_view extension;
    std::string_view contentType;
    bool compressible; // text; images and fonts are compressed already
};

constexpr FileType Types[] = {
    {".html", "text/html; charset=utf-8", true},
    {".js", "text/javascript; charset=utf-8", true},
    {".css", "text/css; charset=utf-8", true},
    {".svg", "image/svg+xml", true},
    {".png", "image/png", false},
    {".ico", "image/x-icon", false},
    {".json", "application/json; charset=utf-8", true},
    {".txt", "text/plain; charset=utf-8", true},
    {".woff2", "font/woff2", false},
};

std::string_view trimmed(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) {
        text.remove_prefix(1);
    }
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) {
        text.remove_suffix(1);
    }
    return text;
}

// Calls `each` with every comma-separated item of a header's value, trimmed.
template <typename Each> void forEachItem(std::string_view value, Each each) {
    while (!value.empty()) {
        const std::size_t comma = value.find(',');
        each(trimmed(value.substr(0, comma)));
        value = comma == std::string_view::npos ? std::string_view() : value.substr(comma + 1);
    }
}

// Whether Accept-Encoding allows gzip: named (or "*") without q=0.
bool acceptsGzip(std::string_view acceptEncoding) {
    bool accepted = false;
    forEachItem(acceptEncoding, [&](std::string_view item) {
        const std::size_t semicolon = item.find(';');
        const std::string_view coding = trimmed(item.substr(0, semicolon));
        if (!equalsIgnoringCase(coding, "gzip") && !equalsIgnoringCase(coding, "x-gzip") &&
            coding != "*") {
            return;
        }
        bool zero = false;
        if (semicolon != std::string_view::npos) {
            std::string_view parameter = trimmed(item.substr(semicolon + 1));
            if (parameter.size() >= 2 && (parameter[0] == 'q' || parameter[0] == 'Q') &&
                parameter[1] == '=') {
                parameter.remove_prefix(2);
                zero = parameter.find_first_not_of("0.") == std::string_view::npos;
            }
        }
        accepted = accepted || !zero;
    });
    return accepted;
}

// Whether If-None-Match names one of the file's tags (weak or strong alike, as for a GET).
bool namesTag(std::string_view ifNoneMatch, const std::string& etag) {
    const std::string gzipTag = etag.substr(0, etag.size() - 1) + "-gz\"";
    bool named = false;
    forEachItem(ifNoneMatch, [&](std::string_view item) {
        if (item.rfind("W/", 0) == 0) {
            item.remove_prefix(2);
        }
        named = named || item == "*" || item == etag || item == gzipTag;
    });
    return named;
}

// The gzip stream of `data` at the best compression; empty if zlib fails.
std::string gzip(const std::string& data) {
    z_stream stream{};
    // 15 + 16: a gzip header and trailer around the deflate stream.
    if (deflateInit2(&stream, Z_BEST_COMPRESSION, Z_DEFLATED, 15 + 16, 9, Z_DEFAULT_STRATEGY) !=
        Z_OK) {
        return {};
    }
    std::string out(deflateBound(&stream, static_cast<uLong>(data.size())), '\0');
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
    stream.avail_in = static_cast<uInt>(data.size());
    stream.next_out = reinterpret_cast<Bytef*>(out.data());
    stream.avail_out = static_cast<uInt>(out.size());
    const int result = deflate(&stream, Z_FINISH);
    out.resize(stream.total_out);
    deflateEnd(&stream);
    return result == Z_STREAM_END ? out : std::string();
}

// A strong tag of the content: the first 12 bytes of its SHA-256, in hex, quoted.
std::string tagOf(const std::string& data) {
    if (sodium_init() < 0) {
        return {};
    }
    std::array<unsigned char, crypto_hash_sha256_BYTES> digest{};
    crypto_hash_sha256(digest.data(), reinterpret_cast<const unsigned char*>(data.data()),
                       data.size());
    static constexpr char Hex[] = "0123456789abcdef";
    std::string tag = "\"";
    for (std::size_t i = 0; i < 12; ++i) {
        tag += Hex[digest[i] >> 4];
        tag += Hex[digest[i] & 15];
    }
    return tag + "\"";
}

// The path with its percent escapes decoded; false for a broken escape.
bool percentDecode(std::string_view text, std::string& out) {
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '%') {
            out += text[i];
            continue;
        }
        if (i + 2 >= text.size() || hexDigitValue(text[i + 1]) < 0 ||
            hexDigitValue(text[i + 2]) < 0) {
            return false;
        }
        out += static_cast<char>(hexDigitValue(text[i + 1]) * 16 + hexDigitValue(text[i + 2]));
        i += 2;
    }
    return true;
}

HttpResponse notFound(const std::string& path) {
    return problemResponse(404, "找不到：" + path);
}

} // namespace

StaticFiles::StaticFiles(std::string folder) : m_folder(std::move(folder)) {}

HttpResponse StaticFiles::get(const HttpRequest& request) const {
    const std::string& path = request.path;
    std::string decoded;
    if (!percentDecode(path, decoded) || decoded.find('\0') != std::string::npos ||
        decoded.find('\\') != std::string::npos) {
        return problemResponse(400, "路径无效");
    }
    if (decoded == "/") {
        decoded = "/index.html";
    }
    // Every step must name a file or folder inside: no "..", ".", empty step or hidden file.
    std::string relative = decoded.substr(1);
    std::string_view rest = relative;
    while (true) {
        const std::size_t slash = rest.find('/');
        const std::string_view step = rest.substr(0, slash);
        if (step.empty() || step.front() == '.') {
            return notFound(path);
        }
        if (slash == std::string_view::npos) {
            break;
        }
        rest.remove_prefix(slash + 1);
    }
    const FileType* type = nullptr;
    for (const FileType& t : Types) {
        if (relative.size() > t.extension.size() &&
            relative.compare(relative.size() - t.extension.size(), t.extension.size(),
                             t.extension) == 0) {
            type = &t;
        }
    }
    if (type == nullptr) {
        return notFound(path);
    }
    // A link inside the folder that points out of it leads nowhere either.
    std::error_code error;
    const std::filesystem::path root = std::filesystem::canonical(m_folder, error);
    if (error) {
        return notFound(path);
    }
    const std::filesystem::path file = std::filesystem::canonical(root / relative, error);
    if (error || !std::filesystem::is_regular_file(file, error)) {
        return notFound(path);
    }
    const auto [end, unused] = std::mismatch(root.begin(), root.end(), file.begin(), file.end());
    if (end != root.end()) {
        return notFound(path);
    }
    const std::shared_ptr<const Prepared> served = prepared(file, type->compressible);
    if (!served) {
        return notFound(path);
    }
    const bool compressed =
        !served->gzipped.empty() && acceptsGzip(request.header("Accept-Encoding"));
    const std::string etag =
        compressed ? served->etag.substr(0, served->etag.size() - 1) + "-gz\"" : served->etag;
    HttpResponse response;
    response.headers.emplace_back("ETag", etag);
    // The console changes with an upgrade: a browser asks again each time instead of guessing,
    // and is answered 304 while its copy is the file as it is.
    response.headers.emplace_back("Cache-Control", "no-cache");
    if (type->compressible) {
        response.headers.emplace_back("Vary", "Accept-Encoding");
    }
    if (namesTag(request.header("If-None-Match"), served->etag)) {
        response.status = 304;
        return response;
    }
    response.contentType = std::string(type->contentType);
    if (compressed) {
        response.headers.emplace_back("Content-Encoding", "gzip");
        response.body = served->gzipped;
    } else {
        response.body = served->body;
    }
    return response;
}

std::shared_ptr<const StaticFiles::Prepared>
StaticFiles::prepared(const std::filesystem::path& file, bool compressible) const {
    std::error_code error;
    const auto written = std::filesystem::last_write_time(file, error);
    const std::uintmax_t size = error ? 0 : std::filesystem::file_size(file, error);
    if (error) {
        return nullptr;
    }
    {
        std::lock_guard lock(m_mutex);
        const auto found = m_prepared.find(file);
        if (found != m_prepared.end() && found->second->written == written &&
            found->second->size == size) {
            return found->second;
        }
    }
    // Read and compressed outside the lock: two first requests at once each do it, and the
    // second's copy replaces the first's (the same bytes).
    std::ifstream in(file, std::ios::binary);
    std::ostringstream content;
    content << in.rdbuf();
    if (!in) {
        return nullptr;
    }
    auto made = std::make_shared<Prepared>();
    made->written = written;
    made->size = size;
    made->body = content.str();
    made->etag = tagOf(made->body);
    if (made->etag.empty()) {
        return nullptr;
    }
    if (compressible) {
        std::string gzipped = gzip(made->body);
        if (!gzipped.empty() && gzipped.size() < made->body.size()) {
            made->gzipped = std::move(gzipped);
        }
    }
    std::lock_guard lock(m_mutex);
    m_prepared[file] = made;
    return made;
}
