#include "StaticFiles.h"

#include "platform/Text.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string_view>

namespace {

struct FileType {
    std::string_view extension;
    std::string_view contentType;
};

constexpr FileType Types[] = {
    {".html", "text/html; charset=utf-8"},
    {".js", "text/javascript; charset=utf-8"},
    {".css", "text/css; charset=utf-8"},
    {".svg", "image/svg+xml"},
    {".png", "image/png"},
    {".ico", "image/x-icon"},
    {".json", "application/json; charset=utf-8"},
    {".txt", "text/plain; charset=utf-8"},
    {".woff2", "font/woff2"},
};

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

HttpResponse StaticFiles::get(const std::string& path) const {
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
    std::ifstream in(file, std::ios::binary);
    std::ostringstream content;
    content << in.rdbuf();
    if (!in) {
        return notFound(path);
    }
    HttpResponse response;
    response.contentType = std::string(type->contentType);
    response.body = content.str();
    // The console changes with an upgrade: a browser asks again each time instead of guessing.
    response.headers.emplace_back("Cache-Control", "no-cache");
    return response;
}
