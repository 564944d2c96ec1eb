/*
 * Parses parts of a request that has already been read, and builds JSON and problem answers.
 * HttpRequest::header feeds declaresJson. queryValue splits the raw query and decodes both sides
 * with formDecode. problemResponse builds its body through jsonResponse and then swaps the content
 * type. reasonPhrase supplies the default problem title.
 */
#include "HttpMessage.h"

#include "platform/Text.h"

#include <nlohmann/json.hpp>

namespace {

// application/x-www-form-urlencoded decoding; a '%' without two hexadecimal digits stays as sent.
std::string formDecode(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        // For example, "a+b%2Fc" decodes to "a b/c", while a trailing "%4" or a "%zz" is copied
        // through unchanged; a decoded byte may take any value, NUL included.
        if (c == '+') {
            out += ' ';
        } else if (c == '%' && i + 2 < text.size() && hexDigitValue(text[i + 1]) >= 0 &&
                   hexDigitValue(text[i + 2]) >= 0) {
            out += static_cast<char>(hexDigitValue(text[i + 1]) * 16 + hexDigitValue(text[i + 2]));
            i += 2;
        } else {
            out += c;
        }
    }
    return out;
}

} // namespace

// A linear scan in arrival order, so a repeated header yields its first value; an absent header
// and one sent empty both give an empty string.
std::string HttpRequest::header(std::string_view name) const {
    for (const auto& [key, value] : headers) {
        if (equalsIgnoringCase(key, name)) {
            return value;
        }
    }
    return {};
}

bool HttpRequest::declaresJson() const {
    const std::string type = header("Content-Type");
    // Only the media type before any ';' counts, with blanks stripped: "Application/JSON ;
    // charset=utf-8" becomes "Application/JSON", which matches, while a missing header gives an
    // empty type and false.
    std::string_view media = std::string_view(type).substr(0, type.find(';'));
    while (!media.empty() && (media.back() == ' ' || media.back() == '\t')) {
        media.remove_suffix(1);
    }
    while (!media.empty() && (media.front() == ' ' || media.front() == '\t')) {
        media.remove_prefix(1);
    }
    return equalsIgnoringCase(media, "application/json");
}

std::optional<std::string> HttpRequest::queryValue(std::string_view name) const {
    std::string_view rest = query;
    while (!rest.empty()) {
        const std::size_t amp = rest.find('&');
        const std::string_view pair = rest.substr(0, amp);
        // Pairs are split on '&' before decoding, so an encoded "%26" never splits a value; the
        // first pair whose decoded key equals name wins, so for "b=x+y&b=2" the name "b" gives "x
        // y".
        rest = amp == std::string_view::npos ? std::string_view() : rest.substr(amp + 1);
        const std::size_t eq = pair.find('=');
        const std::string key = formDecode(pair.substr(0, eq));
        if (key == name) {
            // A bare key with no '=' is present with an empty value, which differs from an absent
            // key yielding nullopt.
            return eq == std::string_view::npos ? std::string() : formDecode(pair.substr(eq + 1));
        }
    }
    return std::nullopt;
}

HttpResponse jsonResponse(int status, const nlohmann::json& body) {
    HttpResponse response;
    response.status = status;
    response.contentType = "application/json; charset=utf-8";
    // Text the journal or a client sent may hold bytes that are not UTF-8: replaced, never thrown.
    response.body = body.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    return response;
}

HttpResponse problemResponse(int status, const std::string& detail, const nlohmann::json& extra,
                             const std::string& title) {
    nlohmann::json problem = {
        {"type", "about:blank"},
        {"status", status},
        {"title", title.empty() ? std::string(reasonPhrase(status)) : title},
        {"detail", detail},
    };
    // Members of extra are written after the four standard ones, so one of the same name replaces
    // it; an extra that is not an object is ignored.
    if (extra.is_object()) {
        for (const auto& [key, value] : extra.items()) {
            problem[key] = value;
        }
    }
    HttpResponse response = jsonResponse(status, problem);
    response.contentType = "application/problem+json; charset=utf-8";
    return response;
}

HttpResponse problemResponse(int status, const std::string& detail) {
    return problemResponse(status, detail, nlohmann::json::object());
}

std::string_view reasonPhrase(int status) {
    switch (status) {
    case 200:
        return "OK";
    case 201:
        return "Created";
    case 204:
        return "No Content";
    case 304:
        return "Not Modified";
    case 400:
        return "Bad Request";
    case 401:
        return "Unauthorized";
    case 403:
        return "Forbidden";
    case 404:
        return "Not Found";
    case 405:
        return "Method Not Allowed";
    case 406:
        return "Not Acceptable";
    case 408:
        return "Request Timeout";
    case 409:
        return "Conflict";
    case 411:
        return "Length Required";
    case 412:
        return "Precondition Failed";
    case 413:
        return "Content Too Large";
    case 415:
        return "Unsupported Media Type";
    case 422:
        return "Unprocessable Content";
    case 428:
        return "Precondition Required";
    case 429:
        return "Too Many Requests";
    case 431:
        return "Request Header Fields Too Large";
    case 500:
        return "Internal Server Error";
    case 501:
        return "Not Implemented";
    case 503:
        return "Service Unavailable";
    case 504:
        return "Gateway Timeout";
    case 505:
        return "HTTP Version Not Supported";
    // A status that is not listed, such as 302, gets "Unknown", which then appears in the status
    // line and as the problem title.
    default:
        return "Unknown";
    }
}
