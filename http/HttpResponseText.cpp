/*
 * Turns an HttpResponse into the bytes of an HTTP/1.1 status line, header block and body. The
 * handler's headers come first, minus the names the listener sets itself. Then come the content
 * type, the length or chunked marker chosen from status and framing, the connection and date
 * headers, and the fixed security headers. A streamed body is left out: only the head is returned,
 * and the caller sends the pieces after it.
 */
#include "HttpResponseText.h"

#include "platform/LocalTime.h"
#include "platform/Text.h"

#include <ctime>
#include <string_view>

namespace {

constexpr std::string_view ContentSecurityPolicy =
    "default-src 'self'; script-src 'self'; style-src 'self'; img-src 'self' data:; "
    "connect-src 'self'; object-src 'none'; frame-ancestors 'none'; base-uri 'none'; "
    "form-action 'self'";

std::string clean(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (const char c : text) {
        // CR, LF and NUL become spaces, so a value such as "a\r\nX: y" stays on one header line.
        out += c == '\r' || c == '\n' || c == '\0' ? ' ' : c;
    }
    return out;
}

// The listener's own: framing that only it can know.
bool framingHeader(std::string_view name) {
    // Content-Type is dropped here too, because it is taken only from response.contentType.
    return equalsIgnoringCase(name, "Content-Length") ||
           equalsIgnoringCase(name, "Transfer-Encoding") ||
           equalsIgnoringCase(name, "Connection") || equalsIgnoringCase(name, "Date") ||
           equalsIgnoringCase(name, "Content-Type");
}

std::string httpDate() {
    const std::tm parts = universalTime(std::time(nullptr));
    char text[40];
    std::strftime(text, sizeof text, "%a, %d %b %Y %H:%M:%S GMT", &parts);
    return text;
}

void add(std::string& out, std::string_view name, std::string_view value) {
    out += clean(name);
    out += ": ";
    out += clean(value);
    out += "\r\n";
}

} // namespace

std::string httpResponseText(const HttpResponse& response, const HttpFraming& framing) {
    std::string out = "HTTP/1.1 " + std::to_string(response.status) + " " +
                      std::string(reasonPhrase(response.status)) + "\r\n";
    bool cacheControl = false;
    for (const auto& [name, value] : response.headers) {
        if (framingHeader(name)) {
            continue;
        }
        // A handler's own Cache-Control suppresses the no-store default added below.
        cacheControl = cacheControl || equalsIgnoringCase(name, "Cache-Control");
        add(out, name, value);
    }
    // A 204 carries no body and, by HTTP's rules, no Content-Length either.
    const bool noBody = response.status == 204 || response.status == 304;
    if (!response.contentType.empty() && !noBody) {
        add(out, "Content-Type", response.contentType);
    }
    // A stream to a client without chunking gets no length at all, and its body ends with the
    // close. Otherwise a 304 gets Content-Length 0 and other statuses get the body size ("{}"
    // gives 2). A HEAD keeps that length even though its body is left out.
    if (response.stream && !noBody) {
        if (framing.chunked) {
            add(out, "Transfer-Encoding", "chunked");
        }
    } else if (response.status != 204) {
        add(out, "Content-Length", std::to_string(noBody ? 0 : response.body.size()));
    }
    add(out, "Connection", framing.keepAlive ? "keep-alive" : "close");
    add(out, "Date", httpDate());
    add(out, "X-Content-Type-Options", "nosniff");
    add(out, "X-Frame-Options", "DENY");
    add(out, "Content-Security-Policy", ContentSecurityPolicy);
    add(out, "Referrer-Policy", "no-referrer");
    if (!cacheControl) {
        // Answers of the API name keys, rooms and accounts: no cache keeps them.
        add(out, "Cache-Control", "no-store");
    }
    if (framing.tls) {
        add(out, "Strict-Transport-Security", "max-age=31536000");
    }
    out += "\r\n";
    if (!framing.head && !noBody && !response.stream) {
        out += response.body;
    }
    return out;
}
